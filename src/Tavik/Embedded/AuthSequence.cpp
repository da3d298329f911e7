#include "Tavik/Embedded/AuthSequence.h"

#include "Korvane/Algorithms/RSAKeyTooShort.h"
#include "Korvane/Algorithms/RSAPrivateKey.h"
#include "Korvane/Algorithms/RSASignatureAlgorithm.h"
#include "Korvane/Keys/Curve25519SigningPrivateKey.h"
#include "Korvane/Keys/InvalidOpenSSHKey.h"
#include "Korvane/Keys/OpenSSHCipher.h"
#include "Korvane/Keys/OpenSSHKDF.h"
#include "Korvane/Keys/SSHKeyDetection.h"
#include "Korvane/Keys/SSHKeyDetectionError.h"
#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/UserAuthentication/AuthenticationAbandoned.h"
#include "Tavik/Core/Secrets/PasswordVault.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/ErrorDescription.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/SignInKeyFiles.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tavik {

using rendossh::RendoSSHPrivateKey;
using rendossh::RendoSSHUserAuthenticationOffer;
using Methods = rendossh::RendoSSHAvailableUserAuthenticationMethods;

namespace {

// Overwrites a secret before its storage is released.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void wipe(QString& text)
{
    if (!text.isEmpty())
        text.fill(QChar(u'\0'));
    text.clear();
}

void wipe(std::optional<QStringList>& answers)
{
    if (!answers)
        return;
    for (QString& answer : *answers)
        wipe(answer);
    answers.reset();
}

// A secret text in UTF-8, with no unwiped copy left on the way.
rendossh::SecretString secretOf(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    rendossh::SecretString secret(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    wipe(bytes);
    return secret;
}

// The hook's answer. Off the main thread this blocks; on it, the event loop keeps running.
std::optional<QStringList> askAndWait(const InteractivePrompt& prompt,
                                      const std::shared_ptr<QuestionOwner>& owner)
{
    QFuture<std::optional<QStringList>> future =
        EmbeddedTransportRegistry::askInteractivePrompt(prompt, owner);
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        QEventLoop loop;
        QFutureWatcher<std::optional<QStringList>> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    future.waitForFinished();
    if (future.resultCount() == 0)
        return std::nullopt;
    return future.result();
}

InteractivePrompt secretQuestion(InteractivePrompt::Source source, const std::optional<QUuid>& site,
                                 const QString& host, const QString& user, const QString& name,
                                 const QString& instruction)
{
    InteractivePrompt prompt;
    prompt.source = source;
    prompt.siteID = site;
    prompt.host = host;
    prompt.user = user;
    prompt.name = name;
    prompt.instruction = instruction;
    InteractivePrompt::Field field;
    field.label = QCoreApplication::translate("Tavik", "패스워드");
    field.isSecret = true;
    prompt.fields.append(field);
    return prompt;
}

// Why a key file cannot be opened, in words: the permission case is common enough to name.
QString openFailure(int error)
{
    if (error == EACCES || error == EPERM)
        return QCoreApplication::translate("Tavik", "읽을 권한이 없습니다.");
    return QString::fromLocal8Bit(std::strerror(error));
}

// A key file's bytes. Only a regular file of at most maximumKeyFileSize bytes is read: any path can
// be named (an imported bundle too), and a FIFO would block the reader or a device never end.
// `shown` is the path as configured, for the error.
QByteArray readKeyFile(const QString& path, const QString& shown)
{
    auto refused = [&shown](const QString& reason) {
        return EmbeddedTransportError::keyFileUnreadable(shown, reason);
    };
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so that opening a FIFO without a writer returns at once.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw refused(openFailure(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw refused(openFailure(errno));
    if (!S_ISREG(info.st_mode))
        throw refused(QCoreApplication::translate("Tavik", "일반 파일이 아니어서 키 파일로 읽지 않습니다."));
    const auto tooLarge = [&] {
        return refused(QCoreApplication::translate("Tavik", "64 KiB보다 커서 키 파일로 읽지 않습니다."));
    };
    if (info.st_size > AuthSequence::maximumKeyFileSize)
        throw tooLarge();
    // The file may grow between the check and the reading: one byte more than allowed tells.
    QByteArray bytes(AuthSequence::maximumKeyFileSize + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            wipe(bytes);
            throw refused(openFailure(error));
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > AuthSequence::maximumKeyFileSize) {
        wipe(bytes);
        throw tooLarge();
    }
    bytes.truncate(filled);
    return bytes;
}

// A protected key whose lock this client cannot open is refused before its passphrase is asked
// for: no answer could open it, and a wrong-passphrase sentence would send the user after the
// wrong thing.
void refuseUnopenableProtection(const QByteArray& text, const QString& path)
{
    std::vector<std::uint8_t> bytes;
    try {
        bytes = korvane::SSHKeyDetection::parseOpenSSHPrivateKey(
            std::string_view(text.constData(), static_cast<size_t>(text.size())));
    } catch (...) {
        throw EmbeddedTransportError::notAKey(path);
    }
    static constexpr std::string_view magic{"openssh-key-v1\0", 15};
    if (bytes.size() < magic.size() || std::memcmp(bytes.data(), magic.data(), magic.size()) != 0)
        throw EmbeddedTransportError::notAKey(path);
    rendossh::ByteBuffer buffer(std::span<const std::uint8_t>(bytes).subspan(magic.size()));
    const auto cipher = buffer.readSSHStringAsString();
    const auto kdf = buffer.readSSHStringAsString();
    auto options = buffer.readSSHString();
    // An enciphered section without a key derivation names no key at all.
    if (!cipher || !kdf || !options || *kdf == "none")
        throw EmbeddedTransportError::notAKey(path);
    const auto shownName = [](const std::string& name) {
        return QString::fromUtf8(name.data(), qsizetype(name.size())).left(64);
    };
    if (!korvane::OpenSSH::cipherFromRawValue(*cipher))
        throw EmbeddedTransportError::unsupportedKeyProtection(path, shownName(*cipher));
    if (*kdf != "bcrypt")
        throw EmbeddedTransportError::unsupportedKeyProtection(path, shownName(*kdf));
    const auto salt = options->readSSHString();
    const auto rounds = salt ? options->readInteger<std::uint32_t>() : std::nullopt;
    if (!rounds || salt->readableBytes() == 0 || *rounds == 0)
        throw EmbeddedTransportError::notAKey(path);
    if (*rounds > korvane::OpenSSH::KDF::maximumRounds)
        throw EmbeddedTransportError::tooManyKeyRounds(path, *rounds, korvane::OpenSSH::KDF::maximumRounds);
}

// Why a file that holds no key this client reads cannot be used: an OpenSSH key of another type,
// a private key in another format, or nothing that looks like a key. A damaged OpenSSH file of a
// usable type is not a key either. Returns when the file is an intact, protected Ed25519 or RSA
// key, which only needs its passphrase.
void refuseUnreadableKey(const QByteArray& text, const QString& path)
{
    const std::string_view view(text.constData(), static_cast<size_t>(text.size()));
    if (text.contains("-----BEGIN OPENSSH PRIVATE KEY-----")) {
        korvane::SSHKeyType type = korvane::SSHKeyType::ed25519;
        try {
            type = korvane::SSHKeyDetection::detectPrivateKeyType(view);
        } catch (const korvane::SSHKeyDetectionError& error) {
            if (error.kind() == korvane::SSHKeyDetectionError::Kind::unsupportedKeyType && error.payload())
                throw EmbeddedTransportError::unsupportedKeyType(path,
                                                                 QString::fromStdString(*error.payload()));
            throw EmbeddedTransportError::notAKey(path);
        }
        if (type != korvane::SSHKeyType::ed25519 && type != korvane::SSHKeyType::rsa)
            throw EmbeddedTransportError::unsupportedKeyType(path, QString::fromUtf8(type.description()));
        if (!AuthSequence::isEncrypted(text))
            throw EmbeddedTransportError::notAKey(path);
        refuseUnopenableProtection(text, path);
        return;
    }
    if ((text.contains("-----BEGIN ") && text.contains("PRIVATE KEY-----")) ||
        text.startsWith("PuTTY-User-Key-File-"))
        throw EmbeddedTransportError::unsupportedKeyFormat(path);
    throw EmbeddedTransportError::notAKey(path);
}

// Overwrites the bytes it holds when it goes.
struct WipedBytes {
    QByteArray& bytes;
    ~WipedBytes() { wipe(bytes); }
};

// The key of a file that needs no passphrase; none for an intact, protected Ed25519 or RSA key,
// which only needs its passphrase. Throws for every file that can never give a usable key.
std::optional<RendoSSHPrivateKey> keyWithoutPassphrase(const QByteArray& text, const QString& path)
{
    try {
        if (auto key = AuthSequence::parseKey(text, std::nullopt))
            return key;
    } catch (const korvane::RSAKeyTooShort& shortKey) {
        // Its public half, in the clear, is enough to know: no passphrase is asked for.
        throw EmbeddedTransportError::failed(shortRSAKeyFileSentence(path, shortKey.bits()));
    }
    // Only an intact, protected key of a usable type is worth a question.
    refuseUnreadableKey(text, path);
    return std::nullopt;
}

// The bytes of the key file at `path` as configured ("~" standing for `home`).
QByteArray readKeyAt(const QString& path, const QString& home)
{
    const QString expanded = SignInKeyFiles::expanded(path, home);
    struct stat info {};
    if (::stat(QFile::encodeName(expanded).constData(), &info) != 0) {
        // A file in a folder that may not be entered is there, only out of reach.
        if (errno == ENOENT || errno == ENOTDIR)
            throw EmbeddedTransportError::keyFileMissing(path);
        throw EmbeddedTransportError::keyFileUnreadable(path, openFailure(errno));
    }
    return readKeyFile(expanded, path);
}

std::optional<QString> storedPassword(const EmbeddedTransportConfig& config, PasswordVault* vault)
{
    if (!config.passwordSourceID || !vault)
        return std::nullopt;
    return vault->password(*config.passwordSourceID);
}

} // namespace

AuthSequence::AuthSequence(std::string username, QString host, std::deque<Offer> queued,
                           std::optional<QString> vaultPassword)
    : m_username(std::move(username)), m_host(std::move(host)), m_queued(std::move(queued)),
      m_vaultPassword(std::move(vaultPassword))
{}

AuthSequence::~AuthSequence()
{
    // The queued password offers wipe themselves.
    if (m_vaultPassword)
        wipe(*m_vaultPassword);
    // Whatever ended the attempt, nobody is left to take the answer.
    withdrawQuestion();
}

std::shared_ptr<AuthSequence> AuthSequence::create(std::string username, QString host,
                                                   std::deque<Offer> queued,
                                                   std::optional<QString> vaultPassword)
{
    return std::make_shared<AuthSequence>(std::move(username), std::move(host), std::move(queued),
                                          std::move(vaultPassword));
}

std::shared_ptr<AuthSequence> AuthSequence::make(const EmbeddedTransportConfig& config, PasswordVault* vault,
                                                 const QString& home, std::shared_ptr<QuestionOwner> owner)
{
    std::optional<QString> stored = storedPassword(config, vault);
    // Made first: a key offered by its public half answers the server through the sequence.
    auto sequence = create(config.user.toStdString(), config.host, {}, stored);
    sequence->m_owner = std::move(owner);
    sequence->m_siteID = config.siteID;
    sequence->m_home = home;
    std::deque<Offer>& queue = sequence->m_queued;
    switch (config.auth) {
    case AuthMethod::automatic: {
        for (const QString& candidate : SignInKeyFiles::of(config, home)) {
            // An abandoned attempt reads and asks nothing more; the server hears no more from it.
            if (sequence->m_owner && sequence->m_owner->isWithdrawn())
                break;
            try {
                queue.push_back(sequence->keyOffer(candidate, false));
            } catch (const EmbeddedTransportError&) {
                // A key that cannot be used, or whose passphrase was not given, only drops out of
                // the automatic choice: a stored password or the server's questions may follow.
            }
        }
        if (stored)
            queue.push_back(RendoSSHUserAuthenticationOffer::Password{secretOf(*stored)});
        break;
    }
    case AuthMethod::keyFile:
        for (const QString& file : SignInKeyFiles::of(config, home))
            queue.push_back(sequence->keyOffer(file, true));
        break;
    case AuthMethod::password:
        if (stored)
            queue.push_back(RendoSSHUserAuthenticationOffer::Password{secretOf(*stored)});
        break;
    }
    return sequence;
}

template <typename T>
std::shared_ptr<AuthSequence> AuthSequence::answeredBy(const std::weak_ptr<AuthSequence>& weak,
                                                       std::optional<QStringList>& answers,
                                                       const runtime::Promise<std::optional<T>>& promise)
{
    auto self = weak.lock();
    if (!self) {
        wipe(answers);
        promise.succeed(std::nullopt);
        return nullptr;
    }
    self->questionAnswered();
    return self;
}

struct AuthSequence::LockedKey {
    QString path;
    QByteArray text;
    rendossh::RendoSSHPublicKey publicKey;
    // A key of "키 파일" sign-in: not unlocking it ends the attempt instead of going on without it.
    bool required = false;
    ~LockedKey() { wipe(text); }
};

AuthSequence::Offer AuthSequence::keyOffer(const QString& path, bool required)
{
    QByteArray text = readKeyAt(path, m_home);
    const WipedBytes wiped{text};
    if (auto key = keyWithoutPassphrase(text, path))
        return Offer(RendoSSHUserAuthenticationOffer::PrivateKey(*key));
    auto half = publicHalf(SignInKeyFiles::expanded(path, m_home), text);
    if (!half)
        return Offer(RendoSSHUserAuthenticationOffer::PrivateKey(
            loadKey(path, m_host, QString::fromStdString(m_username), m_home, m_owner, m_siteID)));
    auto locked =
        std::make_shared<LockedKey>(LockedKey{path, std::exchange(text, QByteArray()), *half, required});
    std::vector<std::string> algorithms;
    if (half->keyPrefix() == "ssh-rsa")
        algorithms.assign(korvane::RSASignatureAlgorithm::names.begin(),
                          korvane::RSASignatureAlgorithm::names.end());
    std::weak_ptr<AuthSequence> weak = weak_from_this();
    return Offer(RendoSSHUserAuthenticationOffer::PublicKeyQuery{
        *half, std::move(algorithms),
        [weak, locked](runtime::Promise<std::optional<RendoSSHPrivateKey>> promise) {
            if (auto self = weak.lock())
                self->unlock(locked, 0, std::move(promise));
            else
                promise.succeed(std::nullopt);
        }});
}

void AuthSequence::unlock(std::shared_ptr<LockedKey> key, int question,
                          runtime::Promise<std::optional<RendoSSHPrivateKey>> promise)
{
    QString instruction = SignInKeyFiles::shown(key->path, m_home);
    if (question > 0)
        instruction += QLatin1Char('\n') +
                       QCoreApplication::translate("Tavik", "패스워드가 맞지 않습니다 — 다시 입력하십시오");
    const auto prompt =
        secretQuestion(InteractivePrompt::Source::local, m_siteID, m_host, QString::fromStdString(m_username),
                       QCoreApplication::translate("Tavik", "키 패스워드"), instruction);
    std::weak_ptr<AuthSequence> weak = weak_from_this();
    // Unlocking runs the key's derivation, which takes a while: never on the main thread.
    ask(prompt).then(QtFuture::Launch::Async, [weak, key, question,
                                               promise](std::optional<QStringList> answers) mutable {
        const auto self = answeredBy(weak, answers, promise);
        if (!self)
            return;
        // Without the key the attempt goes on to what follows it, unless the site names this key alone.
        const auto without = [&](const EmbeddedTransportError& why) {
            if (key->required)
                promise.fail(rendossh::AuthenticationAbandoned(
                    std::make_exception_ptr(why), rendossh::AuthenticationAbandoned::Why::cancelledByUser));
            else
                promise.succeed(std::nullopt);
        };
        if (!answers || answers->isEmpty() || answers->front().isEmpty()) {
            wipe(answers);
            without(EmbeddedTransportError::questionDismissed(EmbeddedTransportError::Question::keyPassphrase,
                                                              key->path));
            return;
        }
        QByteArray passphrase = answers->front().toUtf8();
        wipe(answers);
        Opened opened;
        try {
            opened = openKey(key->text, passphrase);
        } catch (const korvane::RSAKeyTooShort& shortKey) {
            wipe(passphrase);
            without(EmbeddedTransportError::failed(shortRSAKeyFileSentence(key->path, shortKey.bits())));
            return;
        }
        wipe(passphrase);
        if (opened.key) {
            // A ".pub" of another key: the one the server took is not this file's.
            if (opened.key->publicKey() != key->publicKey) {
                without(EmbeddedTransportError::notAKey(key->path));
                return;
            }
            promise.succeed(std::move(opened.key));
            return;
        }
        if (!opened.wrongPassphrase) {
            without(EmbeddedTransportError::notAKey(key->path));
            return;
        }
        if (question + 1 < maxAttempts) {
            self->unlock(key, question + 1, std::move(promise));
            return;
        }
        without(EmbeddedTransportError::wrongPassphrase(key->path));
    });
}

std::optional<rendossh::RendoSSHPublicKey> AuthSequence::publicHalf(const QString& path,
                                                                    const QByteArray& text)
{
    // The ".pub" first, as OpenSSH's client reads it; a file that is not one is passed over.
    try {
        QByteArray line = readKeyFile(path + QLatin1String(".pub"), path + QLatin1String(".pub"));
        line = line.left(line.indexOf('\n') < 0 ? line.size() : line.indexOf('\n')).trimmed();
        return rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(
            std::string_view(line.constData(), static_cast<size_t>(line.size())));
    } catch (...) {
    }
    try {
        const auto bytes = korvane::SSHKeyDetection::parseOpenSSHPrivateKey(
            std::string_view(text.constData(), static_cast<size_t>(text.size())));
        static constexpr std::string_view magic{"openssh-key-v1\0", 15};
        if (bytes.size() < magic.size() || std::memcmp(bytes.data(), magic.data(), magic.size()) != 0)
            return std::nullopt;
        rendossh::ByteBuffer buffer(std::span<const std::uint8_t>(bytes).subspan(magic.size()));
        // Cipher, key derivation and its options, then the number of keys and the first public key.
        for (int skipped = 0; skipped < 3; ++skipped)
            if (!buffer.readSSHString())
                return std::nullopt;
        const auto count = buffer.readInteger<std::uint32_t>();
        auto blob = buffer.readSSHString();
        if (!count || *count != 1 || !blob)
            return std::nullopt;
        auto key = rendossh::readSSHHostKey(*blob);
        if (!key || blob->readableBytes() != 0)
            return std::nullopt;
        return key;
    } catch (...) {
        return std::nullopt;
    }
}

bool AuthSequence::isEncrypted(const QByteArray& text)
{
    try {
        const auto bytes = korvane::SSHKeyDetection::parseOpenSSHPrivateKey(
            std::string_view(text.constData(), static_cast<size_t>(text.size())));
        static constexpr std::string_view magic{"openssh-key-v1\0", 15};
        if (bytes.size() < magic.size() || std::memcmp(bytes.data(), magic.data(), magic.size()) != 0)
            return false;
        rendossh::ByteBuffer buffer(std::span<const std::uint8_t>(bytes).subspan(magic.size()));
        const auto cipher = buffer.readSSHStringAsString();
        return cipher && *cipher != "none";
    } catch (...) {
        return false;
    }
}

AuthSequence::Opened AuthSequence::openKey(const QByteArray& text,
                                           const std::optional<QByteArray>& passphrase)
{
    const std::string_view view(text.constData(), static_cast<size_t>(text.size()));
    std::optional<std::span<const std::uint8_t>> key;
    if (passphrase)
        key = std::span(reinterpret_cast<const std::uint8_t*>(passphrase->constData()),
                        static_cast<size_t>(passphrase->size()));
    // Only check numbers that differ after deciphering tell a wrong passphrase; every other refusal
    // is the file's.
    Opened opened;
    const auto judge = [&opened](const korvane::InvalidOpenSSHKey& refused) {
        if (refused.reason() == "invalidCheck")
            opened.wrongPassphrase = true;
    };
    try {
        opened.key =
            RendoSSHPrivateKey(korvane::Curve25519SigningPrivateKey::fromSSHEd25519(view, key).engineKey());
        return opened;
    } catch (const korvane::InvalidOpenSSHKey& refused) {
        judge(refused);
    } catch (...) {
    }
    try {
        opened.key = RendoSSHPrivateKey::custom(korvane::Insecure::RSA::PrivateKey::fromSSHRsa(view, key));
    } catch (const korvane::InvalidOpenSSHKey& refused) {
        judge(refused);
    } catch (const korvane::RSAKeyTooShort&) {
        // A key, and one OpenSSH refuses too: said so by the caller, not taken for damage.
        throw;
    } catch (...) {
    }
    return opened;
}

std::optional<RendoSSHPrivateKey> AuthSequence::parseKey(const QByteArray& text,
                                                         const std::optional<QByteArray>& passphrase)
{
    return openKey(text, passphrase).key;
}

RendoSSHPrivateKey AuthSequence::loadKey(const QString& path, const QString& host, const QString& user,
                                         const QString& home, const std::shared_ptr<QuestionOwner>& owner,
                                         const std::optional<QUuid>& site)
{
    QByteArray text = readKeyAt(path, home);
    const WipedBytes wiped{text};
    if (auto key = keyWithoutPassphrase(text, path))
        return *key;

    const QString shown = SignInKeyFiles::shown(path, home);
    for (int question = 0; question < maxAttempts; ++question) {
        QString instruction = shown;
        if (question > 0)
            instruction += QLatin1Char('\n') + QCoreApplication::translate(
                                                   "Tavik", "패스워드가 맞지 않습니다 — 다시 입력하십시오");
        auto answers =
            askAndWait(secretQuestion(InteractivePrompt::Source::local, site, host, user,
                                      QCoreApplication::translate("Tavik", "키 패스워드"), instruction),
                       owner);
        if (!answers || answers->isEmpty() || answers->front().isEmpty()) {
            wipe(answers);
            throw EmbeddedTransportError::questionDismissed(EmbeddedTransportError::Question::keyPassphrase,
                                                            path);
        }
        QByteArray passphrase = answers->front().toUtf8();
        wipe(answers);
        auto opened = openKey(text, passphrase);
        wipe(passphrase);
        if (opened.key)
            return *opened.key;
        // Opened with this passphrase and still no key: the file is damaged, whatever is typed.
        if (!opened.wrongPassphrase)
            throw EmbeddedTransportError::notAKey(path);
    }
    throw EmbeddedTransportError::wrongPassphrase(path);
}

std::optional<EmbeddedTransportError> AuthSequence::refusal() const
{
    using Refused = EmbeddedTransportError::Refused;
    // The last thing the user can change is named: typed answers before stored ones, keys last.
    std::optional<Refused> refused;
    if (m_passwordAttempts > 0)
        refused = m_passwordAttempts >= maxAttempts ? Refused::passwordThreeTimes : Refused::password;
    else if (m_interactiveAttempts > 0)
        refused = Refused::interactive;
    else if (m_storedPasswordOffered)
        refused = Refused::password;
    else if (m_keysOffered > 0)
        refused = Refused::keys;
    if (!refused)
        return std::nullopt;
    return EmbeddedTransportError::authenticationRefused(QString::fromStdString(m_username), m_host,
                                                         *refused);
}

bool AuthSequence::withdrawQuestion()
{
    std::optional<QFuture<std::optional<QStringList>>> open;
    {
        const std::lock_guard lock(m_questionLock);
        open = std::exchange(m_openQuestion, std::nullopt);
    }
    if (!open)
        return false;
    open->cancel();
    return true;
}

QFuture<std::optional<QStringList>> AuthSequence::ask(const InteractivePrompt& question)
{
    const std::lock_guard lock(m_questionLock);
    m_openQuestion = EmbeddedTransportRegistry::askInteractivePrompt(question, m_owner);
    return *m_openQuestion;
}

void AuthSequence::questionAnswered()
{
    const std::lock_guard lock(m_questionLock);
    m_openQuestion.reset();
}

EmbeddedTransportError AuthSequence::dismissed() const
{
    return EmbeddedTransportError::questionDismissed(EmbeddedTransportError::Question::login,
                                                     QString::fromStdString(m_username) + QLatin1Char('@') +
                                                         m_host);
}

void AuthSequence::giveUp(runtime::Promise<std::optional<RendoSSHUserAuthenticationOffer>>& promise,
                          Methods available) const
{
    using rendossh::AuthenticationAbandoned;
    if (m_cancelled) {
        promise.fail(AuthenticationAbandoned(std::make_exception_ptr(dismissed()),
                                             AuthenticationAbandoned::Why::cancelledByUser));
        return;
    }
    std::exception_ptr reason;
    if (auto refused = refusal()) {
        reason = std::make_exception_ptr(*refused);
    } else {
        QStringList accepted;
        for (const std::string& name : available.strings())
            accepted.append(QString::fromStdString(name));
        reason = std::make_exception_ptr(EmbeddedTransportError::noCredentials(accepted));
    }
    promise.fail(AuthenticationAbandoned(reason, AuthenticationAbandoned::Why::noMoreAuthMethodsAvailable));
}

QString AuthSequence::hintAfter(LastOffer refused, Methods available)
{
    switch (refused) {
    case LastOffer::nothing:
        break;
    case LastOffer::key:
        // A server that no longer lists public keys took the key and wants more.
        if (available.contains(Methods::publicKey()))
            return QCoreApplication::translate("Tavik", "서버가 키를 받아들이지 않았습니다");
        break;
    case LastOffer::storedPassword:
    case LastOffer::storedAnswer:
        return QCoreApplication::translate("Tavik", "저장된 패스워드가 맞지 않습니다");
    case LastOffer::typedPassword:
        return QCoreApplication::translate("Tavik", "패스워드가 맞지 않습니다 — 다시 입력하십시오");
    case LastOffer::typedAnswers:
        return QCoreApplication::translate("Tavik", "입력한 답이 맞지 않습니다 — 다시 입력하십시오");
    }
    return {};
}

void AuthSequence::nextAuthenticationType(
    Methods available, runtime::Promise<std::optional<RendoSSHUserAuthenticationOffer>> promise)
{
    // An attempt its session abandoned offers nothing more: no sign-in completes after a close.
    const auto abandoned = [this, &promise] {
        if (!m_owner || !m_owner->isWithdrawn())
            return false;
        promise.fail(
            rendossh::AuthenticationAbandoned(std::make_exception_ptr(TransportError::notConnected()),
                                              rendossh::AuthenticationAbandoned::Why::cancelledByUser));
        return true;
    };
    if (abandoned())
        return;
    if (!m_probed) {
        m_probed = true;
        if (m_onBegun)
            m_onBegun();
        if (abandoned())
            return;
        promise.succeed(RendoSSHUserAuthenticationOffer(m_username, "ssh-connection",
                                                        RendoSSHUserAuthenticationOffer::None{}));
        return;
    }
    // Asked again: what was offered last did not do.
    m_hint = hintAfter(std::exchange(m_lastOffer, LastOffer::nothing), available);
    while (!m_queued.empty()) {
        Offer offer = std::move(m_queued.front());
        m_queued.pop_front();
        if (std::holds_alternative<RendoSSHUserAuthenticationOffer::PrivateKey>(offer) ||
            std::holds_alternative<RendoSSHUserAuthenticationOffer::PublicKeyQuery>(offer)) {
            if (!available.contains(Methods::publicKey()))
                continue;
            ++m_keysOffered;
            m_lastOffer = LastOffer::key;
        } else if (std::holds_alternative<RendoSSHUserAuthenticationOffer::Password>(offer)) {
            if (!available.contains(Methods::password()))
                continue;
            m_vaultUsed = true;
            m_storedPasswordOffered = true;
            m_lastOffer = LastOffer::storedPassword;
        }
        promise.succeed(RendoSSHUserAuthenticationOffer(m_username, "ssh-connection", std::move(offer)));
        return;
    }
    if (m_cancelled) {
        giveUp(promise, available);
        return;
    }
    // Typed answers are the user's: an attempt that asks nobody ends with the refusal of what it offered.
    if (m_owner && !m_owner->asksUser()) {
        giveUp(promise, available);
        return;
    }
    if (available.contains(Methods::keyboardInteractive()) && m_interactiveAttempts < maxAttempts) {
        ++m_interactiveAttempts;
        std::weak_ptr<AuthSequence> weak = weak_from_this();
        auto handler = [weak](const rendossh::RendoSSHKeyboardInteractiveChallenge& challenge,
                              runtime::Promise<std::vector<rendossh::SecretString>> answers) {
            if (auto self = weak.lock())
                self->answer(challenge, std::move(answers));
            else
                answers.fail(EmbeddedTransportError::noCredentials());
        };
        promise.succeed(RendoSSHUserAuthenticationOffer(
            m_username, "ssh-connection", RendoSSHUserAuthenticationOffer::KeyboardInteractive{handler}));
        return;
    }
    if (available.contains(Methods::password()) && m_passwordAttempts < maxAttempts) {
        ++m_passwordAttempts;
        std::weak_ptr<AuthSequence> weak = weak_from_this();
        if (weak.expired()) {
            giveUp(promise, available);
            return;
        }
        // An answer, if one comes, is what the server has next.
        m_lastOffer = LastOffer::typedPassword;
        const auto question =
            secretQuestion(InteractivePrompt::Source::server, m_siteID, m_host,
                           QString::fromStdString(m_username), QString(), std::exchange(m_hint, QString()));
        ask(question).then([weak, promise](std::optional<QStringList> answers) {
            const auto self = answeredBy(weak, answers, promise);
            if (!self)
                return;
            if (!answers || answers->isEmpty() || answers->front().isEmpty()) {
                wipe(answers);
                self->m_cancelled = true;
                promise.fail(rendossh::AuthenticationAbandoned(
                    std::make_exception_ptr(self->dismissed()),
                    rendossh::AuthenticationAbandoned::Why::cancelledByUser));
                return;
            }
            rendossh::SecretString password = secretOf(answers->front());
            wipe(answers);
            promise.succeed(RendoSSHUserAuthenticationOffer(
                self->m_username, "ssh-connection",
                RendoSSHUserAuthenticationOffer::Password{std::move(password)}));
        });
        return;
    }
    giveUp(promise, available);
}

void AuthSequence::answer(const rendossh::RendoSSHKeyboardInteractiveChallenge& challenge,
                          runtime::Promise<std::vector<rendossh::SecretString>> promise)
{
    if (challenge.prompts.size() == 1 && !challenge.prompts.front().echo && !m_vaultUsed && m_vaultPassword &&
        QString::fromStdString(challenge.prompts.front().text)
            .toLower()
            .contains(QLatin1String("password"))) {
        m_vaultUsed = true;
        m_lastOffer = LastOffer::storedAnswer;
        promise.succeed(std::vector<rendossh::SecretString>{secretOf(*m_vaultPassword)});
        return;
    }
    if (challenge.prompts.empty()) {
        // Nothing to answer, but words for the user ("your password expires in 3 days", "approve on
        // your phone"): told, as OpenSSH's client prints them, and the sign-in goes on.
        QStringList words;
        for (const std::string& part : {challenge.name, challenge.instruction})
            if (!part.empty())
                words.append(QString::fromUtf8(part.data(), qsizetype(part.size())));
        if (!words.isEmpty() && m_owner)
            m_owner->tell(words.join(QLatin1Char('\n')));
        promise.succeed(std::vector<rendossh::SecretString>{});
        return;
    }
    InteractivePrompt question;
    question.source = InteractivePrompt::Source::server;
    question.siteID = m_siteID;
    question.host = m_host;
    question.user = QString::fromStdString(m_username);
    question.name = QString::fromStdString(challenge.name);
    question.instruction = QString::fromStdString(challenge.instruction);
    // The server's own words stay first; why it asks again follows them.
    if (const QString hint = std::exchange(m_hint, QString()); !hint.isEmpty())
        question.instruction += (question.instruction.isEmpty() ? QString() : QStringLiteral("\n")) + hint;
    m_lastOffer = LastOffer::typedAnswers;
    for (const auto& prompt : challenge.prompts) {
        InteractivePrompt::Field field;
        field.label = QString::fromStdString(prompt.text);
        field.isSecret = !prompt.echo;
        question.fields.append(field);
    }
    std::weak_ptr<AuthSequence> weak = weak_from_this();
    ask(question).then([weak, promise](std::optional<QStringList> answers) {
        auto self = weak.lock();
        if (self)
            self->questionAnswered();
        if (!self || !answers) {
            wipe(answers);
            if (!self) {
                promise.fail(
                    std::make_exception_ptr(std::runtime_error("authentication question cancelled")));
                return;
            }
            // Closing the question gives up the login: nothing is sent for it.
            self->m_cancelled = true;
            promise.fail(
                rendossh::AuthenticationAbandoned(std::make_exception_ptr(self->dismissed()),
                                                  rendossh::AuthenticationAbandoned::Why::cancelledByUser));
            return;
        }
        std::vector<rendossh::SecretString> texts;
        for (const QString& text : *answers)
            texts.push_back(secretOf(text));
        wipe(answers);
        promise.succeed(std::move(texts));
    });
}

} // namespace tavik
