#pragma once

#include "RendoSSH/KeyExchange/SymmetricKey.h"

#include <cstdint>
#include <vector>

namespace rendossh {

// The six values one key exchange derives, already resolved for this side's role: inbound is what
// the peer sends to us.
struct RendoSSHSessionKeys {
    std::vector<std::uint8_t> initialInboundIV;
    std::vector<std::uint8_t> initialOutboundIV;
    SymmetricKey inboundEncryptionKey;
    SymmetricKey outboundEncryptionKey;
    SymmetricKey inboundMACKey;
    SymmetricKey outboundMACKey;

    friend bool operator==(const RendoSSHSessionKeys&, const RendoSSHSessionKeys&) = default;
};

} // namespace rendossh
