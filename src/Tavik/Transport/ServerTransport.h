#pragma once

#include "Tavik/Transport/CommandResult.h"
#include "Tavik/Transport/KeySignIn.h"
#include "Tavik/Transport/Listing/AnswerBound.h"
#include "Tavik/Transport/Listing/RemoteEntry.h"
#include "Tavik/Transport/Listing/RemoteListing.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <functional>

namespace tavik {

// One server connection: listing, commands, disconnect. Every operation returns a future that
// finishes on the main thread, either with its value or with an exception (TransportError or
// the transport's own connection error, each a std::exception whose what() is a sentence for
// the user); it is never cancelled without one. Await it in a QCoro::Task with co_await.
//
// Holders keep a transport as std::shared_ptr<ServerTransport> and discover its other
// capabilities with std::dynamic_pointer_cast to ShellCapableTransport or FileTransferTransport.
class ServerTransport {
public:
    virtual ~ServerTransport() = default;

    // True while a connection made by an earlier operation is held; reading it never connects.
    virtual QFuture<bool> isConnected() = 0;
    // Lists a remote folder (absolute, "~" or "~/..."), in listing order, without the
    // housekeeping folders ".tavik-backup" and ".tavik-trash". Connects first when needed. A
    // listing that failed or stopped after it printed entries gives those, with its note.
    virtual QFuture<RemoteListing> listFolder(const QString& path) = 0;
    // Takes a part of a listing's entries, in listing order, on the main thread. It may empty the
    // list as it goes. The transport may let go of it on its own thread.
    using ListingPart = std::function<void(QList<RemoteEntry>& entries)>;
    // As listFolder, but may hand the entries to `part` while they are read, every part before the
    // future finishes; the future's listing then holds the entries not handed over. A caller that
    // makes rows of each part at once never holds the whole listing beside its rows. Two entries
    // of one name in different parts are not marked inexact: the caller does that. When the
    // listing fails, the parts handed over are no listing either. By default the whole listing
    // comes in the future.
    virtual QFuture<RemoteListing> listFolderInParts(const QString& path, ListingPart part)
    {
        (void)part;
        return listFolder(path);
    }
    // The entries of listFolder() alone.
    QFuture<QList<RemoteEntry>> listDirectory(const QString& path)
    {
        return listFolder(path).then([](const RemoteListing& listing) { return listing.entries; });
    }
    // Runs one command line, already quoted by the caller. A failing command is a result;
    // the future fails only when the command could not be run at all, or when its answer passed
    // `bound` (TransportError::commandFailed with a sentence that says so).
    virtual QFuture<CommandResult> run(const QString& command, AnswerBound bound) = 0;
    // A command that prints at most a few lines.
    QFuture<CommandResult> run(const QString& command) { return run(command, AnswerBound::standard()); }
    // Whether the server lets the connection's user in with the private key at `path` alone: a sign-in
    // of its own, on the same way to the server, that offers that key and nothing else, asks the user
    // nothing, opens nothing and is closed at once. The held connection is not touched. Never fails.
    // A transport that cannot make such a sign-in answers `unknown`.
    virtual QFuture<KeySignIn> trySignIn(const QString& path)
    {
        (void)path;
        return QtFuture::makeReadyFuture(KeySignIn::unknown);
    }
    // Closes the connection (and a jump host's); never fails. The next operation connects afresh.
    virtual QFuture<void> disconnect() = 0;
    // Closes the connection for good, as its session closes: an attempt under way signs in no more,
    // and every later operation fails at once with TransportError::notConnected without reaching
    // the network or asking the user anything. Never fails. Any thread.
    virtual QFuture<void> close() { return disconnect(); }
    // Called on the main thread each time a connection attempt reaches sign-in: the server has
    // identified itself, its host key was accepted and it asks who the user is. Set it on the main
    // thread before the first operation. A transport that cannot tell never calls it.
    virtual void setSignInObserver(std::function<void()> observer) { (void)observer; }
    // Called on the main thread with what the server says during sign-in without asking anything (a
    // keyboard-interactive round's name and instruction), in its own words: outside text, to be made
    // safe before it is shown. Set it on the main thread before the first operation.
    virtual void setSignInNoticeObserver(std::function<void(const QString&)> observer) { (void)observer; }
};

} // namespace tavik
