#pragma once

#include "RendoSSH/UserAuthentication/RendoSSHClientUserAuthenticationDelegate.h"

namespace rendossh {

// Logs in with one user name and password, offered at most once, and only when the server
// accepts passwords; otherwise gives up.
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
            promise.succeed(std::nullopt);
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
