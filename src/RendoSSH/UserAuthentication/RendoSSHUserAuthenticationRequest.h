/*
 * Pairs a user name with one alternative per method, which a delegate tells apart through the
 * variant. Keyboard-interactive has no alternative, so it cannot be expressed here.
 */
#pragma once
// What a server delegate is asked to judge.

#include "RendoSSH/KeysAndSignatures/RendoSSHCertifiedPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/SecretString.h"

#include <optional>
#include <string>
#include <variant>

namespace rendossh {

struct RendoSSHUserAuthenticationRequest {
    struct PublicKey {
        RendoSSHPublicKey publicKey;
        std::optional<RendoSSHCertifiedPublicKey> certifiedKey;
        // The certified key is the key's certificate when it is one.
        explicit PublicKey(RendoSSHPublicKey key) : publicKey(key), certifiedKey(key.certifiedKey()) {}
        // Stores both values as given, without checking that the certificate belongs to the key.
        PublicKey(RendoSSHPublicKey key, std::optional<RendoSSHCertifiedPublicKey> certified)
            : publicKey(std::move(key)), certifiedKey(std::move(certified))
        {}
        // Leaves certifiedKey out: two requests with equal public keys are equal whatever their
        // certificates.
        friend bool operator==(const PublicKey& a, const PublicKey& b) { return a.publicKey == b.publicKey; }
    };
    struct Password {
        SecretString password;
        friend bool operator==(const Password&, const Password&) = default;
    };
    // Carries no data, so any two are equal; the operator is still needed for the variant to be
    // comparable.
    struct HostBased {
        friend bool operator==(const HostBased&, const HostBased&) = default;
    };
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    using Request = std::variant<PublicKey, Password, HostBased, None>;

    std::string username;
    Request request;

    // The service name is dropped, so it plays no part in equality either.
    RendoSSHUserAuthenticationRequest(std::string username, std::string /*serviceName*/, Request request)
        : username(std::move(username)), request(std::move(request))
    {}
    friend bool operator==(const RendoSSHUserAuthenticationRequest&,
                           const RendoSSHUserAuthenticationRequest&) = default;
};

} // namespace rendossh
