/*
 * Maps key types to their SSH names and display names, and SSH names back to types. The reverse
 * lookup searches allCases using rawValue, so each name is spelled in one place only.
 */
#include "Korvane/Keys/SSHKeyType.h"

namespace korvane {

std::optional<SSHKeyType> SSHKeyType::fromRawValue(std::string_view name)
{
    // "ssh-ed25519" returns at the second entry; a name that matches no entry, the empty one
    // included, falls through to nothing.
    for (const auto& type : allCases) {
        if (type.rawValue() == name) {
            return type;
        }
    }
    return std::nullopt;
}

std::string_view SSHKeyType::rawValue() const
{
    switch (backing) {
    case BackingKeyType::rsa:
        return "ssh-rsa";
    case BackingKeyType::ed25519:
        return "ssh-ed25519";
    case BackingKeyType::ecdsaP256:
        return "ecdsa-sha2-nistp256";
    case BackingKeyType::ecdsaP384:
        return "ecdsa-sha2-nistp384";
    case BackingKeyType::ecdsaP521:
        return "ecdsa-sha2-nistp521";
    }
    // Reached only if `backing` holds a value outside the enumerators.
    return "";
}

std::string_view SSHKeyType::description() const
{
    switch (backing) {
    case BackingKeyType::rsa:
        return "RSA";
    case BackingKeyType::ed25519:
        return "ED25519";
    case BackingKeyType::ecdsaP256:
        return "ECDSA P-256";
    case BackingKeyType::ecdsaP384:
        return "ECDSA P-384";
    case BackingKeyType::ecdsaP521:
        return "ECDSA P-521";
    }
    return "";
}

} // namespace korvane
