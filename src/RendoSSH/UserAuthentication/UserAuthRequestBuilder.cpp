#include "RendoSSH/UserAuthentication/UserAuthRequestBuilder.h"

#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/UserAuthentication/UserAuthSignablePayload.h"

namespace rendossh {

SSHMessage::UserAuthRequestMessage makeUserAuthRequest(const RendoSSHUserAuthenticationOffer& offer,
                                                       const ByteBuffer& sessionID)
{
    using M = SSHMessage::UserAuthRequestMessage;
    const std::string service = "ssh-connection";
    return std::visit(
        [&](const auto& o) -> M {
            using O = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::PrivateKey>) {
                UserAuthSignablePayload payload(sessionID, offer.username, service, o.publicKey);
                auto signature = o.privateKey.sign(payload);
                return M{offer.username, service,
                         M::PublicKeyAuthType{M::PublicKeyAuthType::Known{o.publicKey, signature}}};
            } else if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::Password>) {
                return M{offer.username, service, M::Password{o.password}};
            } else if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::KeyboardInteractive>) {
                return M{offer.username, service,
                         M::KeyboardInteractive{std::make_shared<KeyboardInteractiveMethod>(o.handler)}};
            } else if constexpr (std::is_same_v<O, RendoSSHUserAuthenticationOffer::None>) {
                return M{offer.username, service, M::None{}};
            } else {
                throw RendoSSHError::protocolViolation("userauth",
                                                       "host-based authentication is not supported");
            }
        },
        offer.offer);
}

} // namespace rendossh
