#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <optional>
#include <string_view>

namespace rendossh {

class RendoSSHPublicKey;

// The bytes a public-key user-authentication signature covers (RFC 4252 section 7): session
// identifier, USERAUTH_REQUEST, user, service, "publickey", TRUE, algorithm name, key blob.
struct UserAuthSignablePayload {
    // The algorithm name is the key's prefix unless one is given (an RSA key signing under
    // "rsa-sha2-512" names that, RFC 8332).
    UserAuthSignablePayload(const ByteBuffer& sessionIdentifier, std::string_view userName,
                            std::string_view serviceName, const RendoSSHPublicKey& publicKey,
                            std::optional<std::string_view> algorithm = std::nullopt);

    ByteBuffer bytes;
};

} // namespace rendossh
