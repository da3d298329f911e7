#pragma once

#include "Korvane/Algorithms/RSAPrivateKey.h"
#include "RendoSSH/KeysAndSignatures/ECDSA.h"
#include "RendoSSH/KeysAndSignatures/Ed25519.h"
#include "RendoSSH/UserAuthentication/RendoSSHClientUserAuthenticationDelegate.h"

#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

// The object the engine asks for the next authentication offer. Each factory makes a method with
// one entry: a fixed offer for one user (offered at most once), or a delegate of the caller's that
// decides every time. One object serves one connection.
class SSHAuthenticationMethod final : public rendossh::RendoSSHClientUserAuthenticationDelegate {
public:
    static std::shared_ptr<SSHAuthenticationMethod> passwordBased(std::string username, std::string password);
    static std::shared_ptr<SSHAuthenticationMethod>
    rsa(std::string username, std::shared_ptr<const Insecure::RSA::PrivateKey> privateKey);
    static std::shared_ptr<SSHAuthenticationMethod> ed25519(std::string username,
                                                            rendossh::Ed25519PrivateKey privateKey);
    static std::shared_ptr<SSHAuthenticationMethod> p256(std::string username,
                                                         rendossh::ECDSAPrivateKey privateKey);
    static std::shared_ptr<SSHAuthenticationMethod> p384(std::string username,
                                                         rendossh::ECDSAPrivateKey privateKey);
    static std::shared_ptr<SSHAuthenticationMethod> p521(std::string username,
                                                         rendossh::ECDSAPrivateKey privateKey);
    static std::shared_ptr<SSHAuthenticationMethod>
    custom(std::shared_ptr<rendossh::RendoSSHClientUserAuthenticationDelegate> delegate);

    void nextAuthenticationType(rendossh::RendoSSHAvailableUserAuthenticationMethods availableMethods,
                                runtime::Promise<std::optional<rendossh::RendoSSHUserAuthenticationOffer>>
                                    nextChallengePromise) override;

    // Entries not yet consulted.
    std::size_t remainingImplementations() const { return implementations_.size(); }
    // A new method with the entries this one was made with, none consulted yet: every connection
    // attempt (a reconnection too) starts with a full queue.
    std::shared_ptr<SSHAuthenticationMethod> freshCopy() const;

private:
    struct Custom {
        std::shared_ptr<rendossh::RendoSSHClientUserAuthenticationDelegate> delegate;
    };
    struct User {
        std::string username;
        rendossh::RendoSSHUserAuthenticationOffer::Offer offer;
    };
    using Implementation = std::variant<Custom, User>;

    explicit SSHAuthenticationMethod(Implementation entry);
    static std::shared_ptr<SSHAuthenticationMethod> privateKey(std::string username,
                                                               rendossh::RendoSSHPrivateKey key);

    const std::vector<Implementation> allImplementations_;
    std::deque<Implementation> implementations_;
};

} // namespace korvane
