#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeyExchange/RendoSSHSessionKeys.h"

namespace rendossh {

// What one finished key exchange yields: the session identifier and the derived keys.
struct KeyExchangeResult {
    ByteBuffer sessionID;
    RendoSSHSessionKeys keys;

    friend bool operator==(const KeyExchangeResult&, const KeyExchangeResult&) = default;
};

} // namespace rendossh
