/*
 * Builds detection errors together with their English text. The factories pass a kind and an
 * optional payload to one private constructor, which composes the description once; later reads
 * just return it.
 */
#include "Korvane/Keys/SSHKeyDetectionError.h"

namespace korvane {

SSHKeyDetectionError SSHKeyDetectionError::invalidKeyFormat(std::optional<std::string> reason)
{
    return SSHKeyDetectionError(Kind::invalidKeyFormat, std::move(reason));
}

SSHKeyDetectionError SSHKeyDetectionError::unsupportedKeyType(std::optional<std::string> type)
{
    return SSHKeyDetectionError(Kind::unsupportedKeyType, std::move(type));
}

SSHKeyDetectionError::SSHKeyDetectionError(Kind kind, std::optional<std::string> payload)
    : kind_(kind), payload_(std::move(payload))
{
    // Reads payload_, not the parameter, which has already been moved from.
    switch (kind_) {
    case Kind::invalidKeyFormat:
        description_ = "The key string is not in a valid SSH-key format";
        // Without a reason the sentence ends here, with no dangling colon.
        if (payload_) {
            description_ += ": " + *payload_;
        }
        break;
    case Kind::unsupportedKeyType:
        description_ = "The key type is not supported";
        if (payload_) {
            // A payload of "ssh-dss" gives "The key type is not supported (raw value: ssh-dss)".
            description_ += " (raw value: " + *payload_ + ")";
        }
        break;
    case Kind::invalidPrivateKeyFormat:
        description_ = "The private key format is invalid or corrupted";
        break;
    case Kind::malformedKey:
        description_ = "The key string is malformed";
        break;
    case Kind::encryptedPrivateKey:
        description_ = "The private key is encrypted";
        break;
    case Kind::passphraseRequired:
        description_ = "A passphrase is required to decrypt the private key";
        break;
    case Kind::incorrectPassphrase:
        description_ = "The provided passphrase is incorrect";
        break;
    }
}

} // namespace korvane
