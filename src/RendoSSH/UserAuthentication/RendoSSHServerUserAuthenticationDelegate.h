#pragma once

#include "RendoSSH/UserAuthentication/RendoSSHAvailableUserAuthenticationMethods.h"
#include "RendoSSH/UserAuthentication/RendoSSHUserAuthenticationOutcome.h"
#include "RendoSSH/UserAuthentication/RendoSSHUserAuthenticationRequest.h"
#include "Runtime/Future.h"

namespace rendossh {

// A server's judge of authentication requests. requestReceived is called on the connection's loop
// for none, password and correctly signed public-key requests; the promise must be completed once.
class RendoSSHServerUserAuthenticationDelegate {
public:
    virtual ~RendoSSHServerUserAuthenticationDelegate() = default;
    virtual RendoSSHAvailableUserAuthenticationMethods supportedAuthenticationMethods() const = 0;
    virtual void requestReceived(RendoSSHUserAuthenticationRequest request,
                                 runtime::Promise<RendoSSHUserAuthenticationOutcome> responsePromise) = 0;
};

} // namespace rendossh
