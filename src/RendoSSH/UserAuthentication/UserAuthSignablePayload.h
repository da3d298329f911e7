#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <string_view>

namespace rendossh {

class RendoSSHPublicKey;

// The bytes a public-key user-authentication signature covers (RFC 4252 section 7): session
// identifier, USERAUTH_REQUEST, user, service, "publickey", TRUE, algorithm name, key blob.
struct UserAuthSignablePayload {
    UserAuthSignablePayload(const ByteBuffer& sessionIdentifier, std::string_view userName,
                            std::string_view serviceName, const RendoSSHPublicKey& publicKey);

    ByteBuffer bytes;
};

} // namespace rendossh
