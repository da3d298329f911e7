#pragma once

#include "RendoSSH/SecretString.h"
#include "RendoSSH/UserAuthentication/RendoSSHKeyboardInteractiveChallenge.h"

#include <functional>
#include <string>
#include <vector>

namespace runtime {
template <class T> class Promise;
} // namespace runtime

namespace rendossh {

// The keyboard-interactive method of a USERAUTH_REQUEST: a shared object that carries the user's
// answer handler from the offer to where the request is written. Never put on the wire; two methods
// are equal only when they are the same object.
class KeyboardInteractiveMethod {
public:
    // Called once per INFO_REQUEST with the challenge and a promise of the answers, in prompt order.
    using Handler = std::function<void(const RendoSSHKeyboardInteractiveChallenge&,
                                       runtime::Promise<std::vector<SecretString>>)>;

    KeyboardInteractiveMethod() = default;
    explicit KeyboardInteractiveMethod(Handler handler) : handler(std::move(handler)) {}
    KeyboardInteractiveMethod(const KeyboardInteractiveMethod&) = delete;
    KeyboardInteractiveMethod& operator=(const KeyboardInteractiveMethod&) = delete;

    // Empty for a request read from the wire.
    Handler handler;
};

} // namespace rendossh
