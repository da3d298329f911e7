#pragma once

#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"

#include <optional>
#include <string>
#include <variant>

namespace korvane {

// What a command channel starts: a shell on the caller's pseudo-terminal, a shell (with a command
// typed into it), or one exec'd command.
struct CommandMode {
    struct Pty {
        rendossh::SSHChannelRequestEvent::PseudoTerminalRequest request;
    };
    struct Tty {
        std::optional<std::string> command;
    };
    struct Command {
        std::string command;
    };

    static CommandMode pty(rendossh::SSHChannelRequestEvent::PseudoTerminalRequest request)
    {
        return {Pty{std::move(request)}};
    }
    static CommandMode tty(std::optional<std::string> command = std::nullopt)
    {
        return {Tty{std::move(command)}};
    }
    static CommandMode command(std::string text) { return {Command{std::move(text)}}; }

    std::variant<Pty, Tty, Command> value;
};

} // namespace korvane
