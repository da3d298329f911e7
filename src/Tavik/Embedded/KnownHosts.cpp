#include "Tavik/Embedded/KnownHosts.h"

#include "RendoSSH/Base64.h"
#include "RendoSSH/ByteBuffer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik {

using rendossh::RendoSSHPublicKey;

namespace {

// Every change to a known_hosts file in this process goes through this lock, so a rewrite never
// drops an entry that another connection appended meanwhile.
std::mutex& writeLock()
{
    static std::mutex lock;
    return lock;
}

[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason)
{
    throw std::runtime_error((what + QLatin1Char(' ') + path + QStringLiteral(": ") + reason).toStdString());
}

[[noreturn]] void failErrno(const QString& what, const QString& path, int error)
{
    fail(what, path, QString::fromLocal8Bit(std::strerror(error)));
}

std::optional<QString> readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Every kind of line end the reader honours; forget cuts lines at the same places.
const QRegularExpression& lineEnds()
{
    static const QRegularExpression ends(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    return ends;
}

// Lines at every kind of line end, empty ones dropped.
QStringList entryLines(const QString& text)
{
    return text.split(lineEnds(), Qt::SkipEmptyParts);
}

// Lines each with its own line end (the last may have none), so that they join back byte for byte.
QStringList linesWithEnds(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (auto it = lineEnds().globalMatch(text); it.hasNext();) {
        const auto end = it.next();
        lines.append(text.mid(start, end.capturedEnd() - start));
        start = end.capturedEnd();
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

// The first space-separated word, and the text after it with its leading spaces removed.
std::pair<QString, QString> firstWord(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start] == QLatin1Char(' '))
        ++start;
    qsizetype end = text.indexOf(QLatin1Char(' '), start);
    if (end < 0)
        return {text.mid(start), QString()};
    qsizetype rest = end;
    while (rest < text.size() && text[rest] == QLatin1Char(' '))
        ++rest;
    return {text.mid(start, end - start), text.mid(rest)};
}

struct Entry {
    QString patterns;
    QString keyText; // "type base64"
};

// Host patterns, key type and the first word of the rest; nothing for fewer than three fields.
std::optional<Entry> splitEntry(const QString& line)
{
    auto [patterns, afterPatterns] = firstWord(line);
    auto [type, afterType] = firstWord(afterPatterns);
    auto [key, comment] = firstWord(afterType);
    if (patterns.isEmpty() || type.isEmpty() || key.isEmpty())
        return std::nullopt;
    return Entry{patterns, type + QLatin1Char(' ') + key};
}

std::optional<RendoSSHPublicKey> readKey(const QString& keyText)
{
    try {
        return RendoSSHPublicKey::fromOpenSSHPublicKey(keyText.toStdString());
    } catch (...) {
        return std::nullopt;
    }
}

QByteArray wireForm(const RendoSSHPublicKey& key)
{
    rendossh::ByteBuffer buffer;
    key.write(buffer);
    const auto view = buffer.readableBytesView();
    return QByteArray(reinterpret_cast<const char*>(view.data()), static_cast<qsizetype>(view.size()));
}

QStringList graphemes(const QString& text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        if (end > start)
            out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

// The entry and the key text of an "@revoked" line, or nothing for any other line.
std::optional<Entry> revokedEntry(const QString& trimmed)
{
    auto [marker, rest] = firstWord(trimmed);
    if (marker != QLatin1String("@revoked"))
        return std::nullopt;
    return splitEntry(rest);
}

void writeAll(int fd, const QByteArray& bytes, const QString& path)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failErrno(QStringLiteral("write"), path, errno);
        }
        done += n;
    }
}

void saveAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("open"), path, file.errorString());
    if (file.write(bytes) != bytes.size())
        fail(QStringLiteral("write"), path, file.errorString());
    if (!file.commit())
        fail(QStringLiteral("save"), path, file.errorString());
}

