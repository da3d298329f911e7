// One instance per user: the lock in the configuration folder and the knock of a later launch.
#include "Tavik/App/InstanceLock.h"
#include "Tavik/App/TerminationSignals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tavik;

namespace {

// A launch from another thread while this one's event loop runs, so that a lock held here can
// answer; true when the launch was refused, and then `unanswered` holds what it said.
bool refusedElsewhere(const QString& folder, QString* unanswered = nullptr, bool knock = true)
{
    auto launch = std::async(std::launch::async, [folder, knock] {
        QString said;
        InstanceLock::Options options;
        options.knock = knock;
        const bool refused = InstanceLock::acquire(folder, options, &said) == nullptr;
        return std::make_pair(refused, said);
    });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return launch.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30'000));
    const auto [refused, said] = launch.get();
    if (unanswered)
        *unanswered = said;
    return refused;
}

TEST(InstanceLock, ASecondLaunchKnocksAndEndsUntilTheFirstLetsGo)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString config = folder.filePath(QStringLiteral("Tavik"));

    auto first = InstanceLock::acquire(config);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isHeld());
    QSignalSpy knocks(first.get(), &InstanceLock::activationRequested);

    QString unanswered = QStringLiteral("unset");
    EXPECT_TRUE(refusedElsewhere(config, &unanswered)) << "a second instance must not start";
    EXPECT_EQ(unanswered, QString()) << "the running one answered";
    EXPECT_TRUE(QTest::qWaitFor([&] { return knocks.size() == 1; }, 5000)) << "the running one comes forward";
    EXPECT_TRUE(refusedElsewhere(config));
    EXPECT_TRUE(QTest::qWaitFor([&] { return knocks.size() == 2; }, 5000));

    // A launch that does not knock ends the same way and leaves the running one alone: the next
    // knock is the third.
    unanswered = QStringLiteral("unset");
    EXPECT_TRUE(refusedElsewhere(config, &unanswered, false));
    EXPECT_EQ(unanswered, QString());
    EXPECT_TRUE(refusedElsewhere(config));
    EXPECT_TRUE(QTest::qWaitFor([&] { return knocks.size() == 3; }, 5000));
    EXPECT_EQ(knocks.size(), 3);

    // Another folder is another user's configuration.
    QTemporaryDir otherFolder;
    EXPECT_TRUE(InstanceLock::acquire(otherFolder.path()));

    first->release();
    EXPECT_FALSE(first->isHeld());
    auto next = InstanceLock::acquire(config);
    ASSERT_TRUE(next) << "a restart's next instance takes over";
    EXPECT_TRUE(refusedElsewhere(config));
    next.reset();
    EXPECT_TRUE(InstanceLock::acquire(config)) << "an ended instance leaves no lock behind";
}

constexpr char roleVariable[] = "TAVIK_INSTANCE_LOCK_ROLE";
constexpr char folderVariable[] = "TAVIK_INSTANCE_LOCK_FOLDER";

// This test binary again, in a role of the calling test: "launch" (a second launch), "holder" (a
// running instance) or "busy holder" (a running instance whose event loop starts only when a line
// arrives on its standard input).
std::unique_ptr<QProcess> startRole(const char* role, const QString& folder)
{
    auto process = std::make_unique<QProcess>();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(roleVariable), QString::fromLatin1(role));
    environment.insert(QString::fromLatin1(folderVariable), folder);
    process->setProcessEnvironment(environment);
    process->start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=InstanceLockLaunches.") +
                    QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())});
    EXPECT_TRUE(process->waitForStarted());
    return process;
}

// Plays the role this process was started in, if any; false in the test itself.
bool playRole()
{
    const QByteArray role = qgetenv(roleVariable);
    const QString folder = qEnvironmentVariable(folderVariable);
    if (role == "launch") {
        std::printf("knocking\n");
        std::fflush(stdout);
        QString unanswered;
        const bool started = InstanceLock::acquire(folder, {}, &unanswered) != nullptr;
        std::printf(started ? "started\n" : "ended\n");
        std::fflush(stdout);
        // As the application does: a launch that nobody answered ends in failure.
        if (!unanswered.isEmpty())
            std::_Exit(1);
        return true;
    }
    if (role == "holder" || role == "busy holder") {
        auto lock = InstanceLock::acquire(folder);
        EXPECT_TRUE(lock);
        if (!lock)
            return true;
        QObject::connect(lock.get(), &InstanceLock::activationRequested, [] {
            std::printf("knocked\n");
            std::fflush(stdout);
        });
        std::printf("holding\n");
        std::fflush(stdout);
        if (role == "busy holder") {
            char line[16];
            [[maybe_unused]] const char* read = std::fgets(line, sizeof(line), stdin);
        }
        QTimer::singleShot(std::chrono::seconds(120), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        return true;
    }
    return false;
}

// Waits (30 s at most) for `marker` on the process's standard output.
bool waitForOutput(QProcess& process, const QByteArray& marker, QByteArray& seen)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!seen.contains(marker)) {
        if (std::chrono::steady_clock::now() > deadline || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(200);
        seen += process.readAllStandardOutput();
    }
    return true;
}

struct Ended {
    bool inTime = false;
    int exitCode = -1;
    QByteArray output;
    QString errors;
};

