#pragma once

#include "Tavik/Transport/ServerTransport.h"
#include "Tavik/Transport/Transfers/FileTransferRequest.h"

#include <functional>

namespace tavik {

// A transport that moves files and folder trees.
class FileTransferTransport : public virtual ServerTransport {
public:
    // Called with the fraction done (0 to 1) after every chunk, from any thread: a caller that
    // updates observable state hops to the main thread itself.
    using Progress = std::function<void(double)>;

    // The exit status of a folder tree that arrived only in part: some of its folders could not be
    // read and were passed over with what they hold, everything else arrived.
    static constexpr int partlyDone = 2;
    // The exit status of a transfer that failed and left files on the server that are not whole,
    // which its sentence names.
    static constexpr int leftIncomplete = 3;

    // Moves one file or one folder tree. Never fails: success is exitStatus 0 with empty texts;
    // a tree that arrived in part is partlyDone, a failure that left files not whole leftIncomplete,
    // any other failure exitStatus 1, each with the explaining sentence in stderr.
    // A transfer asked for while others are under way waits until the one before it has sent all of
    // its requests, so transfers reach the server in the order they were asked for.
    virtual QFuture<CommandResult> transfer(const FileTransferRequest& request, Progress progress) = 0;
    // The caller has no more transfers for now. A transport may keep what a transfer needs (a file
    // service on the server) open from one transfer to the next until then; the next transfer opens
    // it again. A transfer asked for before and still waiting for its turn fails without sending
    // anything.
    virtual void endTransfers() {}
};

} // namespace tavik
