// known_hosts as OpenSSH and other tools leave it: what is trusted for which server, and what
// forgetting a server leaves of everyone else's entries.
#include "FuzzTarget.h"
#include "ScratchFolder.h"
#include "Support/LibraryErrors.h"
#include "Tavik/Embedded/KnownHosts.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

namespace tavik::fuzz {

namespace {

struct Server {
    QString host;
    std::int64_t port = 22;
};

// The first word of a line as the reader cuts it: leading spaces skipped, up to the next space.
QString firstWord(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start] == QLatin1Char(' '))
        ++start;
    const qsizetype end = text.indexOf(QLatin1Char(' '), start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

bool isEntryLine(const QString& trimmed)
{
    return !trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#')) &&
           !trimmed.startsWith(QLatin1Char('@'));
}

// The servers the file names literally (no wildcard, negation or hash), a few at most: those are
// the ones whose entries reading and forgetting must agree on.
QList<Server> namedServers(const QStringList& lines)
{
    static const QRegularExpression bracketed(QStringLiteral("^\\[([^\\]]+)\\]:([0-9]{1,5})$"));
    QList<Server> servers;
    QSet<QString> seen;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!isEntryLine(trimmed))
            continue;
        for (const QString& pattern : firstWord(trimmed).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?')) ||
                pattern.startsWith(QLatin1Char('!')) || pattern.startsWith(QLatin1Char('|')) ||
                seen.contains(pattern))
                continue;
            seen.insert(pattern);
            const auto match = bracketed.match(pattern);
            servers.append(match.hasMatch() ? Server{match.captured(1), match.captured(2).toLongLong()}
                                            : Server{pattern, 22});
            if (servers.size() == 4)
                return servers;
        }
    }
    servers.append(Server{QStringLiteral("host.example"), 22});
    return servers;
}

} // namespace

void knownHosts(Input input)
{
    registerLibraryAlgorithms();
    const QByteArray bytes(reinterpret_cast<const char*>(input.data()), static_cast<qsizetype>(input.size()));
    const QString file = scratchFile(QStringLiteral("known_hosts"), bytes);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    const bool readable = !decoder.hasError();
    // The line ends the reader honours.
    static const QRegularExpression lineEnds(QStringLiteral("\r\n|[\n\r\v\f\u0085\u2028\u2029]"));
    const QStringList lines = readable ? text.split(lineEnds) : QStringList();
    const QList<Server> servers = namedServers(lines);

    for (const Server& server : servers) {
        for (const auto& key : KnownHosts::existingKeys(server.host, server.port, file)) {
            const auto verdict = KnownHosts::verdict(server.host, server.port, key, file);
            require(verdict == KnownHosts::Verdict::trusted || verdict == KnownHosts::Verdict::revoked,
                    "a key listed for a server is trusted for it unless revoked");
            (void)KnownHosts::fingerprint(key);
            (void)KnownHosts::keyType(key);
        }
    }
    if (!readable)
        return;

    // Forgetting the first server removes exactly the entry lines that name it: every other
    // server keeps what it had.
    const Server& forgotten = servers.first();
    QStringList kept;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!isEntryLine(trimmed) || !KnownHosts::matches(firstWord(trimmed), forgotten.host, forgotten.port))
            kept.append(line);
    }
    const QString expectedFile =
        scratchFile(QStringLiteral("known_hosts.expected"), kept.join(u'\n').toUtf8());
    KnownHosts::forget(forgotten.host, forgotten.port, file);
    require(KnownHosts::existingKeys(forgotten.host, forgotten.port, file).empty(),
            "a forgotten server has no entries left");
    for (const Server& server : servers)
        require(KnownHosts::existingKeys(server.host, server.port, file) ==
                    KnownHosts::existingKeys(server.host, server.port, expectedFile),
                "forgetting one server keeps every other server's entries");
}

} // namespace tavik::fuzz