// Lets a launch end (30 s at most; a hung one is killed) and collects what it said.
Ended endOf(QProcess& launch)
{
    Ended ended;
    ended.inTime = launch.waitForFinished(30'000);
    if (!ended.inTime) {
        launch.kill();
        launch.waitForFinished();
    }
    ended.exitCode = launch.exitStatus() == QProcess::NormalExit ? launch.exitCode() : -1;
    ended.output = launch.readAllStandardOutput();
    ended.errors = QString::fromLocal8Bit(launch.readAllStandardError());
    return ended;
}

// A second launch ends in every case, and when the running one cannot answer (nothing listens, a
// stale socket, a socket path too long for the system, a stopped instance) it says so and names the
// lock file, instead of ending silently or waiting for good.
TEST(InstanceLockLaunches, ALaunchThatNobodyAnswersSaysSoAndNeverHangs)
{
    if (playRole())
        return;

    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    // Holds the lock of `folder` the way a running instance does, without answering at all.
    const auto holdSilently = [](const QString& folder) {
        const int fd = ::open(QFile::encodeName(folder + "/instance.lock").constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    };
    const auto expectUnanswered = [](const Ended& ended, const QString& folder) {
        EXPECT_TRUE(ended.inTime) << "the launch hung";
        EXPECT_EQ(ended.exitCode, 1);
        EXPECT_TRUE(ended.output.contains("ended")) << ended.output.toStdString();
        EXPECT_TRUE(ended.errors.contains(QStringLiteral("Tavik가 이미 실행 중이지만 응답하지 않습니다. 실행 "
                                                         "중인 Tavik를 끝낸 뒤 다시 여십시오. 잠금 파일: ") +
                                          folder + "/instance.lock"))
            << ended.errors.toStdString();
    };

    struct Case {
        const char* name;
        QString folder;
        bool staleSocket;
    };
    const Case silent[] = {
        {"nothing listens", base.filePath("quiet"), false},
        {"a stale socket", base.filePath("stale"), true},
        {"a socket path too long", base.filePath(QString(120, QLatin1Char('l'))), false},
    };
    for (const auto& c : silent) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(c.folder));
        const int held = holdSilently(c.folder);
        if (c.staleSocket) {
            // A socket file whose listener has gone: connecting to it is refused.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(c.folder + "/instance.socket");
            std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
            ::close(fd);
        }
        auto launch = startRole("launch", c.folder);
        expectUnanswered(endOf(*launch), c.folder);
        ::close(held);
    }

    // A running instance answers: the launch ends quietly and the running one comes forward.
    const QString running = base.filePath("running");
    auto holder = startRole("holder", running);
    QByteArray heard;
    ASSERT_TRUE(waitForOutput(*holder, "holding", heard));
    {
        auto launch = startRole("launch", running);
        const Ended ended = endOf(*launch);
        EXPECT_TRUE(ended.inTime);
        EXPECT_EQ(ended.exitCode, 0);
        EXPECT_TRUE(ended.output.contains("ended"));
        EXPECT_FALSE(ended.errors.contains(QStringLiteral("응답하지 않습니다")))
            << ended.errors.toStdString();
        EXPECT_TRUE(waitForOutput(*holder, "knocked", heard));
    }

    // The running instance is stopped: many launches, all at once; each ends when its time is up
    // and says so.
    ASSERT_EQ(::kill(pid_t(holder->processId()), SIGSTOP), 0);
    std::vector<std::unique_ptr<QProcess>> launches;
    for (int i = 0; i < 7; ++i)
        launches.push_back(startRole("launch", running));
    for (auto& launch : launches)
        expectUnanswered(endOf(*launch), running);
    ::kill(pid_t(holder->processId()), SIGCONT);
    holder->kill();
    holder->waitForFinished();
}

// Many launches at once while the running instance is busy for a moment (its event loop not yet
// turning): more knocks than a small socket queue holds. Each waits its turn within the time limit;
// all are answered, end quietly and bring the running one forward.
TEST(InstanceLockLaunches, ManyLaunchesAtOnceAreAllAnsweredByABusyInstance)
{
    if (playRole())
        return;

    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString running = base.filePath("running");
    auto holder = startRole("busy holder", running);
    QByteArray heard;
    ASSERT_TRUE(waitForOutput(*holder, "holding", heard));

    std::vector<std::unique_ptr<QProcess>> launches;
    for (int i = 0; i < 8; ++i)
        launches.push_back(startRole("launch", running));
    // What each launch said so far: all are knocking (or, when refused at once, done).
    std::vector<QByteArray> said(launches.size());
    for (std::size_t i = 0; i < launches.size(); ++i)
        waitForOutput(*launches[i], "knocking", said[i]);
    // The instance stays busy a moment longer, or until a launch gives up on it.
    [[maybe_unused]] const bool gaveUp = QTest::qWaitFor(
        [&] {
            return std::any_of(launches.begin(), launches.end(),
                               [](const auto& launch) { return launch->state() == QProcess::NotRunning; });
        },
        1000);
    holder->write("go\n");
    holder->waitForBytesWritten();

    for (std::size_t i = 0; i < launches.size(); ++i) {
        const Ended ended = endOf(*launches[i]);
        const QByteArray output = said[i] + ended.output;
        EXPECT_TRUE(ended.inTime) << "the launch hung";
        EXPECT_EQ(ended.exitCode, 0);
        EXPECT_TRUE(output.contains("knocking\nended")) << output.toStdString();
        EXPECT_FALSE(ended.errors.contains(QStringLiteral("응답하지 않습니다")))
            << ended.errors.toStdString();
    }
    EXPECT_TRUE(waitForOutput(*holder, "knocked", heard));
    holder->kill();
    holder->waitForFinished();
}

TEST(TerminationSignals, TermAndHangUpReachTheMainThreadInsteadOfKillingTheProcess)
{
    for (const int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        TerminationSignals watcher;
        QSignalSpy received(&watcher, &TerminationSignals::received);
        ASSERT_EQ(::raise(number), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 5000));
        EXPECT_EQ(received.size(), 1);
        EXPECT_EQ(received.first().first().toInt(), number);
    }
}

} // namespace
