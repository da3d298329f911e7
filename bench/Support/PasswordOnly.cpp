/*
 * Answers password requests for a server by comparing them with one stored user name and password.
 * It advertises password as its only method, and each request fulfils its promise at once with
 * success or failure.
 */
#include "Support/PasswordOnly.h"

namespace peers {

PasswordOnly::PasswordOnly(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password))
{}

rendossh::RendoSSHAvailableUserAuthenticationMethods PasswordOnly::supportedAuthenticationMethods() const
{
    return rendossh::RendoSSHAvailableUserAuthenticationMethods::password();
}

void PasswordOnly::requestReceived(rendossh::RendoSSHUserAuthenticationRequest request,
                                   runtime::Promise<rendossh::RendoSSHUserAuthenticationOutcome> promise)
{
    // Null when the request carries another method, so p is tested before its password is read.
    const auto* p = std::get_if<rendossh::RendoSSHUserAuthenticationRequest::Password>(&request.request);
    promise.succeed(request.username == user_ && p && p->password == password_
                        ? rendossh::RendoSSHUserAuthenticationOutcome::success()
                        : rendossh::RendoSSHUserAuthenticationOutcome::failure());
}

} // namespace peers
