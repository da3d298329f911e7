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
    // Could `key` let `username` in, once the client shows it holds the key? Asked on the
    // connection's loop before a signature is checked and before a query is answered PK_OK, so that
    // a key nobody takes costs no verification (as sshd looks in authorized_keys first); the promise
    // must be completed once. A yes is no login: a signed request still goes to requestReceived.
    // Unless overridden, every key may go on.
    virtual void publicKeyAcceptable(const std::string& username, const RendoSSHPublicKey& key,
                                     runtime::Promise<bool> promise)
    {
        (void)username;
        (void)key;
        promise.succeed(true);
    }
};

} // namespace rendossh
