#pragma once

#include <string>
#include <vector>

namespace rendossh {

// A keyboard-interactive round from the server: a name, an instruction and prompts.
struct RendoSSHKeyboardInteractiveChallenge {
    struct Prompt {
        std::string text;
        // Whether the answer may be shown while typed.
        bool echo = false;
        friend bool operator==(const Prompt&, const Prompt&) = default;
    };

    std::string name;
    std::string instruction;
    std::vector<Prompt> prompts;

    friend bool operator==(const RendoSSHKeyboardInteractiveChallenge&,
                           const RendoSSHKeyboardInteractiveChallenge&) = default;
};

} // namespace rendossh
