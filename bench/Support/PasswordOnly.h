#pragma once

#include "RendoSSH/UserAuthentication/RendoSSHServerUserAuthenticationDelegate.h"

#include <string>

namespace peers {

// The library's server letting in one user by one password, for drivers that host it themselves.
class PasswordOnly final : public rendossh::RendoSSHServerUserAuthenticationDelegate {
public:
    PasswordOnly(std::string user, std::string password);
    rendossh::RendoSSHAvailableUserAuthenticationMethods supportedAuthenticationMethods() const override;
    void requestReceived(rendossh::RendoSSHUserAuthenticationRequest request,
                         runtime::Promise<rendossh::RendoSSHUserAuthenticationOutcome> promise) override;

private:
    std::string user_;
    std::string password_;
};

} // namespace peers
