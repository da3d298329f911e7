#pragma once
// What a client delegate offers next. Every request the engine builds names "ssh-connection".

#include "RendoSSH/KeysAndSignatures/RendoSSHCertifiedPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/SecretString.h"
#include "RendoSSH/UserAuthentication/KeyboardInteractiveMethod.h"

#include <string>
#include <variant>

namespace rendossh {

struct RendoSSHUserAuthenticationOffer {
    struct PrivateKey {
        RendoSSHPrivateKey privateKey;
        RendoSSHPublicKey publicKey;
        explicit PrivateKey(RendoSSHPrivateKey key) : privateKey(key), publicKey(key.publicKey()) {}
        // Presents the certificate instead of the plain public key.
        PrivateKey(RendoSSHPrivateKey key, RendoSSHCertifiedPublicKey certifiedKey)
            : privateKey(std::move(key)), publicKey(RendoSSHPublicKey(std::move(certifiedKey)))
        {}
    };
    struct Password {
        SecretString password;
    };
    struct KeyboardInteractive {
        KeyboardInteractiveMethod::Handler handler;
    };
    struct HostBased {};
    struct None {};
    using Offer = std::variant<PrivateKey, Password, KeyboardInteractive, HostBased, None>;

    std::string username;
    Offer offer;

    // The service name is discarded: requests always name "ssh-connection".
    RendoSSHUserAuthenticationOffer(std::string username, std::string /*serviceName*/, Offer offer)
        : username(std::move(username)), offer(std::move(offer))
    {}
};

} // namespace rendossh
