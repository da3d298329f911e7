/*
 * Refuses each request without looking at it, completing the promise before requestReceived
 * returns. publicKeyAcceptable is inherited and says yes, so a key is turned down only when its
 * signed request arrives here.
 */
#pragma once

#include "RendoSSH/UserAuthentication/RendoSSHServerUserAuthenticationDelegate.h"

namespace rendossh {

// Lets nobody in; every refusal names all four methods.
class DenyAllServerAuthDelegate final : public RendoSSHServerUserAuthenticationDelegate {
public:
    RendoSSHAvailableUserAuthenticationMethods supportedAuthenticationMethods() const override
    {
        return RendoSSHAvailableUserAuthenticationMethods::all();
    }
    void requestReceived(RendoSSHUserAuthenticationRequest,
                         runtime::Promise<RendoSSHUserAuthenticationOutcome> responsePromise) override
    {
        responsePromise.succeed(RendoSSHUserAuthenticationOutcome::failure());
    }
};

} // namespace rendossh
