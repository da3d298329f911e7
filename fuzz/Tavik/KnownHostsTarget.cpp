// known_hosts as OpenSSH and other tools leave it: what is trusted for which server, and what
// forgetting a server leaves of everyone else's entries.
#include "FuzzTarget.h"
#include "ScratchFolder.h"
#include "Support/LibraryErrors.h"
#include "Tavik/Embedded/KnownHosts.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

namespace tavik::fuzz {

namespace {

struct Server {
    QString host;
    std::int64_t port = 22;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The first word of a line as the reader cuts it: leading spaces and tabs skipped, up to the next.
QByteArray firstWord(const QByteArray& text)
{
    qsizetype start = 0;
    while (start < text.size() && isBlank(text[start]))
        ++start;
    qsizetype end = start;
    while (end < text.size() && !isBlank(text[end]))
        ++end;
    return text.mid(start, end - start);
}

// A line without its line end and trailing blanks: only spaces and tabs separate, other white
// space (a form feed, say) belongs to the text.
QByteArray content(QByteArray line)
{
    while (!line.isEmpty() && (isBlank(line.back()) || line.back() == '\r' || line.back() == '\n'))
        line.chop(1);
    return line;
}

bool isEntryLine(const QByteArray& line)
{
    const QByteArray word = firstWord(content(line));
    return !word.isEmpty() && !word.startsWith('#') && !word.startsWith('@');
}

// The file's lines as a rewrite cuts them: at line feeds, and at carriage returns no line feed
// follows; each keeps its own end.
QList<QByteArray> rewriteLines(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) {
            lines.append(bytes.mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < bytes.size())
        lines.append(bytes.mid(start));
    return lines;
}

// The servers the file names literally (no wildcard, negation or hash), a few at most: those are
// the ones whose entries reading and forgetting must agree on.
QList<Server> namedServers(const QList<QByteArray>& lines)
{
    static const QRegularExpression bracketed(QStringLiteral("^\\[([^\\]]+)\\]:([0-9]{1,5})$"));
    QList<Server> servers;
    QSet<QString> seen;
    for (const QByteArray& line : lines) {
        if (!isEntryLine(line))
            continue;
        for (const QByteArray& bytes : firstWord(content(line)).split(',')) {
            const QString pattern = QString::fromUtf8(bytes);
            if (pattern.isEmpty() || pattern.contains(QLatin1Char('*')) ||
                pattern.contains(QLatin1Char('?')) || pattern.startsWith(QLatin1Char('!')) ||
                pattern.startsWith(QLatin1Char('|')) || pattern.toUtf8() != bytes || seen.contains(pattern))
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

    const QList<QByteArray> lines = rewriteLines(bytes);
    const QList<Server> servers = namedServers(lines);

    for (const Server& server : servers) {
        for (const auto& key : KnownHosts::existingKeys(server.host, server.port, file)) {
            const auto verdict = KnownHosts::verdict(server.host, server.port, key, file);
            // A revocation naming the server whose key cannot be read makes it a question.
            require(verdict == KnownHosts::Verdict::trusted || verdict == KnownHosts::Verdict::revoked ||
                        (verdict == KnownHosts::Verdict::changed && bytes.contains("@revoked")),
                    "a key listed for a server is trusted for it unless revoked");
            (void)KnownHosts::fingerprint(key);
            (void)KnownHosts::keyType(key);
        }
    }

    // Forgetting the first server removes exactly the entry lines that name it, byte for byte:
    // every other line stays as it was.
    const Server& forgotten = servers.first();
    QByteArray kept;
    for (const QByteArray& line : lines) {
        const QByteArray patterns = firstWord(content(line));
        // The model asks for matches by text; patterns that are not UTF-8 are matched as bytes.
        if (isEntryLine(line) && QString::fromUtf8(patterns).toUtf8() != patterns)
            return;
        if (!isEntryLine(line) ||
            !KnownHosts::matches(QString::fromUtf8(patterns), forgotten.host, forgotten.port))
            kept.append(line);
    }
    KnownHosts::forget(forgotten.host, forgotten.port, file);
    QFile rewritten(file);
    require(rewritten.open(QIODevice::ReadOnly) && rewritten.readAll() == kept,
            "forgetting one server keeps every other line as it was");
}

} // namespace tavik::fuzz
