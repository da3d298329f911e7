#pragma once

#include "Korvane/Client/SSHClientTimeouts.h"
#include "Tavik/Embedded/EmbeddedSSHConnection.h"
#include "Tavik/Transport/EmbeddedTransportConfig.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvane {
class SSHClient;
}

namespace tavik {

class PasswordVault;
class QuestionOwner;

// A connection made through the SSH client library: the target's client and, behind jump hosts,
// the jump connections it runs through. Every command and shell gets a session channel of
// its own.
class SSHClientConnection final : public EmbeddedSSHConnection,
                                  public std::enable_shared_from_this<SSHClientConnection> {
public:
    // How long a command's channel may take to open.
    static constexpr std::chrono::seconds channelOpenTimeout{15};
    // The inbound window of a shell channel: output a busy terminal has not taken yet waits at the
    // server beyond this, so an interrupt stops a flood soon (half a megabyte is a few milliseconds
    // of terminal work), while the server still refills it as the terminal reads on a loaded
    // machine. Bulk channels keep the larger default.
    static constexpr std::uint32_t shellWindow = 524'288;

    // Connects for a transport: registers the "ssh-rsa" host-key type, makes the authentication
    // sequences (reading key files off the loops, before any network traffic; a passphrase is asked
    // then only for a protected key whose public half is unknown, otherwise once the server would
    // take the key), checks host keys against known_hosts unless the configuration skips that, and
    // connects directly or through the jump host. `home` holds the default keys; `timeouts` are
    // the library's limits (tests set their own). `signInBegun` is called, on a loop, when the
    // target server asks for the first sign-in offer. Every question to the user is asked for
    // `owner`: withdrawing it answers them as closed, and the attempt ends as the user's refusal.
    static runtime::Future<std::shared_ptr<EmbeddedSSHConnection>>
    connect(const EmbeddedTransportConfig& config, std::shared_ptr<PasswordVault> vault, const QString& home,
            korvane::SSHClientTimeouts timeouts = {}, std::function<void()> signInBegun = {},
            std::shared_ptr<QuestionOwner> owner = nullptr);

    // `jumps`: the hop connections it runs through, first dialled first. `encoding`: the site's,
    // which decides the shell's terminal modes.
    SSHClientConnection(std::shared_ptr<korvane::SSHClient> client,
                        std::vector<std::shared_ptr<korvane::SSHClient>> jumps,
                        RemoteTextEncoding encoding = RemoteTextEncoding::utf8);

    bool isActive() const override;
    runtime::Future<CommandEnding> execute(const QByteArray& command,
                                           std::shared_ptr<CommandAnswer> answer) override;
    runtime::Future<std::shared_ptr<TerminalChannel>> openShell(const QString& term, int columns,
                                                                int rows) override;
    runtime::Future<std::shared_ptr<korvane::SFTPClient>> openSFTP() override;
    runtime::Future<void> close() override;

private:
    const std::shared_ptr<korvane::SSHClient> m_client;
    const std::vector<std::shared_ptr<korvane::SSHClient>> m_jumps;
    const RemoteTextEncoding m_encoding;
};

} // namespace tavik
