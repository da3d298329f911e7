#pragma once
// Real transports for the window's cases against servers on this machine, as the application
// installs them: signed in with the keys of `home`, and patient with a server a busy machine slows.

#include "Tavik/Core/Secrets/PasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"

#include <chrono>
#include <memory>

namespace tavik::test {

inline EmbeddedTransportRegistry::Factory realTransports(std::shared_ptr<PasswordVault> vault, QString home)
{
    return [vault = std::move(vault), home = std::move(home)](const EmbeddedTransportConfig& config) {
        korvane::SSHClientTimeouts timeouts;
        timeouts.login = std::chrono::minutes(10);
        timeouts.channelCreation = std::chrono::minutes(10);
        return std::static_pointer_cast<ServerTransport>(EmbeddedSSHTransport::create(
            config,
            [vault, home, timeouts](const EmbeddedTransportConfig& c, EmbeddedSSHTransport::SignInBegun begun,
                                    std::shared_ptr<QuestionOwner> questions) {
                return SSHClientConnection::connect(c, vault, home, timeouts, std::move(begun),
                                                    std::move(questions));
            }));
    };
}

} // namespace tavik::test
