/*
 * Turns each error kind into the text of its enumerator, which is also what KorvaneError::what()
 * returns. The names are string literals, so nothing is allocated and the views outlive the error
 * they came from.
 */
#include "Korvane/KorvaneError.h"

namespace korvane {

std::string_view KorvaneError::caseName() const
{
    // Each literal is NUL-terminated, so what() can hand out its data().
    switch (kind_) {
    case Kind::invalidKeySize:
        return "invalidKeySize";
    case Kind::invalidEncryptedPacketLength:
        return "invalidEncryptedPacketLength";
    case Kind::invalidDecryptedPlaintextLength:
        return "invalidDecryptedPlaintextLength";
    case Kind::insufficientPadding:
        return "insufficientPadding";
    case Kind::excessPadding:
        return "excessPadding";
    case Kind::invalidMac:
        return "invalidMac";
    case Kind::cryptographicError:
        return "cryptographicError";
    case Kind::invalidSignature:
        return "invalidSignature";
    case Kind::signingError:
        return "signingError";
    case Kind::unsupported:
        return "unsupported";
    case Kind::unauthorized:
        return "unauthorized";
    case Kind::commandOutputTooLarge:
        return "commandOutputTooLarge";
    case Kind::channelCreationFailed:
        return "channelCreationFailed";
    case Kind::channelFailure:
        return "channelFailure";
    case Kind::resourceLimitReached:
        return "resourceLimitReached";
    }
    // Reached by a value that has no branch above, such as a newly added kind. It too must stay a
    // literal, because what() passes its data() on as a C string.
    return "unknown";
}

} // namespace korvane
