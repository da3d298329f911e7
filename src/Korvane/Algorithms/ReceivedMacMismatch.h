#pragma once

#include "Korvane/KorvaneError.h"
#include "RendoSSH/TransportProtection/PacketAuthenticationFailure.h"

namespace korvane {

// KorvaneError::invalidMac for a received packet whose MAC differs, in a form the engine knows as
// a failed packet authentication.
class ReceivedMacMismatch final : public KorvaneError, public rendossh::PacketAuthenticationFailure {
public:
    ReceivedMacMismatch() : KorvaneError(Kind::invalidMac) {}
};

} // namespace korvane
