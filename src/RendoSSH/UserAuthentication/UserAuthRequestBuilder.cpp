/*
 * Turns a delegate's offer into the request message to send. For the two key offers it first picks
 * the algorithm name; a private key then signs at once, while a query goes out unsigned with its
 * handler attached for later. The other offers are copied over as they are, except host-based,
 * which throws.
 */
#include "RendoSSH/UserAuthentication/UserAuthRequestBuilder.h"

#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/UserAuthentication/UserAuthSignablePayload.h"

#include <algorithm>

namespace rendossh {

std::string publicKeyAlgorithmFor(const RendoSSHPrivateKey& privateKey, const RendoSSHPublicKey& publicKey,
                                  const std::optional<std::vector<std::string>>& serverSignatureAlgorithms)
{
    return publicKeyAlgorithmFor(privateKey.signatureAlgorithms(), publicKey, serverSignatureAlgorithms);
}

// The order of `signatureAlgorithms` decides, not the server's: with "rsa-sha2-512",
// "rsa-sha2-256" here and a server list of "rsa-sha2-256", "rsa-sha2-512", the result is
// "rsa-sha2-512".
std::string publicKeyAlgorithmFor(const std::vector<std::string>& signatureAlgorithms,
                                  const RendoSSHPublicKey& publicKey,
                                  const std::optional<std::vector<std::string>>& serverSignatureAlgorithms)
{
    const std::string prefix = publicKey.keyPrefix();
    // Without a server list there is nothing to match against, and a certificate keeps its own
    // name whatever the server lists.
    if (!serverSignatureAlgorithms || publicKey.certifiedKey())
        return prefix;
    for (const auto& name : signatureAlgorithms)
        if (std::find(serverSignatureAlgorithms->begin(), serverSignatureAlgorithms->end(), name) !=
            serverSignatureAlgorithms->end())
            return name;
    // Reached when nothing matches, including when either list is empty; the key's own name is
    // then used, even if the server did not list it.
    return prefix;
}

SSHMessage::UserAuthRequestMessage
makeUserAuthRequest(const RendoSSHUserAuthenticationOffer& offer, const ByteBuffer& sessionID,
                    const std::optional<std::vector<std::string>>& serverSignatureAlgorithms)
{
    using M = SSHMessage::UserAuthRequestMessage;
    const std::string service = "ssh-connection";
    return std::visit(
        [&](const auto& o) -> M {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::PrivateKey>) {
                const std::string algorithm =
                    publicKeyAlgorithmFor(o.privateKey, o.publicKey, serverSignatureAlgorithms);
                const bool ownName = algorithm == o.publicKey.keyPrefix();
                // The payload must name the same user, service, key and algorithm as the message
                // built below, because the server checks the signature against the request it
                // receives.
                UserAuthSignablePayload payload(sessionID, offer.username, service, o.publicKey, algorithm);
                auto signature = ownName ? o.privateKey.sign(payload)
                                         : o.privateKey.sign(payload.bytes.readableBytesView(), algorithm);
                // `algorithm` is set only when it differs from the key's own name, so an unset
                // field stands for that name. The query branch follows the same rule.
                M::PublicKeyAuthType::Known known{o.publicKey, signature};
                if (!ownName)
                    known.algorithm = algorithm;
                return M{offer.username, service, M::PublicKeyAuthType{std::move(known)}};
            } else if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::PublicKeyQuery>) {
                const std::string algorithm =
                    publicKeyAlgorithmFor(o.signatureAlgorithms, o.publicKey, serverSignatureAlgorithms);
                // The missing signature is what makes this a query rather than a login attempt.
                M::PublicKeyAuthType::Known known{o.publicKey, std::nullopt};
                if (algorithm != o.publicKey.keyPrefix())
                    known.algorithm = algorithm;
                // The handler travels in a shared object, so copies of the message refer to the
                // same one.
                known.query = std::make_shared<PublicKeyQueryMethod>(o.onAccepted);
                return M{offer.username, service, M::PublicKeyAuthType{std::move(known)}};
            } else if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::Password>) {
                return M{offer.username, service, M::Password{o.password}};
            } else if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::KeyboardInteractive>) {
                return M{offer.username, service,
                         M::KeyboardInteractive{std::make_shared<KeyboardInteractiveMethod>(o.handler)}};
            } else if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::None>) {
                return M{offer.username, service, M::None{}};
            } else {
                // Host-based offers end up here at run time, and so would any alternative added to
                // the variant without a branch above.
                throw RendoSSHError::protocolViolation("userauth",
                                                       "host-based authentication is not supported");
            }
        },
        offer.offer);
}

} // namespace rendossh
