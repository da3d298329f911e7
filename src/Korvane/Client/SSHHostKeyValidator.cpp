/*
 * Decides whether a server's host key is accepted and reports the answer through a promise. The
 * factories each store one alternative of a variant, and validateHostKey branches on it.
 * Certificates take the same path, so there is one decision for both.
 */
#include "Korvane/Client/SSHHostKeyValidator.h"

#include "Korvane/Client/InvalidHostKey.h"

#include <algorithm>

namespace korvane {

SSHHostKeyValidator SSHHostKeyValidator::trustedKeys(std::vector<rendossh::RendoSSHPublicKey> keys)
{
    return SSHHostKeyValidator(TrustedKeys{std::move(keys)});
}

SSHHostKeyValidator
SSHHostKeyValidator::custom(std::shared_ptr<rendossh::RendoSSHClientServerAuthenticationDelegate> delegate)
{
    return SSHHostKeyValidator(Custom{std::move(delegate)});
}

SSHHostKeyValidator SSHHostKeyValidator::acceptAnything()
{
    return SSHHostKeyValidator(AcceptAnything{});
}

void SSHHostKeyValidator::validateHostKey(const rendossh::RendoSSHPublicKey& hostKey,
                                          runtime::Promise<void> validationCompletePromise)
{
    if (auto* trusted = std::get_if<TrustedKeys>(&method_)) {
        // Compares with each key in turn; an empty list therefore rejects every host key with
        // InvalidHostKey.
        if (std::find(trusted->keys.begin(), trusted->keys.end(), hostKey) != trusted->keys.end())
            validationCompletePromise.succeed();
        else
            validationCompletePromise.fail(InvalidHostKey{});
    } else if (auto* custom = std::get_if<Custom>(&method_)) {
        // The promise moves to the delegate, which now has to complete it, at once or later.
        custom->delegate->validateHostKey(hostKey, std::move(validationCompletePromise));
    } else {
        validationCompletePromise.succeed();
    }
}

void SSHHostKeyValidator::validateHostCertificate(const rendossh::RendoSSHPublicKey& hostKey,
                                                  const rendossh::RendoSSHCertifiedPublicKey&,
                                                  runtime::Promise<void> validationCompletePromise)
{
    // A custom delegate is therefore asked through its validateHostKey here too, not through its
    // validateHostCertificate.
    validateHostKey(hostKey, std::move(validationCompletePromise));
}

} // namespace korvane
