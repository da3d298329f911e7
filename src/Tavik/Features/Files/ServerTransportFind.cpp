/*
 * Builds one find command line, runs it through the transport and splits the printed text into
 * paths. The limit is applied twice: head cuts the number of lines on the server, and answerBound
 * caps the size of the answer accepted here.
 */
#include "Tavik/Features/Files/ServerTransportFind.h"

#include "Tavik/Transport/RemoteShell.h"
#include "Tavik/Transport/ServerTransport.h"

#include <QCoro/QCoroFuture>

namespace tavik {

QString ServerTransportFind::command(const QString& name, const QString& under, int limit)
{
    // The stars go inside the quotes so that find, not the shell, expands them: "log" becomes
    // '*log*'.
    return QStringLiteral("find ") + RemoteShell::quoteRemotePath(under) + QStringLiteral(" -maxdepth ") +
           QString::number(searchDepth) + QStringLiteral(" -iname ") +
           RemoteShell::singleQuoted(QLatin1Char('*') + name + QLatin1Char('*')) +
           QStringLiteral(" 2>/dev/null | head -n ") + QString::number(limit);
}

QStringList ServerTransportFind::parse(const QString& standardOutput)
{
    QStringList results;
    for (const QString& line : standardOutput.split(QLatin1Char('\n')))
        if (!line.isEmpty())
            results.append(line);
    return results;
}

// Arguments are taken by value because the coroutine may outlive the caller's own copies while it
// is suspended.
QCoro::Task<QStringList> ServerTransportFind::find(std::shared_ptr<ServerTransport> transport, QString name,
                                                   QString under, int limit)
{
    const CommandResult result = co_await transport->run(command(name, under, limit), answerBound(limit));
    co_return parse(result.stdout);
}

} // namespace tavik
