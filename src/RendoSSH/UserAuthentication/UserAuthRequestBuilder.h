#pragma once

#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/UserAuthentication/RendoSSHUserAuthenticationOffer.h"

#include <optional>
#include <string>
#include <vector>

namespace rendossh {

// The USERAUTH_REQUEST for an offer, service "ssh-connection". A private-key offer is signed over
// the session identifier (its signing error passes on), under the algorithm
// publicKeyAlgorithmFor() picks; a public-key query names that algorithm and carries no signature. A
// host-based offer has no request form and is refused with a protocol violation instead of being sent.
SSHMessage::UserAuthRequestMessage
makeUserAuthRequest(const RendoSSHUserAuthenticationOffer& offer, const ByteBuffer& sessionID,
                    const std::optional<std::vector<std::string>>& serverSignatureAlgorithms = std::nullopt);

// The algorithm a key signs a request with (RFC 8332 section 3.1): the first of the key's own
// algorithms that the server lists in its "server-sig-algs" extension; the key's prefix when the
// server announced no such list or lists none of them. A certificate always signs under its own
// name.
std::string publicKeyAlgorithmFor(const RendoSSHPrivateKey& privateKey, const RendoSSHPublicKey& publicKey,
                                  const std::optional<std::vector<std::string>>& serverSignatureAlgorithms);
// The same for a key whose private half is not at hand: `signatureAlgorithms` stand for its own.
std::string publicKeyAlgorithmFor(const std::vector<std::string>& signatureAlgorithms,
                                  const RendoSSHPublicKey& publicKey,
                                  const std::optional<std::vector<std::string>>& serverSignatureAlgorithms);

} // namespace rendossh
