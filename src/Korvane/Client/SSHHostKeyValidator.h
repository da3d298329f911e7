#pragma once

#include "RendoSSH/KeyExchange/RendoSSHClientServerAuthenticationDelegate.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"

#include <memory>
#include <variant>
#include <vector>

namespace korvane {

// The host-key check of a client connection: a fixed set of trusted keys, a delegate of the
// caller's (which may ask a person and answer later), or acceptance of anything. Given to the
// engine directly as its host-key delegate.
class SSHHostKeyValidator final : public rendossh::RendoSSHClientServerAuthenticationDelegate {
public:
    static SSHHostKeyValidator trustedKeys(std::vector<rendossh::RendoSSHPublicKey> keys);
    static SSHHostKeyValidator
    custom(std::shared_ptr<rendossh::RendoSSHClientServerAuthenticationDelegate> delegate);
    static SSHHostKeyValidator acceptAnything();

    void validateHostKey(const rendossh::RendoSSHPublicKey& hostKey,
                         runtime::Promise<void> validationCompletePromise) override;
    // The certified key plays no part: the presented key is checked as above.
    void validateHostCertificate(const rendossh::RendoSSHPublicKey& hostKey,
                                 const rendossh::RendoSSHCertifiedPublicKey& certifiedKey,
                                 runtime::Promise<void> validationCompletePromise) override;

private:
    struct TrustedKeys {
        std::vector<rendossh::RendoSSHPublicKey> keys;
    };
    struct Custom {
        std::shared_ptr<rendossh::RendoSSHClientServerAuthenticationDelegate> delegate;
    };
    struct AcceptAnything {};
    using Method = std::variant<TrustedKeys, Custom, AcceptAnything>;

    explicit SSHHostKeyValidator(Method method) : method_(std::move(method)) {}
    Method method_;
};

} // namespace korvane
