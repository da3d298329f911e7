// The in-memory transport that other tests drive sessions, trees and queues with: it has to
// keep the contract's rules, or those tests prove nothing.
#include "Support/FakeTransport.h"
#include "Support/AwaitFuture.h"

#include "Tavik/Transport/TransportError.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Each test builds its own in-memory transport, scripts answers or errors into it, awaits the
// futures its calls return, and then compares both the result and what the transport recorded. The
// record matters as much as the result: counts of connects and disconnects, listed paths,
// commands, transfers and shell requests show which calls really took place and in what order.
// Most tests await through the blocking helpers, and the last one reaches the same results and
// errors through co_await. The helper builds a listing row with size 0 and no time, a plain file
// unless another kind is given.
RemoteEntry entry(const QString& name, RemoteEntry::Kind kind = RemoteEntry::Kind::file())
{
    return RemoteEntry{name, kind, 0, std::nullopt, QStringLiteral("-rw-r--r--")};
}

} // namespace

TEST(FakeTransport, ConnectsOnFirstUseAndAgainAfterDisconnect)
{
    FakeTransport transport;
    // Nothing has connected yet, so this must leave the disconnect count at 0; a count above 0 has
    // to mean that a connection was really closed.
    awaitVoid(transport.disconnect());
    EXPECT_EQ(transport.disconnectCount(), 0) << "disconnect without a connection does nothing";
    EXPECT_FALSE(awaitResult(transport.isConnected()));
    EXPECT_EQ(transport.connectCount(), 0) << "reading isConnected never connects";

    awaitResult(transport.run(QStringLiteral("true")));
    awaitResult(transport.run(QStringLiteral("true")));
    EXPECT_EQ(transport.connectCount(), 1);
    EXPECT_TRUE(awaitResult(transport.isConnected()));
    awaitVoid(transport.disconnect());
    EXPECT_FALSE(awaitResult(transport.isConnected()));
    awaitResult(transport.run(QStringLiteral("true")));
    // Three runs make two connections: the first two runs share one, and only the run after the
    // disconnect opens the second.
    EXPECT_EQ(transport.connectCount(), 2);
}

TEST(FakeTransport, FuturesFinishOnTheMainThreadAfterTheCallReturns)
{
    FakeTransport transport;
    auto future = transport.run(QStringLiteral("true"));
    // The event loop has not turned since the call, so a future that finished inside run() is
    // caught here.
    EXPECT_FALSE(future.isFinished());
    // No result was set for this command, so exit status 0 is what the transport answers by
    // default.
    EXPECT_EQ(awaitResult(future).exitStatus, 0);
}

TEST(FakeTransport, ListingLeavesOutHousekeepingAndFailsOnUnknownFolders)
{
    FakeTransport transport;
    // One housekeeping name is a file and the other a folder, so the filter has to go by name and
    // not by kind. The rows left keep their order.
    transport.setDirectory(QStringLiteral("/srv"),
                           {entry(QStringLiteral(".tavik-trash")), entry(QStringLiteral("a")),
                            entry(QStringLiteral(".tavik-backup"), RemoteEntry::Kind::directory()),
                            entry(QStringLiteral("b"))});
    const auto entries = awaitResult(transport.listDirectory(QStringLiteral("/srv")));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].name, QStringLiteral("a"));
    EXPECT_EQ(entries[1].name, QStringLiteral("b"));

    try {
        // The future's exception is thrown again by this await, so the FAIL below is reached only
        // if the listing succeeded.
        awaitResult(transport.listDirectory(QStringLiteral("/nope")));
        FAIL() << "listing an unknown folder must fail";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.localizedDescription(), QStringLiteral("명령이 실패했다: 경로를 읽지 못했다: /nope"));
    }
    // A request that failed is recorded as well, in the order of the calls.
    EXPECT_EQ(transport.listedPaths(), (QStringList{QStringLiteral("/srv"), QStringLiteral("/nope")}));
}

TEST(FakeTransport, FailingCommandIsAResultAndUnrunnableCommandIsAnError)
{
    FakeTransport transport;
    transport.setRunResult(QStringLiteral("false"), CommandResult{2, QString(), QStringLiteral("nope\n")});
    const auto failed = awaitResult(transport.run(QStringLiteral("false")));
    EXPECT_EQ(failed, (CommandResult{2, QString(), QStringLiteral("nope\n")}));

    transport.connectError = std::make_exception_ptr(std::runtime_error("연결하지 못했습니다."));
    // The run above left a connection open, and an open connection is used again. Without this
    // disconnect the next run would not have to connect and the connect error would not show.
    awaitVoid(transport.disconnect());
    EXPECT_THROW(awaitResult(transport.run(QStringLiteral("true"))), std::runtime_error);
    // The command that found no connection is not recorded, so only the first one is listed.
    EXPECT_EQ(transport.commands(), QStringList{QStringLiteral("false")});
}

