#pragma once

#include "RendoSSH/GlobalRequestDelegate.h"
#include "RendoSSH/KeyExchange/RendoSSHKeyExchangeAlgorithmProtocol.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"
#include "RendoSSH/UserAuthentication/RendoSSHServerUserAuthenticationDelegate.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rendossh {

// A server connection's settings.
struct SSHServerConfiguration {
    struct UserAuthBanner {
        std::string message;
        std::string languageTag;
        friend bool operator==(const UserAuthBanner&, const UserAuthBanner&) = default;
    };

    SSHServerConfiguration(std::vector<RendoSSHPrivateKey> hostKeys,
                           std::shared_ptr<RendoSSHServerUserAuthenticationDelegate> userAuthDelegate,
                           std::shared_ptr<GlobalRequestDelegate> globalRequestDelegate = nullptr,
                           std::optional<UserAuthBanner> banner = std::nullopt);

    std::vector<RendoSSHPrivateKey> hostKeys;
    std::shared_ptr<RendoSSHServerUserAuthenticationDelegate> userAuthDelegate;
    std::vector<RendoSSHTransportProtection::Scheme> transportProtectionSchemes;
    std::vector<RendoSSHKeyExchangeAlgorithmProtocol::Algorithm> keyExchangeAlgorithms;
    // A DefaultGlobalRequestDelegate (refusing every request) when none is given.
    std::shared_ptr<GlobalRequestDelegate> globalRequestDelegate;
    // The largest inbound packet taken: OpenSSH's limit, so that a long banner or a large IGNORE
    // that OpenSSH's peers send and take reaches us too.
    std::size_t maximumPacketSize = 262144;
    // The inbound window each channel opens with and keeps topped up (1 ... 2^31 - 1).
    std::size_t channelWindowSize = 131072;
    std::optional<UserAuthBanner> banner;
    std::vector<RendoSSHPublicKey> trustedUserCAKeys;
    std::vector<std::string> acceptableCriticalOptions{"force-command", "source-address"};
    // Sign-in attempts one connection may make (as sshd's MaxAuthTries): once that many have been
    // refused, the next request ends the connection. A client's first "none" request, which asks
    // only for the list of methods, and queries answered PK_OK do not count.
    std::size_t maximumAuthenticationAttempts = 6;
    // Channels the connection may hold open at once; an open beyond them is refused with
    // OPEN_FAILURE (SSH_OPEN_RESOURCE_SHORTAGE).
    std::size_t maximumChannels = 256;
    // The algorithms a client may sign its public-key login under, sent to clients that ask
    // ("server-sig-algs", RFC 8308); a request under any other is refused. None: every algorithm the
    // engine knows except SHA-1 "ssh-rsa", which OpenSSH's sshd refuses too.
    std::optional<std::vector<std::string>> userAuthPublicKeyAlgorithms;
    std::vector<std::string> acceptedUserAuthPublicKeyAlgorithms() const;
};

} // namespace rendossh
