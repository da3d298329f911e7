#pragma once

#include "RendoSSH/UserAuthentication/RendoSSHAvailableUserAuthenticationMethods.h"
#include "RendoSSH/UserAuthentication/RendoSSHUserAuthenticationOffer.h"
#include "Runtime/Future.h"

#include <optional>

namespace rendossh {

// A client's choice of the next authentication offer. Called on the connection's loop once the
// service is accepted (with all methods) and after every failure (with the methods it names). The
// promise must be completed exactly once, at once or later, from any thread: an offer is sent,
// none gives up (the connection stays open and silent), an error goes down the pipeline.
class RendoSSHClientUserAuthenticationDelegate {
public:
    virtual ~RendoSSHClientUserAuthenticationDelegate() = default;
    virtual void
    nextAuthenticationType(RendoSSHAvailableUserAuthenticationMethods availableMethods,
                           runtime::Promise<std::optional<RendoSSHUserAuthenticationOffer>> promise) = 0;
};

} // namespace rendossh
