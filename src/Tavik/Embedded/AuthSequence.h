#pragma once

#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/UserAuthentication/RendoSSHClientUserAuthenticationDelegate.h"
#include "Tavik/Transport/EmbeddedTransportConfig.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace tavik {

class PasswordVault;

// What one connection attempt offers the server during user authentication, in order: "none",
// the queued key files and stored password, then up to three keyboard-interactive rounds and up
// to three password questions. Questions go to the registry's prompt hook from tasks of their
// own; the engine's loop never waits for the user. Hold it in a std::shared_ptr: handlers and
// question tasks keep it weakly.
class AuthSequence final : public rendossh::RendoSSHClientUserAuthenticationDelegate,
                           public std::enable_shared_from_this<AuthSequence> {
public:
    using Offer = rendossh::RendoSSHUserAuthenticationOffer::Offer;
    static constexpr int maxAttempts = 3;
    // Larger files are refused unread: a real private key is a few KiB.
    static constexpr qsizetype maximumKeyFileSize = 64 * 1024;

    // Reads the key files and asks for the passphrases of protected ones, waiting for the
    // answers (on the main thread it keeps the event loop running meanwhile). `home` is where
    // the default keys and "~" lie. Throws what reading a key file throws in key-file mode.
    static std::shared_ptr<AuthSequence> make(const EmbeddedTransportConfig& config, PasswordVault* vault,
                                              const QString& home);
    static std::shared_ptr<AuthSequence> create(std::string username, QString host, std::deque<Offer> queued,
                                                std::optional<QString> vaultPassword);

    void nextAuthenticationType(rendossh::RendoSSHAvailableUserAuthenticationMethods availableMethods,
                                runtime::Promise<std::optional<rendossh::RendoSSHUserAuthenticationOffer>>
                                    nextChallengePromise) override;

    const std::string& username() const { return m_username; }
    const QString& host() const { return m_host; }
    const std::deque<Offer>& queued() const { return m_queued; }
    bool isCancelled() const { return m_cancelled; }

    // A key file's private key, asking up to three times for the passphrase of a protected one.
    // None for a missing file or one in a format that is not read; EmbeddedTransportError
    // encryptedKey (with the path as given) when no right passphrase came; std::runtime_error
    // ("path: reason") for a file that cannot be read, is no regular file or exceeds
    // maximumKeyFileSize.
    static std::optional<rendossh::RendoSSHPrivateKey> loadKey(const QString& path, const QString& host,
                                                               const QString& user, const QString& home);
    // An OpenSSH Ed25519 or RSA private key, or none.
    static std::optional<rendossh::RendoSSHPrivateKey> parseKey(const QByteArray& text,
                                                                const std::optional<QByteArray>& passphrase);
    // Whether an OpenSSH private-key file is protected by a passphrase (its cipher is not "none").
    static bool isEncrypted(const QByteArray& text);

    AuthSequence(std::string username, QString host, std::deque<Offer> queued,
                 std::optional<QString> vaultPassword);
    ~AuthSequence() override;

private:
    void answer(const rendossh::RendoSSHKeyboardInteractiveChallenge& challenge,
                runtime::Promise<std::vector<rendossh::SecretString>> promise);

    const std::string m_username;
    const QString m_host;
    std::deque<Offer> m_queued;
    std::optional<QString> m_vaultPassword;
    bool m_vaultUsed = false;
    int m_interactiveAttempts = 0;
    int m_passwordAttempts = 0;
    // Set by question tasks on the main thread, read on the loop.
    std::atomic<bool> m_cancelled{false};
    bool m_probed = false;
};

} // namespace tavik
