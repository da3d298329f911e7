/*
 * Plays a server in memory for code that uses a transport. Each operation makes a promise, hands
 * its work to schedule() and returns the future; the work later runs on the main thread, connects
 * if needed, records the call, then answers from what the test scripted. Work that needs the
 * server can be held back, and shells have a second gate of their own. Scripted answers are mostly
 * read when the work runs, so a test may still change them after the call.
 */
#include "FakeTransport.h"

#include "Tavik/Transport/Listing/BoundedAnswer.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>
#include <QPromise>
#include <thread>

namespace tavik::test {

namespace {

// Both ways of listing a folder go through listing(), so entries with these exact names are hidden
// from either, even when a test put them in the folder.
bool isHousekeeping(const QString& name)
{
    return name == QLatin1String(".tavik-backup") || name == QLatin1String(".tavik-trash");
}

// Shared because QPromise can only be moved, while the work that captures it is stored in a
// std::function, which must be copyable.
template <typename T> std::shared_ptr<QPromise<T>> startedPromise()
{
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

// Holding is decided when the operation is asked for: work already posted still runs after
// setHeld(true). Work that does not need the server passes the gate.
void FakeTransport::schedule(std::function<void()> work, bool needsServer)
{
    if (needsServer && m_held) {
        m_heldOperations.append(std::move(work));
        return;
    }
    // The posted work captures a plain `this`, and m_alive dies with the transport, so a failed
    // lock means that pointer must not be used. The skipped work then drops its promise, and an
    // unfinished QPromise cancels its future when destroyed.
    std::weak_ptr<bool> alive = m_alive;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, work = std::move(work)]() {
            if (alive.lock())
                work();
        },
        Qt::QueuedConnection);
}

void FakeTransport::releaseHeld()
{
    m_held = false;
    const auto held = std::exchange(m_heldOperations, {});
    // Posted in the order asked for, not run here, so no future finishes inside this call.
    for (const auto& work : held)
        schedule(work, false);
}

void FakeTransport::releaseShells()
{
    m_shellsHeld = false;
    const auto held = std::exchange(m_heldShells, {});
    // Passing true sends the shells through the other gate: if operations are still held, they
    // queue there until releaseHeld().
    for (const auto& work : held)
        schedule(work, true);
}

// The close count rises inside close() itself, so even work posted earlier fails if it has not run
// yet. connectError matters only while disconnected; setting it on a live connection changes
// nothing until a disconnect. Failed attempts are not counted as connects.
void FakeTransport::ensureConnected()
{
    // As the real transport: closed for good, it reaches the server no more.
    if (m_closeCount > 0)
        throw TransportError::notConnected();
    if (m_connected)
        return;
    if (connectError)
        std::rethrow_exception(connectError);
    m_connected = true;
    ++m_connectCount;
}

// Answers with the state at its turn in the queue: asked right after a listFolder() that connects,
// it says true, but if that listing is held it says false.
QFuture<bool> FakeTransport::isConnected()
{
    auto promise = startedPromise<bool>();
    schedule(
        [this, promise]() {
            promise->addResult(m_connected);
            promise->finish();
        },
        false);
    return promise->future();
}

RemoteListing FakeTransport::listing(const QString& path) const
{
    auto found = m_directories.find(path);
    if (found == m_directories.end())
        throw TransportError::commandFailed(QStringLiteral("경로를 읽지 못했다: ") + path);
    RemoteListing listing;
    for (const RemoteEntry& entry : *found) {
        if (!isHousekeeping(entry.name))
            listing.entries.append(entry);
    }
    if (auto note = m_listingNotes.find(path); note != m_listingNotes.end())
        listing.note = *note;
    return listing;
}

QFuture<RemoteListing> FakeTransport::listFolder(const QString& path)
{
    auto promise = startedPromise<RemoteListing>();
    schedule(
        [this, promise, path]() {
            try {
                ensureConnected();
                // Recorded before the scripted error is thrown, so a listing that fails this way
                // still shows in listedPaths(); one that could not connect does not.
                m_listedPaths.append(path);
                if (auto error = m_listingErrors.find(path); error != m_listingErrors.end())
                    std::rethrow_exception(*error);
                promise->addResult(listing(path));
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        },
        true);
    return promise->future();
}

// With listingPart 2 and five entries, `part` is called with 2, 2 and 1 entries, and the future
// then finishes. An empty folder gives no parts, only the result.
QFuture<RemoteListing> FakeTransport::listFolderInParts(const QString& path, ListingPart part)
{
    if (listingPart <= 0 || !part)
        return listFolder(path);
    auto promise = startedPromise<RemoteListing>();
    schedule(
        [this, promise, path, part]() {
            RemoteListing listed;
            std::exception_ptr error;
            try {
                ensureConnected();
                m_listedPaths.append(path);
                const auto scripted = m_listingErrors.find(path);
                if (scripted != m_listingErrors.end())
                    error = *scripted;
                // A scripted error still lets a folder that was set hand over its entries first.
                // For a folder never set, listing() is skipped, since its own error would replace
                // the scripted one.
                if (!error || m_directories.contains(path))
                    listed = listing(path);
            } catch (...) {
                error = std::current_exception();
            }
            for (qsizetype at = 0; at < listed.entries.size(); at += listingPart)
                schedule([part, entries = listed.entries.mid(at, listingPart)]() mutable { part(entries); },
                         false);
            // The entries went out in parts, so the final result carries only what else the
            // listing has, such as its note.
            listed.entries.clear();
            // Posted after the parts to the same receiver, so it runs behind them and the future
            // cannot finish before the last part was delivered.
            schedule(
                [promise, error, listed]() {
                    if (error)
                        promise->setException(error);
                    else
                        promise->addResult(listed);
                    promise->finish();
                },
                false);
        },
        true);
    return promise->future();
}

// Neither connects nor waits while operations are held, and leaves the connection state untouched.
QFuture<KeySignIn> FakeTransport::trySignIn(const QString& path)
{
    auto promise = startedPromise<KeySignIn>();
    schedule(
        [this, promise, path]() {
            m_signInKeys.append(path);
            promise->addResult(keySignIn);
            promise->finish();
        },
        false);
    return promise->future();
}

// A command with neither a handler nor a scripted result gets a default CommandResult. The command
// and its bound are appended together, so the two recorded lists match index by index.
QFuture<CommandResult> FakeTransport::run(const QString& command, AnswerBound bound)
{
    auto promise = startedPromise<CommandResult>();
    schedule(
        [this, promise, command, bound]() {
            try {
                ensureConnected();
                m_commands.append(command);
                m_answerBounds.append(bound);
                CommandResult result;
                if (runHandler)
                    result = runHandler(command);
                else if (auto scripted = m_runResults.find(command); scripted != m_runResults.end())
                    result = *scripted;
                // Held as a real transport holds it: within the caller's bound.
                BoundedAnswer answer(bound);
                // Lengths are compared as UTF-8 bytes, in which one Hangul syllable takes three. A
                // refusal for either stream fails the future instead of giving a result.
                for (const auto& [stream, text] : {std::pair{CommandAnswer::Stream::output, result.stdout},
                                                   std::pair{CommandAnswer::Stream::error, result.stderr}}) {
                    if (const auto refusal = answer.take(stream, text.toUtf8()))
                        throw TransportError::commandFailed(*refusal);
                }
                // Only what was cut is read back (text is kept as scripted otherwise).
                if (answer.output().size() != result.stdout.toUtf8().size())
                    result.stdout = QString::fromUtf8(answer.output());
                if (answer.error().size() != result.stderr.toUtf8().size())
                    result.stderr = QString::fromUtf8(answer.error());
                promise->addResult(result);
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        },
        true);
    return promise->future();
}

// Runs even while operations are held, and counts only when there was a connection to drop. Later
// operations connect again, unless close() was what led here.
QFuture<void> FakeTransport::disconnect()
{
    auto promise = startedPromise<void>();
    schedule(
        [this, promise]() {
            if (m_connected) {
                m_connected = false;
                ++m_disconnectCount;
            }
            promise->finish();
        },
        false);
    return promise->future();
}

QFuture<std::shared_ptr<TerminalChannel>> FakeTransport::openShell(const QString& term, int columns, int rows)
{
    auto promise = startedPromise<std::shared_ptr<TerminalChannel>>();
    auto open = [this, promise, term, columns, rows]() {
        try {
            ensureConnected();
            m_shellRequests.append({term, columns, rows});
            if (shellError)
                std::rethrow_exception(shellError);
            auto shell = FakeTerminalChannel::create();
            m_shells.append(shell);
            promise->addResult(std::static_pointer_cast<TerminalChannel>(shell));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    };
    // The shells' gate comes first; a shell that passes it still waits if operations in general
    // are held.
    if (m_shellsHeld)
        m_heldShells.append(std::move(open));
    else
        schedule(std::move(open), true);
    return promise->future();
}

QFuture<CommandResult> FakeTransport::transfer(const FileTransferRequest& request, Progress progress)
{
    auto promise = startedPromise<CommandResult>();
    // As the real transport does: one behind another that endTransfers() let go of before its turn
    // came sends nothing.
    const bool waitsItsTurn = m_transfersUnanswered > 0;
    // Say A and B are asked for in a row, then endTransfers() is called before either runs. A saw
    // none unanswered and goes ahead; B saw one, finds the count moved from 0 to 1 and ends with
    // status 1, without being recorded in transfers().
    const int endedBefore = m_endTransfersCount;
    ++m_transfersUnanswered;
    schedule(
        [this, promise, request, progress, waitsItsTurn, endedBefore]() {
            CommandResult result;
            try {
                if (waitsItsTurn && m_endTransfersCount != endedBefore)
                    throw TransportError::notConnected();
                ensureConnected();
                m_transfers.append(request);
                auto answer = [&]() {
                    if (transferHandler)
                        return transferHandler(request, progress);
                    if (progress) {
                        progress(0.5);
                        progress(1.0);
                    }
                    return CommandResult{};
                };
                if (transferOffMainThread) {
                    std::exception_ptr failure;
                    // An exception leaving a thread's function would end the program, so it is
                    // carried back and rethrown here. The join keeps the captured references valid
                    // but blocks the main thread, so a handler must not wait for the event loop.
                    std::thread worker([&]() {
                        try {
                            result = answer();
                        } catch (...) {
                            failure = std::current_exception();
                        }
                    });
                    worker.join();
                    if (failure)
                        std::rethrow_exception(failure);
                } else {
                    result = answer();
                }
            } catch (...) {
                // A failed transfer is an ordinary result: the future never carries the exception,
                // only status 1 and its text.
                result = CommandResult{1, QString(), describe(std::current_exception())};
            }
            // Lowered before the future finishes, so a transfer asked for by a continuation does
            // not count as waiting behind this one.
            --m_transfersUnanswered;
            promise->addResult(result);
            promise->finish();
        },
        true);
    return promise->future();
}

} // namespace tavik::test
