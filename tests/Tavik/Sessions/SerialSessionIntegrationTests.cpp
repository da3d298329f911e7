// A serial console session end to end over a pseudo-terminal pair: the session opens the
// terminal's slave side as its device, the test plays the board on the master side.
#include "SessionTestSupport.h"

#include "Tavik/Features/Terminal/PseudoTerminal.h"

#include <QThread>

#include <condition_variable>
#include <mutex>

namespace tavik {
namespace {

int occurrences(const VTEngine& engine, const QString& text)
{
    int count = 0;
    for (const auto& row : engine.scrollback())
        count += VTEngine::plainText(row).count(text);
    for (const auto& row : engine.buffer())
        count += VTEngine::plainText(row).count(text);
    return count;
}

using test::PseudoTerminal;

// The device is looked for away from the main thread: the attempt ends in a later turn of the loop.
[[nodiscard]] bool settled(const Session& session)
{
    return test::processEventsUntil([&] { return !session.state().isConnecting(); });
}

class SerialSession : public test::SessionFixture {
protected:
    std::shared_ptr<Session> serialSession(const QString& devicePath)
    {
        Site site = test::serverSite(QStringLiteral("board"));
        site.kind = SiteKind::serial;
        site.serialDevice = SerialDeviceIdentity{};
        site.serialDevice->lastPath = devicePath;
        SessionEnvironment env = environment();
        env.scanSerialDevices = [devicePath] {
            SerialDeviceInfo device;
            device.path = devicePath;
            return QList<SerialDeviceInfo>{device};
        };
        return Session::create(site, ResolvedSettings{}, env);
    }
};

TEST_F(SerialSession, TypesSeesOutputAndNoticesTheUnplugOnce)
{
    PseudoTerminal board;
    const auto session = serialSession(board.path());
    session->connect();
    ASSERT_TRUE(settled(*session));
    ASSERT_EQ(session->state(), ConnectionState::connected());
    EXPECT_EQ(session->serialPath(), board.path());
    EXPECT_TRUE(session->terminal()->isRunning());
    EXPECT_TRUE(transports[0]->shellRequests().isEmpty()) << "a serial console never uses its transport";

    session->terminal()->send(QStringLiteral("help\r"));
    EXPECT_EQ(board.received(5), QByteArray("help\r"));

    ASSERT_TRUE(board.type("U-Boot 2024.01\r\n=> "));
    const auto& engine = session->terminal()->engine();
    ASSERT_TRUE(test::processEventsUntil([&] { return engine.currentLineText() == QStringLiteral("=>"); }));
    EXPECT_EQ(VTEngine::plainText(engine.buffer()[0]).trimmed(), QStringLiteral("U-Boot 2024.01"));

    board.unplug();
    ASSERT_TRUE(test::processEventsUntil([&] { return session->state().isFailed(); }));
    EXPECT_EQ(session->state(),
              ConnectionState::failed(QStringLiteral("장치가 빠졌습니다 — 다시 꽂고 접속하십시오")));
    EXPECT_FALSE(session->terminal()->isRunning());
    EXPECT_EQ(session->terminal()->exitCode(), 1);
    test::settle(std::chrono::milliseconds(50));
    EXPECT_EQ(occurrences(engine, QStringLiteral("── 장치가 빠졌습니다 ──")), 1);

    // Reconnecting finds the device gone: the open's own sentence, after the reconnect line.
    session->connect();
    ASSERT_TRUE(settled(*session));
    EXPECT_EQ(session->state(),
              ConnectionState::failed(QStringLiteral("장치가 없습니다 — 빠졌거나 자리가 바뀌었습니다")));
    EXPECT_EQ(occurrences(engine, QStringLiteral("── 다시 접속 ──")), 1);
    EXPECT_FALSE(session->terminal()->exitCode().has_value());
}

TEST_F(SerialSession, ATypedPathTheScanDoesNotListStillOpens)
{
    // A port kept by its path alone (typed in the picker) that no scan lists: a link under
    // /dev/serial, a UART udev does not describe, here a pseudo-terminal.
    PseudoTerminal board;
    Site site = test::serverSite(QStringLiteral("board"));
    site.kind = SiteKind::serial;
    site.serialDevice = SerialDeviceIdentity{};
    site.serialDevice->lastPath = board.path();
    SessionEnvironment env = environment();
    env.scanSerialDevices = [] { return QList<SerialDeviceInfo>{}; };
    const auto session = Session::create(site, ResolvedSettings{}, env);
    session->connect();
    ASSERT_TRUE(settled(*session));
    ASSERT_EQ(session->state(), ConnectionState::connected());
    EXPECT_EQ(session->serialPath(), board.path());
    session->disconnect();

    // A path that names no device is still missing.
    site.serialDevice->lastPath = board.path() + QStringLiteral("-gone");
    const auto gone = Session::create(site, ResolvedSettings{}, env);
    gone->connect();
    ASSERT_TRUE(settled(*gone));
    EXPECT_TRUE(gone->state().isFailed());
}

TEST_F(SerialSession, DisconnectingByHandEndsTheWatchWithoutAFailure)
{
    PseudoTerminal board;
    const auto session = serialSession(board.path());
    session->connect();
    ASSERT_TRUE(settled(*session));
    ASSERT_EQ(session->state(), ConnectionState::connected());
    session->disconnect();
    EXPECT_EQ(session->state(), ConnectionState::idle());
    test::settle(std::chrono::milliseconds(60));
    EXPECT_EQ(session->state(), ConnectionState::idle());
    EXPECT_EQ(session->serialPath(), board.path()) << "the last device path is kept";
    EXPECT_EQ(occurrences(session->terminal()->engine(), QStringLiteral("장치가 빠졌습니다")), 0);
    EXPECT_TRUE(transports[0]->disconnectCount() == 0);

    // The line is free again: a reconnect opens it anew.
    // The port lets go of its exclusive hold shortly after the disconnect.
    ASSERT_TRUE(test::processEventsUntil([&] {
        session->connect();
        return session->state().isConnected();
    }));
    session->terminal()->send(QStringLiteral("x"));
    EXPECT_EQ(board.received(1), QByteArray("x"));
}

// The scan runs on another thread while the window goes on; what it finds after a disconnect, or
// after the session was let go of, opens nothing.
TEST_F(SerialSession, TheScanRunsOffTheMainThreadAndALateOneOpensNothing)
{
    PseudoTerminal board;
    struct Scan {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = true;
        int started = 0;
        bool onMainThread = false;
    };
    const auto scan = std::make_shared<Scan>();
    const QString path = board.path();
    const auto release = [&] {
        const std::lock_guard lock(scan->mutex);
        scan->held = false;
        scan->changed.notify_all();
    };
    const auto started = [&](int count) {
        std::unique_lock lock(scan->mutex);
        return scan->changed.wait_for(lock, std::chrono::seconds(60), [&] { return scan->started >= count; });
    };
    Site site = test::serverSite(QStringLiteral("board"));
    site.kind = SiteKind::serial;
    site.serialDevice = SerialDeviceIdentity{};
    site.serialDevice->lastPath = path;
    SessionEnvironment env = environment();
    env.scanSerialDevices = [scan, path] {
        std::unique_lock lock(scan->mutex);
        ++scan->started;
        scan->changed.notify_all();
        // Held on the main thread, it would hold the test itself.
        if (QThread::currentThread() == qApp->thread())
            scan->onMainThread = true;
        else
            scan->changed.wait(lock, [&] { return !scan->held; });
        SerialDeviceInfo device;
        device.path = path;
        return QList<SerialDeviceInfo>{device};
    };

    // Disconnected while the scan runs: idle, and the device found later is left closed.
    const auto session = Session::create(site, ResolvedSettings{}, env);
    session->connect();
    EXPECT_EQ(session->state(), ConnectionState::connecting());
    ASSERT_TRUE(started(1)) << "the scan waits for the main thread";
    session->disconnect();
    release();
    test::settle(std::chrono::milliseconds(50));
    EXPECT_EQ(session->state(), ConnectionState::idle());
    EXPECT_FALSE(session->terminal()->isRunning());
    EXPECT_FALSE(session->serialPath().has_value());

    // Let go of while the scan runs.
    {
        const std::lock_guard lock(scan->mutex);
        scan->held = true;
    }
    auto held = Session::create(site, ResolvedSettings{}, env);
    const std::weak_ptr<Session> released = held;
    held->connect();
    ASSERT_TRUE(started(2));
    held.reset();
    EXPECT_TRUE(released.expired());
    release();
    test::settle(std::chrono::milliseconds(50));

    // Undisturbed, the same scan opens the line.
    session->connect();
    ASSERT_TRUE(settled(*session));
    EXPECT_EQ(session->state(), ConnectionState::connected());
    EXPECT_EQ(session->serialPath(), path);
    session->terminal()->send(QStringLiteral("x"));
    EXPECT_EQ(board.received(1), QByteArray("x"));
    EXPECT_FALSE(scan->onMainThread);
}

} // namespace
} // namespace tavik
