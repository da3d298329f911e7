/*
 * Writes, in a fixed field order, the byte string that a public-key login signature is made or
 * checked over; signer and verifier must produce identical bytes, so a change of order or encoding
 * makes signatures fail.
 */
#include "RendoSSH/UserAuthentication/UserAuthSignablePayload.h"

#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"

namespace rendossh {

UserAuthSignablePayload::UserAuthSignablePayload(const ByteBuffer& sessionIdentifier,
                                                 std::string_view userName, std::string_view serviceName,
                                                 const RendoSSHPublicKey& publicKey,
                                                 std::optional<std::string_view> algorithm)
    : bytes(ByteBuffer::withCapacity(1024))
{
    bytes.writeSSHString(sessionIdentifier);
    bytes.writeInteger<std::uint8_t>(50); // SSH_MSG_USERAUTH_REQUEST
    bytes.writeSSHString(userName);
    bytes.writeSSHString(serviceName);
    bytes.writeSSHString(std::string_view("publickey"));
    bytes.writeSSHBoolean(true);
    if (algorithm)
        bytes.writeSSHString(*algorithm);
    else
        bytes.writeSSHString(std::string_view(publicKey.keyPrefix()));
    // The key's own fields are nested inside one length-prefixed string, so the blob is framed as
    // a unit.
    bytes.writeCompositeSSHString([&](ByteBuffer& b) { return writeSSHHostKey(b, publicKey); });
}

} // namespace rendossh
