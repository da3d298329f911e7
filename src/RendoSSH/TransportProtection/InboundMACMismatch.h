#pragma once

#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/TransportProtection/PacketAuthenticationFailure.h"

namespace rendossh {

// A received packet whose MAC does not match: the engine's error kind for it stays
// invalidDecryptedPlaintextLength, and it is known, as every scheme's is, for a failed packet
// authentication (a corrupted or altered connection), not for a malformed message.
class InboundMACMismatch final : public RendoSSHError, public PacketAuthenticationFailure {
public:
    InboundMACMismatch() : RendoSSHError(ErrorType::invalidDecryptedPlaintextLength) {}
};

} // namespace rendossh
