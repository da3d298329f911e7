/*
 * Wraps the owner's authentication delegate so that a certificate's critical options are checked
 * before the delegate is asked and applied once it has answered. requestReceived() starts with
 * certificateOptions(), and a refusal there ends the attempt at once. Otherwise the delegate
 * answers an intermediate promise, whose callback stores the forced command, in the
 * ServerConnection after a full success or in this gate after a partial one, and then passes the
 * outcome on.
 */
#include "Korvane/Server/ServerAuthenticationGate.h"

#include "Korvane/Server/SourceAddressList.h"

namespace korvane {

using rendossh::RendoSSHUserAuthenticationOutcome;
using rendossh::RendoSSHUserAuthenticationRequest;

ServerAuthenticationGate::ServerAuthenticationGate(
    std::shared_ptr<rendossh::RendoSSHServerUserAuthenticationDelegate> delegate,
    std::weak_ptr<ServerConnection> connection, std::optional<asio::ip::address> peer,
    std::shared_ptr<spdlog::logger> logger)
    : delegate_(std::move(delegate)), connection_(std::move(connection)), peer_(std::move(peer)),
      logger_(std::move(logger))
{}

rendossh::RendoSSHAvailableUserAuthenticationMethods
ServerAuthenticationGate::supportedAuthenticationMethods() const
{
    return delegate_->supportedAuthenticationMethods();
}

std::optional<std::optional<std::string>>
ServerAuthenticationGate::certificateOptions(const RendoSSHUserAuthenticationRequest& request) const
{
    const auto* publicKey = std::get_if<RendoSSHUserAuthenticationRequest::PublicKey>(&request.request);
    // The key itself, not only what the engine validated: a delegate may accept a certificate the
    // engine had no authority to check, and its options bind all the same.
    const auto certificate = publicKey ? publicKey->publicKey.certifiedKey() : std::nullopt;
    // The outer optional is filled and the inner one empty, meaning no forced command; a plain
    // std::nullopt here would refuse every request without a certificate.
    if (!certificate)
        return std::optional<std::string>();
    std::optional<std::string> forcedCommand;
    for (const auto& [name, value] : certificate->criticalOptions()) {
        if (name == "force-command") {
            forcedCommand = value;
        } else if (name == "source-address") {
            const auto allowed = SourceAddressList::parse(value);
            // A list that does not parse and a peer that is not known are refused just like an
            // address outside the list.
            if (!allowed || !peer_ || !allowed->contains(*peer_)) {
                if (logger_)
                    logger_->info(
                        "Certificate of {} refused: the login comes from outside its source addresses",
                        request.username);
                return std::nullopt;
            }
        } else {
            if (logger_)
                logger_->info("Certificate of {} refused: unsupported critical option {}", request.username,
                              name);
            return std::nullopt;
        }
    }
    // Two steps of one login may not force different commands: after a step that forced "a", one
    // forcing "b" is refused, while one forcing "a" or nothing goes on.
    if (forcedCommand && forcedCommand_ && *forcedCommand != *forcedCommand_)
        return std::nullopt;
    return forcedCommand;
}

void ServerAuthenticationGate::requestReceived(
    RendoSSHUserAuthenticationRequest request,
    runtime::Promise<RendoSSHUserAuthenticationOutcome> responsePromise)
{
    const auto options = certificateOptions(request);
    if (!options) {
        responsePromise.succeed(RendoSSHUserAuthenticationOutcome::failure());
        return;
    }
    // A step without a forced command inherits the earlier one, so a certificate followed by a
    // password still ends in the certificate's command.
    const auto forcedCommand = *options ? *options : forcedCommand_;
    // Made on the response promise's loop, because the callback changes forcedCommand_ and the
    // ServerConnection, which belong to the connection's loop.
    runtime::Promise<RendoSSHUserAuthenticationOutcome> decided(responsePromise.eventLoop());
    decided.future().whenComplete([self = shared_from_this(), responsePromise, forcedCommand](
                                      const runtime::Result<RendoSSHUserAuthenticationOutcome>& r) {
        if (r.ok()) {
            const auto& outcome = r.value();
            if (std::holds_alternative<RendoSSHUserAuthenticationOutcome::Success>(outcome.value)) {
                if (auto connection = self->connection_.lock())
                    connection->authenticated(forcedCommand);
            } else if (std::holds_alternative<RendoSSHUserAuthenticationOutcome::PartialSuccess>(
                           outcome.value)) {
                self->forcedCommand_ = forcedCommand;
            }
        }
        // Completed last, so the forced command is already stored when the engine learns of the
        // success and the client can go on to open channels.
        responsePromise.complete(r);
    });
    delegate_->requestReceived(std::move(request), decided);
}

// Passed straight on, since this only answers whether a key would do; certificate options are
// checked in requestReceived().
void ServerAuthenticationGate::publicKeyAcceptable(const std::string& username,
                                                   const rendossh::RendoSSHPublicKey& key,
                                                   runtime::Promise<bool> promise)
{
    delegate_->publicKeyAcceptable(username, key, std::move(promise));
}

} // namespace korvane
