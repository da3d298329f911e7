#pragma once

#include "RendoSSH/UserAuthentication/AuthenticationAbandoned.h"
#include "RendoSSH/UserAuthentication/RendoSSHClientUserAuthenticationDelegate.h"

namespace rendossh {

// Logs in with one user name and password, offered at most once, and only when the server
// accepts passwords. Otherwise it gives up the login: the connection ends at once
// (SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE) and its user is told, instead of waiting for an
// answer that will not come.
class SimplePasswordDelegate final : public RendoSSHClientUserAuthenticationDelegate {
public:
    SimplePasswordDelegate(std::string username, std::string password)
        : authRequest_(
              RendoSSHUserAuthenticationOffer(std::move(username), "ssh-connection",
                                              RendoSSHUserAuthenticationOffer::Password{std::move(password)}))
    {}
    void
    nextAuthenticationType(RendoSSHAvailableUserAuthenticationMethods availableMethods,
                           runtime::Promise<std::optional<RendoSSHUserAuthenticationOffer>> promise) override
    {
        if (!authRequest_ ||
            !availableMethods.contains(RendoSSHAvailableUserAuthenticationMethods::password())) {
            promise.fail(
                AuthenticationAbandoned(nullptr, AuthenticationAbandoned::Why::noMoreAuthMethodsAvailable));
            return;
        }
        auto offer = std::move(authRequest_);
        authRequest_.reset();
        promise.succeed(std::move(offer));
    }

private:
    std::optional<RendoSSHUserAuthenticationOffer> authRequest_;
};

} // namespace rendossh
