#pragma once

#include "RendoSSH/SSHMessage.h"

#include <variant>

namespace rendossh {

// A server's answer to one authentication request.
struct RendoSSHUserAuthenticationResponseMessage {
    struct Success {};
    std::variant<SSHMessage::UserAuthFailureMessage, SSHMessage::UserAuthPKOKMessage, Success> value;
};

} // namespace rendossh
