#include "Tavik/Embedded/EmbeddedTransportFactory.h"

#include "Tavik/Core/PasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Transport/RealHome.h"

namespace tavik {

EmbeddedTransportRegistry::Factory embeddedTransportFactory(std::shared_ptr<PasswordVault> vault)
{
    return [vault](const EmbeddedTransportConfig& config) -> std::shared_ptr<ServerTransport> {
        return EmbeddedSSHTransport::create(config, [vault](const EmbeddedTransportConfig& c,
                                                            EmbeddedSSHTransport::SignInBegun signInBegun,
                                                            std::shared_ptr<QuestionOwner> questions) {
            return SSHClientConnection::connect(c, vault, RealHome::path(), {}, std::move(signInBegun),
                                                std::move(questions));
        });
    };
}

} // namespace tavik
