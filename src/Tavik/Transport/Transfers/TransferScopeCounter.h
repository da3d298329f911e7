#pragma once

#include "Tavik/Transport/Listing/AnswerBound.h"
#include "Tavik/Transport/Transfers/TransferScope.h"

#include <QString>

namespace tavik {

// Measures a folder before it is sent: locally by walking it, remotely with one shell command
// whose two output lines (file count, kibibytes of disk usage) parseRemote reads. Nothing
// throws: a folder that cannot be walked, or output without both figures, gives an uncounted
// scope. measureLocal may run on any thread.
class TransferScopeCounter {
public:
    TransferScopeCounter() = delete;

    static constexpr int localLimit = 20000;
    static constexpr int remoteLimit = 20000;

    // Regular files below the folder (hidden ones included, links not followed) and the sum of
    // their lengths, counting at most localLimit files.
    static TransferScope measureLocal(const QString& folder);
    static QString remoteCommand(const QString& folder, int limit);
    // The survey prints two numbers; an answer larger than this is no survey.
    static constexpr AnswerBound remoteAnswer = AnswerBound::upTo(qsizetype(64) << 10);
    static TransferScope parseRemote(const QString& output, int limit);
};

} // namespace tavik
