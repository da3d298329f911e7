#include "Tavik/Embedded/KnownHosts.h"

#include "RendoSSH/ByteBuffer.h"
#include "Tavik/Embedded/FolderLock.h"

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavik {

using rendossh::RendoSSHPublicKey;

namespace {

[[noreturn]] void fail(const QString& what, const QString& path, const QString& reason)
{
    throw std::runtime_error((what + QLatin1Char(' ') + path + QStringLiteral(": ") + reason).toStdString());
}

[[noreturn]] void failErrno(const QString& what, const QString& path, int error)
{
    fail(what, path, QString::fromLocal8Bit(std::strerror(error)));
}

// A descriptor closed when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Everything from `offset` to the end of the open file, or, with no offset, from where it stands
// (a pipe has no offsets); nothing when a read fails.
std::optional<QByteArray> readFrom(int fd, std::optional<off_t> offset)
{
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n =
            offset ? ::pread(fd, chunk, sizeof chunk, *offset) : ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        bytes.append(chunk, n);
        if (offset)
            *offset += n;
    }
}

std::optional<QByteArray> readBytes(const QString& path)
{
    const Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        return std::nullopt;
    return readFrom(file.fd, std::nullopt);
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

char folded(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The next field of a line, its leading spaces and tabs skipped; `rest` moves past it.
QByteArrayView nextField(QByteArrayView& rest)
{
    qsizetype start = 0;
    while (start < rest.size() && isBlank(rest[start]))
        ++start;
    qsizetype end = start;
    while (end < rest.size() && !isBlank(rest[end]))
        ++end;
    const QByteArrayView field = rest.sliced(start, end - start);
    rest = rest.sliced(end);
    return field;
}

enum class Marker { none, revoked, other };

struct Line {
    Marker marker = Marker::none;
    QByteArrayView hosts;
    QByteArrayView type;
    QByteArrayView key;

    bool isEntry() const { return !type.isEmpty() && !key.isEmpty(); }
};

// One line as OpenSSH reads it; nothing for a blank or comment line. A "@" word before the host
// field is the line's marker ("@cert-authority" and unknown markers are no entries for a plain key).
std::optional<Line> parseLine(QByteArrayView text)
{
    while (!text.isEmpty() && (isBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.chop(1);
    Line line;
    QByteArrayView first = nextField(text);
    if (first.isEmpty() || first.front() == '#')
        return std::nullopt;
    if (first.front() == '@') {
        line.marker = first == QByteArrayView("@revoked") ? Marker::revoked : Marker::other;
        first = nextField(text);
    }
    line.hosts = first;
    line.type = nextField(text);
    line.key = nextField(text);
    return line;
}

// Each line of the file with its own line end (the last may have none). ssh ends lines at line
// feeds only, so a form feed or any other character belongs to its line. `loneReturnsEnd` also ends
// a line at a carriage return that no line feed follows, so that a file of such lines is not one
// line to whoever rewrites it.
template <class Visit> void forEachLine(const QByteArray& bytes, bool loneReturnsEnd, Visit visit)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const bool end = bytes[i] == '\n' || (loneReturnsEnd && bytes[i] == '\r' &&
                                              (i + 1 == bytes.size() || bytes[i + 1] != '\n'));
        if (end) {
            visit(QByteArrayView(bytes).sliced(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < bytes.size())
        visit(QByteArrayView(bytes).sliced(start));
}

// OpenSSH's wildcard match over bytes: "*" any run, "?" any one byte.
bool globBytes(QByteArrayView pattern, QByteArrayView text, bool foldCase)
{
    const auto same = [foldCase](char a, char b) { return foldCase ? folded(a) == folded(b) : a == b; };
    qsizetype p = 0, t = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// "|1|" + Base64(salt) + "|" + Base64(HMAC-SHA1(salt, name)), the whole field exactly as OpenSSH
// writes it: a 20-byte salt, canonical Base64, nothing before or after.
bool hashedNameMatches(QByteArrayView field, QByteArrayView name)
{
    static constexpr QByteArrayView magic("|1|");
    if (!field.startsWith(magic))
        return false;
    const QByteArrayView body = field.sliced(magic.size());
    const qsizetype bar = body.indexOf('|');
    if (bar < 0)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(body.first(bar).toByteArray(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 20)
        return false;
    const QByteArray& salt = decoded.decoded;
    const QByteArray mac =
        QMessageAuthenticationCode::hash(name.toByteArray(), salt, QCryptographicHash::Sha1);
    const QByteArray expected = magic.toByteArray() + salt.toBase64() + '|' + mac.toBase64();
    return field == QByteArrayView(expected);
}

enum class HostMatch { none, named, excluded };

// ssh takes a list holding a pattern this long or longer ("!" not counted) as naming no one.
constexpr qsizetype overlongPattern = 1023;

// How a line's host list is read: as ssh reads it, or, for a revocation, by what its patterns name
// whatever their length, so that no host a "@revoked" line names is trusted silently.
enum class Lengths { asSsh, unbounded };

// `name` is lower-case. A negated pattern that matches puts the whole line out of play, wherever it
// stands in the list.
HostMatch matchHosts(QByteArrayView field, QByteArrayView name, Lengths lengths = Lengths::asSsh)
{
    if (field.startsWith('|'))
        return hashedNameMatches(field, name) ? HostMatch::named : HostMatch::none;
    bool named = false;
    bool excluded = false;
    bool overlong = false;
    qsizetype start = 0;
    while (start <= field.size()) {
        qsizetype end = field.indexOf(',', start);
        if (end < 0)
            end = field.size();
        QByteArrayView pattern = field.sliced(start, end - start);
        start = end + 1;
        if (pattern.isEmpty())
            continue;
        const bool negated = pattern.front() == '!';
        if (negated)
            pattern = pattern.sliced(1);
        overlong = overlong || pattern.size() >= overlongPattern;
        if (globBytes(pattern, name, true)) {
            if (negated)
                excluded = true;
            else
                named = true;
        }
    }
    if (excluded)
        return HostMatch::excluded;
    if (overlong && lengths == Lengths::asSsh)
        return HostMatch::none;
    return named ? HostMatch::named : HostMatch::none;
}

// The name OpenSSH looks the server up under: lower-case, as ssh lower-cases the host it was given.
QByteArray lookupName(const QString& host, std::int64_t port)
{
    QByteArray name = KnownHosts::serverName(host, port).toUtf8();
    for (char& c : name)
        c = folded(c);
    return name;
}

// ssh's Base64 reading passes over the white space a key word can hold (a carriage return, a vertical
// tab, a form feed: spaces, tabs and line feeds end the word); the key is what the rest decodes to.
std::optional<RendoSSHPublicKey> readKey(const Line& line)
{
    std::string key;
    key.reserve(std::size_t(line.key.size()));
    for (const char c : line.key)
        if (c != '\r' && c != '\v' && c != '\f')
            key.push_back(c);
    try {
        return RendoSSHPublicKey::fromOpenSSHPublicKey(line.type.toByteArray().toStdString() + ' ' + key);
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

// What the entries of one name say of a presented key.
struct Findings {
    bool listed = false;     // an entry lists the presented key
    bool another = false;    // an entry lists another key, or one that cannot be read
    bool revoked = false;    // a "@revoked" line lists the presented key
    bool unreadable = false; // a "@revoked" line lists a key that cannot be read
    std::vector<RendoSSHPublicKey> keys;

    void take(const Line& line, const std::optional<RendoSSHPublicKey>& listed, const RendoSSHPublicKey* key)
    {
        const bool isPresented = key && listed && *listed == *key;
        if (line.marker == Marker::revoked) {
            revoked = revoked || isPresented;
            unreadable = unreadable || !listed;
            return;
        }
        if (isPresented)
            this->listed = true;
        else
            another = true;
        if (listed)
            keys.push_back(*listed);
    }
};

struct Scan {
    Findings server; // "[host]:port", or the host on port 22
    Findings bare;   // the host alone, off port 22
};

// One pass over the file for the server's name and, off port 22, its bare host.
Scan scan(const QByteArray& bytes, const QString& host, std::int64_t port, const RendoSSHPublicKey* key)
{
    const QByteArray name = lookupName(host, port);
    const std::optional<QByteArray> bare = port == 22 ? std::nullopt : std::optional(lookupName(host, 22));
    Scan found;
    forEachLine(bytes, false, [&](QByteArrayView text) {
        const auto line = parseLine(text);
        if (!line || !line->isEntry() || line->marker == Marker::other)
            return;
        const Lengths lengths = line->marker == Marker::revoked ? Lengths::unbounded : Lengths::asSsh;
        const bool forServer = matchHosts(line->hosts, name, lengths) == HostMatch::named;
        const bool forBare = bare && matchHosts(line->hosts, *bare, lengths) == HostMatch::named;
        if (!forServer && !forBare)
            return;
        const auto listed = readKey(*line);
        if (forServer)
            found.server.take(*line, listed, key);
        if (forBare)
            found.bare.take(*line, listed, key);
    });
    return found;
}

void writeAll(int fd, QByteArrayView bytes, const QString& path)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failErrno(QStringLiteral("write"), path, errno);
        }
        done += n;
    }
}

// Writes `bytes` to a new file beside `path` with `mode`, flushed to disk, and renames it over
// `path`: a reader sees the old file or the new one, never a part.
void replaceFile(const QString& path, QByteArrayView bytes, mode_t mode)
{
    QByteArray pattern = QFile::encodeName(path) + ".XXXXXX";
    const Descriptor temporary(::mkostemp(pattern.data(), O_CLOEXEC));
    if (temporary.fd < 0)
        failErrno(QStringLiteral("create"), path, errno);
    try {
        if (::fchmod(temporary.fd, mode) != 0)
            failErrno(QStringLiteral("chmod"), path, errno);
        writeAll(temporary.fd, bytes, path);
        if (::fsync(temporary.fd) != 0)
            failErrno(QStringLiteral("sync"), path, errno);
        if (::rename(pattern.constData(), QFile::encodeName(path).constData()) != 0)
            failErrno(QStringLiteral("rename"), path, errno);
    } catch (...) {
        ::unlink(pattern.constData());
        throw;
    }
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

QString folderOf(const QString& file)
{
    return file.contains(QLatin1Char('/')) ? QFileInfo(file).path() : QString();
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
    return globBytes(pattern.toUtf8(), text.toUtf8(), false);
}

bool KnownHosts::matches(const QString& pattern, const QString& host, std::int64_t port)
{
    return matchHosts(pattern.toUtf8(), lookupName(host, port)) == HostMatch::named;
}

KnownHosts::Check KnownHosts::check(const QString& host, std::int64_t port, const RendoSSHPublicKey& key,
                                    const QString& file)
{
    Check result;
    const auto bytes = readBytes(file);
    if (!bytes)
        return result;
    Scan found = scan(*bytes, host, port, &key);
    result.existingKeys = std::move(found.server.keys);
    // A key revoked for the host is refused whatever "[host]:port" lists, and a revocation that
    // cannot be read asks with the care a changed key does: neither lets the server in silently.
    if (found.server.revoked || found.bare.revoked)
        result.verdict = Verdict::revoked;
    else if (found.server.unreadable || found.bare.unreadable)
        result.verdict = Verdict::changed;
    else if (found.server.listed)
        result.verdict = Verdict::trusted;
    else if (found.server.another)
        result.verdict = Verdict::changed;
    // Nothing for "[host]:port": ssh looks the bare host up too, and takes only the key itself.
    else if (found.bare.listed)
        result.verdict = Verdict::trusted;
    return result;
}

KnownHosts::Verdict KnownHosts::verdict(const QString& host, std::int64_t port, const RendoSSHPublicKey& key,
                                        const QString& file)
{
    return check(host, port, key, file).verdict;
}

std::vector<RendoSSHPublicKey> KnownHosts::existingKeys(const QString& host, std::int64_t port,
                                                        const QString& file)
{
    const auto bytes = readBytes(file);
    if (!bytes)
        return {};
    return scan(*bytes, host, port, nullptr).server.keys;
}

QStringList KnownHosts::knownKeyTypes(const QString& host, std::int64_t port, const QString& file)
{
    QStringList types;
    for (const auto& key : existingKeys(host, port, file)) {
        const QString type = keyType(key);
        if (!types.contains(type))
            types.append(type);
    }
    return types;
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
    const FolderLock lock(folderOf(file));
    const QByteArray native = QFile::encodeName(file);
    const Descriptor original(::open(native.constData(), O_RDONLY | O_CLOEXEC));
    if (original.fd < 0)
        return;
    // A file its owner made read-only is not replaced, though its folder would allow it.
    if (::access(native.constData(), W_OK) != 0)
        failErrno(QStringLiteral("open"), file, errno);
    struct stat info {};
    auto read = readFrom(original.fd, off_t(0));
    if (!read || ::fstat(original.fd, &info) != 0)
        return;
    QByteArray bytes = std::move(*read);
    replaceFile(file + QStringLiteral(".old"), bytes, info.st_mode & 07777);

    // Kept lines go back byte for byte with their own line ends; marker lines and lines that
    // are not for the server stay.
    const QByteArray name = lookupName(host, port);
    QByteArray kept;
    forEachLine(bytes, true, [&](QByteArrayView text) {
        const auto line = parseLine(text);
        if (!line || line->marker != Marker::none || matchHosts(line->hosts, name) != HostMatch::named)
            kept.append(text);
    });
    // ssh appends without a lock: whatever it added while this ran is carried over as it is, before
    // the new file takes the name and after, from the old file still open here. An ssh that opened
    // the old file just before the rename writes to it a moment later, so it is looked at a while.
    const auto carryAppended = [&] {
        const auto appended = readFrom(original.fd, bytes.size());
        if (!appended || appended->isEmpty())
            return false;
        bytes.append(*appended);
        kept.append(*appended);
        return true;
    };
    while (carryAppended()) {
    }
    replaceFile(file, kept, info.st_mode & 07777);
    for (const int pause : {0, 1, 2, 4}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        const qsizetype carried = kept.size();
        if (!carryAppended())
            continue;
        const Descriptor replaced(::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (replaced.fd < 0)
            failErrno(QStringLiteral("open"), file, errno);
        writeAll(replaced.fd, QByteArrayView(kept).sliced(carried), file);
    }
}

void KnownHosts::remember(const QString& host, std::int64_t port, const RendoSSHPublicKey& key,
                          const QString& file)
{
    const QByteArray entry = (serverName(host, port) + QLatin1Char(' ') + keyType(key) + QLatin1Char(' ') +
                              QString::fromLatin1(wireForm(key).toBase64()) + QLatin1Char('\n'))
                                 .toUtf8();
    const QString folder = folderOf(file);
    makeFolder(folder);
    const FolderLock lock(folder);

    const QByteArray native = QFile::encodeName(file);
    const Descriptor opened(::open(native.constData(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (opened.fd < 0) {
        // Only a file that is not there is created; a read-only or otherwise unopenable file
        // is reported, never replaced by one that holds the new entry alone.
        if (errno != ENOENT)
            failErrno(QStringLiteral("open"), file, errno);
        replaceFile(file, entry, 0600);
        return;
    }
    const off_t end = ::lseek(opened.fd, 0, SEEK_END);
    QByteArray bytes = entry;
    if (end > 0) {
        char last = 0;
        const ssize_t n = ::pread(opened.fd, &last, 1, end - 1);
        if (n < 0)
            failErrno(QStringLiteral("read"), file, errno);
        if (n == 1 && last != '\n')
            bytes.prepend('\n');
    }
    writeAll(opened.fd, bytes, file);
}

} // namespace tavik
