#pragma once

#include "FakeTerminalChannel.h"

#include "Tavik/Transport/ShellCapableTransport.h"
#include "Tavik/Transport/Transfers/FileTransferTransport.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

namespace tavik::test {

// An in-memory transport that keeps the contract's rules: it connects on the first operation
// that needs the server, finishes every future on the main thread after the call returned
// (run the event loop), leaves the housekeeping folders out of listings, turns a failing
// command into a result and a failing transfer into status 1.
//
// Script it with the public members and setters; read back what the caller did from the
// recorded lists.
class FakeTransport : public ShellCapableTransport, public FileTransferTransport {
public:
    struct ShellRequest {
        QString term;
        int columns = 0;
        int rows = 0;
    };

    FakeTransport() = default;

    // --- scripting -------------------------------------------------------------------------
    // A folder's listing, in listing order. Listing a folder that was never set fails like a
    // real unreadable path ("명령이 실패했다: 경로를 읽지 못했다: <path>").
    void setDirectory(const QString& path, QList<RemoteEntry> entries)
    {
        m_directories[path] = std::move(entries);
    }
    // Adds one entry to a folder's listing in place, as a server's folder gains a file: a fake
    // server that takes a batch this way costs each file once, not the whole folder again.
    void addEntry(const QString& path, RemoteEntry entry) { m_directories[path].append(std::move(entry)); }
    void removeDirectory(const QString& path) { m_directories.remove(path); }
    // Listing this folder gives this note beside its entries, as a listing that stopped early does.
    void setListingNote(const QString& path, QString note) { m_listingNotes[path] = std::move(note); }
    void clearListingNote(const QString& path) { m_listingNotes.remove(path); }
    // Listing this folder fails with the given error instead.
    void setListingError(const QString& path, std::exception_ptr error) { m_listingErrors[path] = error; }
    // When above 0, listFolderInParts hands the entries over in parts of this many, each in a turn
    // of the event loop of its own, as the SSH transport hands over what it has read; the listing's
    // error, when one is set, comes after them.
    qsizetype listingPart = 0;

    // The result of one exact command line. Checked after runHandler (when that is unset).
    void setRunResult(const QString& command, CommandResult result)
    {
        m_runResults[command] = std::move(result);
    }
    // Answers every command; may throw to play a command that could not be run at all.
    std::function<CommandResult(const QString& command)> runHandler;

    // How a sign-in with one key alone ends (trySignIn).
    KeySignIn keySignIn = KeySignIn::accepted;

    // Answers every transfer (default: progress 0.5 and 1.0, then success).
    std::function<CommandResult(const FileTransferRequest&, const Progress&)> transferHandler;
    // Calls the transfer handler on a worker thread, as a real transport reports progress.
    bool transferOffMainThread = false;

    // Connecting fails with this error (every operation that needs the server fails with it,
    // a transfer returns status 1 with its text). Reset it to connect again.
    std::exception_ptr connectError;
    // openShell fails with this error after connecting.
    std::exception_ptr shellError;

    // Drops the scripted handlers and lets what is held go: a fixture that goes calls it, so that
    // the operations it left behind end with the plain answers, not in handlers that reach it.
    void retire()
    {
        runHandler = nullptr;
        transferHandler = nullptr;
        releaseHeld();
        releaseShells();
    }

    // While held, operations that need the server wait (not yet connected) until releaseHeld().
    void setHeld(bool held) { m_held = held; }
    void releaseHeld();
    int heldCount() const { return static_cast<int>(m_heldOperations.size()); }
    // While held back, shells wait until releaseShells(); commands and listings go on.
    void setShellsHeld(bool held) { m_shellsHeld = held; }
    void releaseShells();
    int heldShellCount() const { return static_cast<int>(m_heldShells.size()); }
    // Plays the connection reaching sign-in: calls the observer, as a real transport does on the
    // main thread.
    void beginSignIn()
    {
        if (m_signInObserver)
            m_signInObserver();
    }

