#include "Korvane/Keys/InvalidOpenSSHKey.h"

namespace korvane {

std::string_view InvalidOpenSSHKey::rawValue(UnsupportedFeature feature)
{
    switch (feature) {
    case UnsupportedFeature::multipleKeys:
        return "multipleKeys";
    case UnsupportedFeature::unsupportedPublicKeyType:
        return "unsupportedPublicKeyType";
    case UnsupportedFeature::unsupportedKDF:
        return "unsupportedKDF";
    case UnsupportedFeature::unsupportedCipher:
        return "unsupportedCipher";
    }
    return "";
}

InvalidOpenSSHKey InvalidOpenSSHKey::unsupported(UnsupportedFeature feature)
{
    return InvalidOpenSSHKey("UnsupportedFeature: " + std::string(rawValue(feature)));
}

} // namespace korvane
