/*
 * Binds a vault and time limits into a closure that makes one embedded SSH transport per
 * configuration. Connecting sits in a second closure, handed to that transport rather than called
 * here.
 */
#include "Tavik/Embedded/EmbeddedTransportFactory.h"

#include "Tavik/Core/Secrets/PasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Transport/RealHome.h"

namespace tavik {

EmbeddedTransportRegistry::Factory embeddedTransportFactory(std::shared_ptr<PasswordVault> vault,
                                                            korvane::SSHClientTimeouts timeouts)
{
    return [vault, timeouts](const EmbeddedTransportConfig& config) -> std::shared_ptr<ServerTransport> {
        return EmbeddedSSHTransport::create(
            config,
            [vault, timeouts](const EmbeddedTransportConfig& c, EmbeddedSSHTransport::SignInBegun signInBegun,
                              std::shared_ptr<QuestionOwner> questions) {
                // The home path is looked up at each connection, not when the factory is made; the
                // vault is copied so that the closure can be called again.
                return SSHClientConnection::connect(c, vault, RealHome::path(), timeouts,
                                                    std::move(signInBegun), std::move(questions));
            });
    };
}

} // namespace tavik
