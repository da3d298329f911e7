#pragma once

#include "RendoSSH/SSHMessage.h"

namespace rendossh {

// The one message a transport protection scheme frames and encrypts.
struct RendoSSHEncryptablePayload {
    SSHMessage message;
};

} // namespace rendossh
