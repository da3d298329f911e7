// The built-in algorithm lists that both configurations start from.
#include "RendoSSH/DefaultGlobalRequestDelegate.h"
#include "RendoSSH/KeyExchange/EllipticCurveKeyExchange.h"
#include "RendoSSH/RendoSSHAlgorithms.h"
#include "RendoSSH/SSHClientConfiguration.h"
#include "RendoSSH/SSHServerConfiguration.h"
#include "RendoSSH/TransportProtection/AES128GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AES256GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AESCTRTransportProtection.h"

#include <algorithm>

namespace rendossh {

namespace {
// Both constructors below copy this list, so editing one configuration's schemes leaves this list
// and the other configurations as they were. The order here, AES-256 GCM first and AES-CTR last,
// is the order each configuration starts with.
const std::vector<RendoSSHTransportProtection::Scheme>& defaultSchemes()
{
    // A function-local static is built on the first call, with thread-safe initialisation, so a
    // configuration made while other globals start up still finds a full list.
    static const std::vector<RendoSSHTransportProtection::Scheme> list{
        RendoSSHTransportProtection::Scheme::of<AES256GCMOpenSSHTransportProtection>(),
        RendoSSHTransportProtection::Scheme::of<AES128GCMOpenSSHTransportProtection>(),
        RendoSSHTransportProtection::Scheme::of<AESCTRTransportProtection>(),
    };
    return list;
}
const std::vector<RendoSSHKeyExchangeAlgorithmProtocol::Algorithm>& defaultKeyExchanges()
{
    // SSH name lists state preference by position, so moving an entry here can change what gets
    // negotiated.
    static const std::vector<RendoSSHKeyExchangeAlgorithmProtocol::Algorithm> list{
        RendoSSHKeyExchangeAlgorithmProtocol::Algorithm::of<EllipticCurveKeyExchange<P384Curve>>(),
        RendoSSHKeyExchangeAlgorithmProtocol::Algorithm::of<EllipticCurveKeyExchange<P256Curve>>(),
        RendoSSHKeyExchangeAlgorithmProtocol::Algorithm::of<EllipticCurveKeyExchange<P521Curve>>(),
        RendoSSHKeyExchangeAlgorithmProtocol::Algorithm::of<EllipticCurveKeyExchange<Curve25519Curve>>(),
    };
    return list;
}
} // namespace

// A null global-request delegate is replaced by a DefaultGlobalRequestDelegate, while the two
// authentication delegates are stored as given. Inside the initialisers' parentheses the names
// mean the parameters, which hide the members of the same name.
SSHClientConfiguration::SSHClientConfiguration(
    std::shared_ptr<RendoSSHClientUserAuthenticationDelegate> userAuthDelegate,
    std::shared_ptr<RendoSSHClientServerAuthenticationDelegate> serverAuthDelegate,
    std::shared_ptr<GlobalRequestDelegate> globalRequestDelegate)
    : userAuthDelegate(std::move(userAuthDelegate)), serverAuthDelegate(std::move(serverAuthDelegate)),
      globalRequestDelegate(globalRequestDelegate ? std::move(globalRequestDelegate)
                                                  : std::make_shared<DefaultGlobalRequestDelegate>()),
      transportProtectionSchemes(defaultSchemes()), keyExchangeAlgorithms(defaultKeyExchanges())
{}

// Falls back to the default global-request delegate as the client constructor does. The host keys
// are taken as given, an empty vector included.
SSHServerConfiguration::SSHServerConfiguration(
    std::vector<RendoSSHPrivateKey> hostKeys,
    std::shared_ptr<RendoSSHServerUserAuthenticationDelegate> userAuthDelegate,
    std::shared_ptr<GlobalRequestDelegate> globalRequestDelegate, std::optional<UserAuthBanner> banner)
    : hostKeys(std::move(hostKeys)), userAuthDelegate(std::move(userAuthDelegate)),
      transportProtectionSchemes(defaultSchemes()), keyExchangeAlgorithms(defaultKeyExchanges()),
      globalRequestDelegate(globalRequestDelegate ? std::move(globalRequestDelegate)
                                                  : std::make_shared<DefaultGlobalRequestDelegate>()),
      banner(std::move(banner))
{}

std::vector<std::string> SSHServerConfiguration::acceptedUserAuthPublicKeyAlgorithms() const
{
    // A list that was set replaces the defaults entirely and is returned as it is, even when
    // empty.
    if (userAuthPublicKeyAlgorithms)
        return *userAuthPublicKeyAlgorithms;
    std::vector<std::string> names{"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                   "ecdsa-sha2-nistp521"};
    // Appends the registered host key algorithms after the four built-in names, leaving out
    // ssh-rsa and names already present. If the registry gave ssh-ed25519, ssh-rsa and a name x,
    // only x would be added, as the fifth entry.
    for (auto& name : RendoSSHAlgorithms::hostKeyAlgorithms())
        if (name != "ssh-rsa" && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    return names;
}

} // namespace rendossh
