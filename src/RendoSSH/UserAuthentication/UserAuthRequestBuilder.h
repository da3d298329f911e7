#pragma once

#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/UserAuthentication/RendoSSHUserAuthenticationOffer.h"

namespace rendossh {

// The USERAUTH_REQUEST for an offer, service "ssh-connection". A private-key offer is signed over
// the session identifier (its signing error passes on). A host-based offer has no request form and
// is refused with a protocol violation instead of being sent.
SSHMessage::UserAuthRequestMessage makeUserAuthRequest(const RendoSSHUserAuthenticationOffer& offer,
                                                       const ByteBuffer& sessionID);

} // namespace rendossh
