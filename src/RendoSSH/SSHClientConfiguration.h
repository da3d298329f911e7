#pragma once

#include "RendoSSH/GlobalRequestDelegate.h"
#include "RendoSSH/KeyExchange/RendoSSHClientServerAuthenticationDelegate.h"
#include "RendoSSH/KeyExchange/RendoSSHKeyExchangeAlgorithmProtocol.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"
#include "RendoSSH/UserAuthentication/RendoSSHClientUserAuthenticationDelegate.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rendossh {

// A client connection's settings. The scheme and key-exchange lists start as the engine's
// built-in lists and may be replaced or extended before the configuration is handed over.
struct SSHClientConfiguration {
    SSHClientConfiguration(std::shared_ptr<RendoSSHClientUserAuthenticationDelegate> userAuthDelegate,
                           std::shared_ptr<RendoSSHClientServerAuthenticationDelegate> serverAuthDelegate,
                           std::shared_ptr<GlobalRequestDelegate> globalRequestDelegate = nullptr);

    std::shared_ptr<RendoSSHClientUserAuthenticationDelegate> userAuthDelegate;
    std::shared_ptr<RendoSSHClientServerAuthenticationDelegate> serverAuthDelegate;
    // A DefaultGlobalRequestDelegate (refusing every request) when none is given.
    std::shared_ptr<GlobalRequestDelegate> globalRequestDelegate;
    std::vector<RendoSSHTransportProtection::Scheme> transportProtectionSchemes;
    std::vector<RendoSSHKeyExchangeAlgorithmProtocol::Algorithm> keyExchangeAlgorithms;
    // The largest inbound packet taken: OpenSSH's limit, so that a long banner or a large IGNORE
    // that OpenSSH's peers send and take reaches us too.
    std::size_t maximumPacketSize = 262144;
    // The inbound window each channel opens with and keeps topped up (1 ... 2^31 - 1). Larger than a
    // packet so that a bulk download never waits for a window-adjust round trip; a channel may
    // change its own through SSHChildChannelOptions::Types::InboundWindowTargetOption.
    std::size_t channelWindowSize = 2 * 1024 * 1024;
    std::vector<RendoSSHPublicKey> trustedHostCAKeys;
    std::optional<std::string> hostname;
    // Key types ("ssh-rsa", "ssh-ed25519", ...) already trusted for this server: the host-key
    // algorithms of these types are offered first, in the engine's own order, so that a server
    // that holds such a key proves itself with it.
    std::vector<std::string> preferredHostKeyTypes;
    // Asks the server for its extensions (ext-info-c in the first KEXINIT, RFC 8308), among them
    // the signature algorithms it accepts, so that an RSA key signs with SHA-2 where it can.
    bool requestsExtensionInfo = true;
};

} // namespace rendossh
