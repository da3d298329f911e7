#pragma once

#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/UserAuthentication/RendoSSHClientUserAuthenticationDelegate.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Transport/EmbeddedTransportConfig.h"
#include "Tavik/Transport/InteractivePrompt.h"
#include "Tavik/Transport/QuestionOwner.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavik {

class PasswordVault;

// What one connection attempt offers the server during user authentication, in order: "none",
// the queued key files and stored password, then up to three keyboard-interactive rounds and up
// to three password questions. As OpenSSH's client, it asks no secret before the server has
// shown who it is: a protected key whose public half is known (its ".pub", or the part an
// OpenSSH key file holds in the clear) is offered by that half alone, and its passphrase is asked
// only once the server answers that it would take the key; a key it refuses is never unlocked.
// A keyboard-interactive round without prompts is answered at once, its name and instruction told
// to the user through the owner (QuestionOwner::tell). Questions go to the registry's prompt hook from tasks
// of their own; the engine's loop never waits for the user. Hold it in a std::shared_ptr: handlers and
// question tasks keep it weakly.
//
// It never leaves a login waiting: once nothing is left to offer it fails the engine's promise
// with the reason (EmbeddedTransportError authenticationRefused, or noCredentials naming what
// the server accepts when nothing could be offered at all), and a question the user closes
// fails it with questionDismissed, so the attempt ends at once with a sentence of its own
// instead of at the login time-out. A question that follows a refusal says what was refused.
class AuthSequence final : public rendossh::RendoSSHClientUserAuthenticationDelegate,
                           public std::enable_shared_from_this<AuthSequence> {
public:
    using Offer = rendossh::RendoSSHUserAuthenticationOffer::Offer;
    static constexpr int maxAttempts = 3;
    // Larger files are refused unread: a real private key is a few KiB.
    static constexpr qsizetype maximumKeyFileSize = 64 * 1024;

    // Reads the key files. Only a protected key whose public half is unknown has its passphrase
    // asked here, waiting for the answers (on the main thread it keeps the event loop running
    // meanwhile); every other one waits for the server (see above). `home` is where the default
    // keys and "~" lie. Key-file mode throws whatever loadKey() throws; automatic
    // mode skips a key that cannot be used or whose passphrase question was closed or thrice
    // wrongly answered, and reads no further key once `owner` is withdrawn. Every question, then
    // and later, is asked for `owner`: withdrawing it answers them as closed.
    static std::shared_ptr<AuthSequence> make(const EmbeddedTransportConfig& config, PasswordVault* vault,
                                              const QString& home,
                                              std::shared_ptr<QuestionOwner> owner = nullptr);
    static std::shared_ptr<AuthSequence> create(std::string username, QString host, std::deque<Offer> queued,
                                                std::optional<QString> vaultPassword);

    void nextAuthenticationType(rendossh::RendoSSHAvailableUserAuthenticationMethods availableMethods,
                                runtime::Promise<std::optional<rendossh::RendoSSHUserAuthenticationOffer>>
                                    nextChallengePromise) override;

    const std::string& username() const { return m_username; }
    const QString& host() const { return m_host; }
    const std::deque<Offer>& queued() const { return m_queued; }
    bool isCancelled() const { return m_cancelled; }
    // Whether the server has asked for a first offer (the key exchange is over).
    bool hasBegun() const { return m_probed; }
    // Called once, on the engine's loop, when the server asks for the first offer. Set it before
    // the sequence is handed to a connection.
    void setOnBegun(std::function<void()> onBegun) { m_onBegun = std::move(onBegun); }
    // What the server has refused so far, as the error that names it; none before any real offer.
    std::optional<EmbeddedTransportError> refusal() const;
    // The connection this sequence serves has ended: a question still waiting for the user is
    // taken back (its sheet closes; an answer has nowhere to go). Returns whether one was waiting,
    // so that the end is not told as a refusal of an answer never given. Any thread.
    bool withdrawQuestion();

    // A key file's private key, asking up to three times for the passphrase of a protected one;
    // a wrong answer is said to be wrong in the next question. Throws EmbeddedTransportError,
    // paths as given: keyFileMissing; keyFileUnreadable (no permission, no regular file, larger
    // than maximumKeyFileSize); notAKey (also a protected key that the right passphrase opens to
    // nothing usable); unsupportedKeyType (an OpenSSH key that is neither Ed25519 nor RSA, never
    // asked for a passphrase); unsupportedKeyProtection and tooManyKeyRounds (a lock that cannot
    // be opened, never asked for a passphrase either); unsupportedKeyFormat (PEM and other
    // formats); questionDismissed (a closed question or an empty answer); wrongPassphrase (three
    // wrong answers); encryptedKey (no prompt hook to ask with).
    // The question names `site` when there is one.
    static rendossh::RendoSSHPrivateKey loadKey(const QString& path, const QString& host, const QString& user,
                                                const QString& home,
                                                const std::shared_ptr<QuestionOwner>& owner = nullptr,
                                                const std::optional<QUuid>& site = std::nullopt);
    // The public half of the private key at `path` (its file's bytes `text`): the ".pub" file beside
    // it when that reads as a public key, else the public key an OpenSSH key file holds in the clear.
    // None when neither is there.
    static std::optional<rendossh::RendoSSHPublicKey> publicHalf(const QString& path, const QByteArray& text);
    // An OpenSSH Ed25519 or RSA private key, or none.
    static std::optional<rendossh::RendoSSHPrivateKey> parseKey(const QByteArray& text,
                                                                const std::optional<QByteArray>& passphrase);
    // As parseKey(), and when there is no key, whether the passphrase was what failed.
    struct Opened {
        std::optional<rendossh::RendoSSHPrivateKey> key;
        bool wrongPassphrase = false;
    };
    static Opened openKey(const QByteArray& text, const std::optional<QByteArray>& passphrase);
    // Whether an OpenSSH private-key file is protected by a passphrase (its cipher is not "none").
    static bool isEncrypted(const QByteArray& text);

    AuthSequence(std::string username, QString host, std::deque<Offer> queued,
                 std::optional<QString> vaultPassword);
    ~AuthSequence() override;

private:
    // A protected key offered by its public half, waiting for the server's word.
    struct LockedKey;
    // The queued offer for the key file at `path`: the key itself when it needs no passphrase, a
    // query by its public half when that is known, else the key unlocked now. Throws as loadKey().
    Offer keyOffer(const QString& path, bool required);
    // Asks the passphrase of a key the server would take (question `question` of three) and gives
    // the unlocked key, or none to go on without it; a required key's failure ends the attempt.
    void unlock(std::shared_ptr<LockedKey> key, int question,
                runtime::Promise<std::optional<rendossh::RendoSSHPrivateKey>> promise);

    // What the server had last, so that the question it asks next can say why it asks again.
    enum class LastOffer { nothing, key, storedPassword, typedPassword, storedAnswer, typedAnswers };

    // Fails the promise with why nothing is left to offer; the server hears the RFC 4253 reason.
    void giveUp(runtime::Promise<std::optional<rendossh::RendoSSHUserAuthenticationOffer>>& promise,
                rendossh::RendoSSHAvailableUserAuthenticationMethods available) const;
    // Why the server asks again, for the next question to the user; empty when nothing was
    // refused that the user could know of.
    static QString hintAfter(LastOffer refused,
                             rendossh::RendoSSHAvailableUserAuthenticationMethods available);
    EmbeddedTransportError dismissed() const;
    void answer(const rendossh::RendoSSHKeyboardInteractiveChallenge& challenge,
                runtime::Promise<std::vector<rendossh::SecretString>> promise);
    // Puts a question to the user and keeps it until it is answered or withdrawn.
    QFuture<std::optional<QStringList>> ask(const InteractivePrompt& question);
    void questionAnswered();
    // The sequence an answer comes back to, marked answered; none once it is gone, the answers
    // then wiped and `promise` given nothing.
    template <typename T>
    static std::shared_ptr<AuthSequence> answeredBy(const std::weak_ptr<AuthSequence>& weak,
                                                    std::optional<QStringList>& answers,
                                                    const runtime::Promise<std::optional<T>>& promise);

    const std::string m_username;
    const QString m_host;
    std::optional<QUuid> m_siteID;
    QString m_home;
    std::deque<Offer> m_queued;
    std::optional<QString> m_vaultPassword;
    bool m_vaultUsed = false;
    int m_interactiveAttempts = 0;
    int m_passwordAttempts = 0;
    // Offers the server has had (and, when it asks again, refused).
    int m_keysOffered = 0;
    bool m_storedPasswordOffered = false;
    LastOffer m_lastOffer = LastOffer::nothing;
    // Said once, by the next question the user sees.
    QString m_hint;
    // Set by question tasks on the main thread, read on the loop.
    std::atomic<bool> m_cancelled{false};
    bool m_probed = false;
    std::function<void()> m_onBegun;
    // The question waiting for the user: asked on the loop, answered on the main thread, withdrawn
    // wherever the connection's end is learnt.
    std::mutex m_questionLock;
    std::optional<QFuture<std::optional<QStringList>>> m_openQuestion;
    // The attempt the questions are asked for, so that abandoning it takes them back; may be none.
    std::shared_ptr<QuestionOwner> m_owner;
};

} // namespace tavik
