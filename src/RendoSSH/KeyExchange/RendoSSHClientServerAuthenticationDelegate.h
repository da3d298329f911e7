#pragma once

#include "RendoSSH/KeysAndSignatures/RendoSSHCertifiedPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "Runtime/Future.h"

namespace rendossh {

// A client's host-key check: succeed the promise to accept the key, fail it to refuse; at once or
// later. The certificate operation is asked only for a certificate that validated against the
// configured authorities; by default it decides as for the plain key.
class RendoSSHClientServerAuthenticationDelegate {
public:
    virtual ~RendoSSHClientServerAuthenticationDelegate() = default;
    virtual void validateHostKey(const RendoSSHPublicKey& hostKey,
                                 runtime::Promise<void> validationCompletePromise) = 0;
    virtual void validateHostCertificate(const RendoSSHPublicKey& hostKey, const RendoSSHCertifiedPublicKey&,
                                         runtime::Promise<void> validationCompletePromise)
    {
        validateHostKey(hostKey, std::move(validationCompletePromise));
    }
};

} // namespace rendossh