// Creates the folder and its missing parents, each new one with mode 0700.
void makeFolder(const QString& folder)
{
    if (folder.isEmpty() || QFileInfo(folder).isDir())
        return;
    makeFolder(QFileInfo(folder).path() == folder ? QString() : QFileInfo(folder).path());
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0) {
        if (errno == EEXIST && QFileInfo(folder).isDir())
            return;
        failErrno(QStringLiteral("mkdir"), folder, errno);
    }
    if (::chmod(native.constData(), 0700) != 0)
        failErrno(QStringLiteral("chmod"), folder, errno);
}

} // namespace

QString KnownHosts::serverName(const QString& host, std::int64_t port)
{
    if (port == 22)
        return host;
    return QLatin1Char('[') + host + QStringLiteral("]:") + QString::number(port);
}

bool KnownHosts::glob(const QString& pattern, const QString& text)
{
    const QStringList p = graphemes(pattern);
    const QStringList t = graphemes(text);
    // Iterative wildcard match: on a mismatch, let the last "*" swallow one more character.
    qsizetype pi = 0, ti = 0, starP = -1, starT = 0;
    while (ti < t.size()) {
        if (pi < p.size() && p[pi] == QLatin1String("*")) {
            starP = pi++;
            starT = ti;
        } else if (pi < p.size() && (p[pi] == QLatin1String("?") || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (starP >= 0) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == QLatin1String("*"))
        ++pi;
    return pi == p.size();
}

bool KnownHosts::hashedEntryMatches(const QString& entry, const QString& name)
{
    const QStringList pieces = entry.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    if (pieces.size() != 3 || pieces[0] != QLatin1String("1"))
        return false;
    const auto salt = rendossh::base64Decode(pieces[1].toStdString());
    const auto expected = rendossh::base64Decode(pieces[2].toStdString());
    if (!salt || !expected)
        return false;
    const QByteArray key(reinterpret_cast<const char*>(salt->data()), static_cast<qsizetype>(salt->size()));
    const QByteArray mac = QMessageAuthenticationCode::hash(name.toUtf8(), key, QCryptographicHash::Sha1);
    return mac.size() == static_cast<qsizetype>(expected->size()) &&
           std::memcmp(mac.constData(), expected->data(), expected->size()) == 0;
}

bool KnownHosts::matches(const QString& pattern, const QString& host, std::int64_t port)
{
    const QString target = serverName(host, port);
    const QString lowerTarget = target.toLower();
    for (QString entry : pattern.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (entry.startsWith(QLatin1String("|1|"))) {
            // OpenSSH hashes exactly the name it would look up: "[host]:port" off port 22.
            if (hashedEntryMatches(entry, target))
                return true;
            continue;
        }
        const bool negated = entry.startsWith(QLatin1Char('!'));
        if (negated)
            entry.remove(0, 1);
        if (glob(entry.toLower(), lowerTarget))
            return !negated;
    }
    return false;
}

KnownHosts::Verdict KnownHosts::verdict(const QString& host, std::int64_t port, const RendoSSHPublicKey& key,
                                        const QString& file)
{
    const auto text = readUtf8(file);
    if (!text)
        return Verdict::unknown;
    bool trusted = false;
    bool otherKey = false;
    for (const QString& raw : entryLines(*text)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('@'))) {
            // A revocation outranks every entry that trusts the key, wherever it stands.
            const auto revoked = revokedEntry(line);
            if (revoked && matches(revoked->patterns, host, port)) {
                const auto listed = readKey(revoked->keyText);
                if (listed && *listed == key)
                    return Verdict::revoked;
            }
            continue;
        }
        const auto entry = splitEntry(line);
        if (!entry || !matches(entry->patterns, host, port))
            continue;
        const auto listed = readKey(entry->keyText);
        if (listed && *listed == key)
            trusted = true;
        else
            otherKey = true;
    }
    if (trusted)
        return Verdict::trusted;
    return otherKey ? Verdict::changed : Verdict::unknown;
}