    // --- what happened ---------------------------------------------------------------------
    int connectCount() const { return m_connectCount; }
    int disconnectCount() const { return m_disconnectCount; }
    // How often it was closed for good; it then disconnects as well.
    int closeCount() const { return m_closeCount; }
    bool connected() const { return m_connected; }
    const QStringList& commands() const { return m_commands; }
    // The key of each sign-in with one key alone.
    const QStringList& signInKeys() const { return m_signInKeys; }
    // The bound each command of commands() was run with.
    const QList<AnswerBound>& answerBounds() const { return m_answerBounds; }
    const QStringList& listedPaths() const { return m_listedPaths; }
    const QList<FileTransferRequest>& transfers() const { return m_transfers; }
    // How often the caller said it had no more transfers for now.
    int endTransfersCount() const { return m_endTransfersCount; }
    const QList<ShellRequest>& shellRequests() const { return m_shellRequests; }
    const QList<std::shared_ptr<FakeTerminalChannel>>& shells() const { return m_shells; }
    std::shared_ptr<FakeTerminalChannel> lastShell() const
    {
        return m_shells.isEmpty() ? nullptr : m_shells.last();
    }

    // --- the contract ----------------------------------------------------------------------
    QFuture<bool> isConnected() override;
    QFuture<RemoteListing> listFolder(const QString& path) override;
    QFuture<RemoteListing> listFolderInParts(const QString& path, ListingPart part) override;
    using ServerTransport::run;
    QFuture<CommandResult> run(const QString& command, AnswerBound bound) override;
    QFuture<KeySignIn> trySignIn(const QString& path) override;
    QFuture<void> disconnect() override;
    QFuture<void> close() override
    {
        ++m_closeCount;
        return disconnect();
    }
    QFuture<std::shared_ptr<TerminalChannel>> openShell(const QString& term, int columns, int rows) override;
    QFuture<CommandResult> transfer(const FileTransferRequest& request, Progress progress) override;
    void endTransfers() override { ++m_endTransfersCount; }
    void setSignInNoticeObserver(std::function<void(const QString&)> observer) override
    {
        m_signInNoticeObserver = std::move(observer);
    }
    // The server's words during sign-in, as the real transport hands them to the session.
    void tellSignInNotice(const QString& text)
    {
        if (m_signInNoticeObserver)
            m_signInNoticeObserver(text);
    }
    void setSignInObserver(std::function<void()> observer) override
    {
        m_signInObserver = std::move(observer);
    }

private:
    void schedule(std::function<void()> work, bool needsServer);
    // The scripted listing of a folder; throws its error.
    RemoteListing listing(const QString& path) const;
    void ensureConnected();

    QHash<QString, QList<RemoteEntry>> m_directories;
    QHash<QString, std::exception_ptr> m_listingErrors;
    QHash<QString, QString> m_listingNotes;
    QHash<QString, CommandResult> m_runResults;
    bool m_held = false;
    QList<std::function<void()>> m_heldOperations;
    bool m_shellsHeld = false;
    QList<std::function<void()>> m_heldShells;
    std::function<void()> m_signInObserver;
    std::function<void(const QString&)> m_signInNoticeObserver;

    bool m_connected = false;
    int m_connectCount = 0;
    int m_disconnectCount = 0;
    int m_closeCount = 0;
    int m_endTransfersCount = 0;
    QStringList m_commands;
    QStringList m_signInKeys;
    QList<AnswerBound> m_answerBounds;
    QStringList m_listedPaths;
    QList<FileTransferRequest> m_transfers;
    // Transfers asked for and not yet answered: one asked for behind another waits for its turn.
    int m_transfersUnanswered = 0;
    QList<ShellRequest> m_shellRequests;
    QList<std::shared_ptr<FakeTerminalChannel>> m_shells;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tavik::test
