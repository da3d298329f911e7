#pragma once
// Stands between one connection's authentication requests and the server owner's delegate. It
// holds the critical options of a user certificate instead of dropping them: a login from outside
// the certificate's "source-address" list is refused before the delegate is asked, its
// "force-command" is kept for the connection's sessions, and a certificate with any other critical
// option, which nothing here could enforce, is refused. Once the delegate lets the client in, it
// tells the connection.

#include "Korvane/Server/ServerConnection.h"
#include "RendoSSH/UserAuthentication/RendoSSHServerUserAuthenticationDelegate.h"

#include <asio/ip/address.hpp>
#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <string>

namespace korvane {

class ServerAuthenticationGate final : public rendossh::RendoSSHServerUserAuthenticationDelegate,
                                       public std::enable_shared_from_this<ServerAuthenticationGate> {
public:
    ServerAuthenticationGate(std::shared_ptr<rendossh::RendoSSHServerUserAuthenticationDelegate> delegate,
                             std::weak_ptr<ServerConnection> connection,
                             std::optional<asio::ip::address> peer, std::shared_ptr<spdlog::logger> logger);

    rendossh::RendoSSHAvailableUserAuthenticationMethods supportedAuthenticationMethods() const override;
    // On the connection's loop.
    void
    requestReceived(rendossh::RendoSSHUserAuthenticationRequest request,
                    runtime::Promise<rendossh::RendoSSHUserAuthenticationOutcome> responsePromise) override;
    // The owner's delegate decides; on the connection's loop.
    void publicKeyAcceptable(const std::string& username, const rendossh::RendoSSHPublicKey& key,
                             runtime::Promise<bool> promise) override;

private:
    // The forced command of the certificate in `request`, or a refusal (the outer none) when the
    // certificate must not be accepted here.
    std::optional<std::optional<std::string>>
    certificateOptions(const rendossh::RendoSSHUserAuthenticationRequest& request) const;

    std::shared_ptr<rendossh::RendoSSHServerUserAuthenticationDelegate> delegate_;
    std::weak_ptr<ServerConnection> connection_;
    std::optional<asio::ip::address> peer_;
    std::shared_ptr<spdlog::logger> logger_;
    // A forced command from a step that partly succeeded; the final step must not bring another.
    std::optional<std::string> forcedCommand_;
};

} // namespace korvane
