/*
 * Maps each error kind to the text that what() reports. The views cover string literals, so they
 * stay valid after the error object is gone and end in the null that what() relies on.
 */
#include "Korvane/Client/SSHClientError.h"

namespace korvane {

std::string_view SSHClientError::caseName() const
{
    switch (kind_) {
    case Kind::unsupportedPasswordAuthentication:
        return "unsupportedPasswordAuthentication";
    case Kind::unsupportedPrivateKeyAuthentication:
        return "unsupportedPrivateKeyAuthentication";
    case Kind::unsupportedHostBasedAuthentication:
        return "unsupportedHostBasedAuthentication";
    case Kind::unsupportedKeyboardInteractiveAuthentication:
        return "unsupportedKeyboardInteractiveAuthentication";
    case Kind::channelCreationFailed:
        return "channelCreationFailed";
    case Kind::allAuthenticationOptionsFailed:
        return "allAuthenticationOptionsFailed";
    }
    // Reached only if the kind holds a value outside the enumeration.
    return "unknown";
}

} // namespace korvane
