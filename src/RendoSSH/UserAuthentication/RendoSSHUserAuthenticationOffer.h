#pragma once
// What a client delegate offers next. Every request the engine builds names "ssh-connection".

#include "RendoSSH/KeysAndSignatures/RendoSSHCertifiedPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/SecretString.h"
#include "RendoSSH/UserAuthentication/KeyboardInteractiveMethod.h"
#include "RendoSSH/UserAuthentication/PublicKeyQueryMethod.h"

#include <string>
#include <variant>
#include <vector>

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
    // A key offered by its public half alone (a request without signature): the private key is
    // needed, and its passphrase asked, only once the server answers that it would take this key.
    // `signatureAlgorithms` are those the private key will sign under, for the algorithm the query
    // names (empty: the key's own name); `onAccepted` gives the private key after PK_OK.
    struct PublicKeyQuery {
        RendoSSHPublicKey publicKey;
        std::vector<std::string> signatureAlgorithms;
        PublicKeyQueryMethod::Handler onAccepted;
    };
    using Offer = std::variant<PrivateKey, Password, KeyboardInteractive, HostBased, None, PublicKeyQuery>;

    std::string username;
    Offer offer;

    // The service name is discarded: requests always name "ssh-connection".
    RendoSSHUserAuthenticationOffer(std::string username, std::string /*serviceName*/, Offer offer)
        : username(std::move(username)), offer(std::move(offer))
    {}
};

} // namespace rendossh