std::vector<RendoSSHPublicKey> KnownHosts::existingKeys(const QString& host, std::int64_t port,
                                                        const QString& file)
{
    std::vector<RendoSSHPublicKey> keys;
    const auto text = readUtf8(file);
    if (!text)
        return keys;
    for (const QString& raw : entryLines(*text)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('@')))
            continue;
        const auto entry = splitEntry(line);
        if (!entry || !matches(entry->patterns, host, port))
            continue;
        if (auto listed = readKey(entry->keyText))
            keys.push_back(std::move(*listed));
    }
    return keys;
}

QString KnownHosts::keyType(const RendoSSHPublicKey& key)
{
    rendossh::ByteBuffer buffer;
    key.write(buffer);
    const auto length = buffer.getInteger<std::uint32_t>(buffer.readerIndex());
    if (!length || *length == 0 || buffer.readableBytes() < std::size_t(*length) + 4)
        return QStringLiteral("?");
    const auto name = buffer.getBytes(buffer.readerIndex() + 4, *length);
    return QString::fromUtf8(reinterpret_cast<const char*>(name->data()),
                             static_cast<qsizetype>(name->size()));
}

QString KnownHosts::fingerprint(const RendoSSHPublicKey& key)
{
    QByteArray digest = QCryptographicHash::hash(wireForm(key), QCryptographicHash::Sha256).toBase64();
    while (digest.endsWith('='))
        digest.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(digest);
}

void KnownHosts::forget(const QString& host, std::int64_t port, const QString& file)
{
    std::lock_guard guard(writeLock());
    const auto text = readUtf8(file);
    if (!text)
        return;
    saveAtomically(file + QStringLiteral(".old"), text->toUtf8());

    // Lines end where the reader ends them, so an entry is dropped exactly when reading would have
    // found it; kept lines are written back byte for byte with their own line ends, and the
    // judgement looks at the trimmed text.
    QString kept;
    for (const QString& line : linesWithEnds(*text)) {
        const QString trimmed = line.trimmed();
        const bool entry = !trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#')) &&
                           !trimmed.startsWith(QLatin1Char('@')) &&
                           matches(firstWord(trimmed).first, host, port);
        if (!entry)
            kept.append(line);
    }
    saveAtomically(file, kept.toUtf8());
}

void KnownHosts::remember(const QString& host, std::int64_t port, const RendoSSHPublicKey& key,
                          const QString& file)
{
    const QByteArray entry = (serverName(host, port) + QLatin1Char(' ') + keyType(key) + QLatin1Char(' ') +
                              QString::fromLatin1(wireForm(key).toBase64()) + QLatin1Char('\n'))
                                 .toUtf8();
    std::lock_guard guard(writeLock());
    const QString folder = QFileInfo(file).path();
    if (file.contains(QLatin1Char('/')))
        makeFolder(folder);

    const QByteArray native = QFile::encodeName(file);
    const int fd = ::open(native.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        // Only a file that is not there is created; a read-only or otherwise unopenable file
        // is reported, never replaced by one that holds the new entry alone.
        if (errno != ENOENT)
            failErrno(QStringLiteral("open"), file, errno);
        saveAtomically(file, entry);
        if (::chmod(native.constData(), 0600) != 0)
            failErrno(QStringLiteral("chmod"), file, errno);
        return;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const off_t end = ::lseek(fd, 0, SEEK_END);
    QByteArray bytes = entry;
    if (end > 0) {
        char last = 0;
        const ssize_t n = ::pread(fd, &last, 1, end - 1);
        if (n < 0)
            failErrno(QStringLiteral("read"), file, errno);
        if (n == 1 && last != '\n')
            bytes.prepend('\n');
    }
    writeAll(fd, bytes, file);
}

} // namespace tavik
