#pragma once

#include "Tavik/Transport/Listing/AnswerBound.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace tavik {

class ServerTransport;

// Finding files by name on the server with one find command instead of listing and filtering
// here. The name is matched case-insensitively anywhere in an entry's name, at most six levels
// below the folder; the shell never interprets it.
struct ServerTransportFind {
    static constexpr int searchDepth = 6;

    static QString command(const QString& name, const QString& under, int limit);
    // What `limit` results can take: each is a path at most searchDepth names below the folder.
    static constexpr AnswerBound answerBound(int limit)
    {
        return AnswerBound::upTo((qsizetype(64) << 10) + qsizetype(limit) * (qsizetype(8) << 10));
    }
    // One result per non-empty line, exactly as printed, in the server's order.
    static QStringList parse(const QString& standardOutput);
    // Runs the command; the transport's errors pass through unchanged and the exit status is not
    // looked at (unreadable folders make find fail while it still prints what it found).
    static QCoro::Task<QStringList> find(std::shared_ptr<ServerTransport> transport, QString name,
                                         QString under, int limit);
};

} // namespace tavik