TEST(FakeTransport, TransferNeverThrowsAndReportsProgressFromAnotherThread)
{
    FakeTransport transport;
    transport.transferOffMainThread = true;
    QList<double> fractions;
    // Atomic because the progress callback writes it on another thread. The list of fractions is a
    // plain one and is read only after the transfer has finished.
    std::atomic<bool> offMain{false};
    QThread* main = QThread::currentThread();
    const FileTransferRequest request{TransferDirection::upload, QStringLiteral("/tmp/a"),
                                      QStringLiteral("~/a"), false};
    auto ok = awaitResult(transport.transfer(request, [&](double f) {
        offMain = QThread::currentThread() != main;
        fractions << f;
    }));
    EXPECT_EQ(ok, CommandResult{});
    EXPECT_TRUE(offMain);
    EXPECT_EQ(fractions, (QList<double>{0.5, 1.0}));
    EXPECT_EQ(transport.transfers(), QList<FileTransferRequest>{request});

    transport.transferHandler = [](const FileTransferRequest&,
                                   const FileTransferTransport::Progress&) -> CommandResult {
        throw std::runtime_error("원격 폴더를 만들지 못했습니다.");
    };
    // With no progress callback the call still completes, and what the handler throws comes back
    // as exit status 1 with its message as the error text.
    const auto failed = awaitResult(transport.transfer(request, nullptr));
    EXPECT_EQ(failed, (CommandResult{1, QString(), QStringLiteral("원격 폴더를 만들지 못했습니다.")}));
}

TEST(FakeTransport, HeldOperationsWaitUntilReleased)
{
    FakeTransport transport;
    transport.setHeld(true);
    auto shell = transport.openShell(QStringLiteral("xterm-256color"), 80, 24);
    // Gives the event loop a turn. Without it an unfinished future would prove nothing, since a
    // future is never finished right after the call anyway.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell.isFinished());
    EXPECT_EQ(transport.heldCount(), 1);
    // A held operation stops before it connects, not between connecting and answering.
    EXPECT_EQ(transport.connectCount(), 0);
    transport.releaseHeld();
    auto channel = awaitResult(shell);
    ASSERT_TRUE(channel);
    // Compares pointers, after a cast to the interface: the caller must get the very channel that
    // the test can reach through lastShell().
    EXPECT_EQ(channel, std::static_pointer_cast<TerminalChannel>(transport.lastShell()));
    ASSERT_EQ(transport.shellRequests().size(), 1);
    EXPECT_EQ(transport.shellRequests()[0].term, QStringLiteral("xterm-256color"));
    EXPECT_EQ(transport.shellRequests()[0].columns, 80);
    EXPECT_EQ(transport.shellRequests()[0].rows, 24);
}

TEST(FakeTransport, OpenShellFailureTravelsAsTheTransportError)
{
    FakeTransport transport;
    transport.shellError = std::make_exception_ptr(TransportError::notConnected());
    try {
        awaitResult(transport.openShell(QStringLiteral("xterm-256color"), 80, 24));
        FAIL() << "no error";
    } catch (const TransportError& e) {
        // The exception pointer keeps the thrown type, so the catch clause matches and the kind
        // can still be read.
        EXPECT_EQ(e.kind(), TransportError::Kind::notConnected);
    }
}

TEST(FakeTransport, CapabilitiesAreFoundByCastingTheHeldServerTransport)
{
    std::shared_ptr<ServerTransport> held = std::make_shared<FakeTransport>();
    // The cast gives null when the object lacks the interface, so a true value means the
    // capability is there.
    EXPECT_TRUE(std::dynamic_pointer_cast<ShellCapableTransport>(held));
    EXPECT_TRUE(std::dynamic_pointer_cast<FileTransferTransport>(held));
}

TEST(FakeTransport, CoroutinesAwaitResultsAndErrors)
{
    FakeTransport transport;
    transport.setRunResult(QStringLiteral("id -un"), CommandResult{0, QStringLiteral("ops\n"), QString()});
    // The coroutine reaches the transport through the lambda's captures, so the lambda is kept in
    // a variable that outlives the wait; a temporary one would be gone while the coroutine is
    // still suspended.
    auto task = [&]() -> QCoro::Task<QString> {
        const CommandResult result = co_await transport.run(QStringLiteral("id -un"));
        try {
            co_await transport.listDirectory(QStringLiteral("/missing"));
        } catch (const TransportError& e) {
            co_return result.stdout.trimmed() + QLatin1Char('|') + e.localizedDescription();
        }
        // Reached only if the listing did not fail; the empty text then fails the comparison
        // below.
        co_return QString();
    };
    EXPECT_EQ(QCoro::waitFor(task()), QStringLiteral("ops|명령이 실패했다: 경로를 읽지 못했다: /missing"));
}
