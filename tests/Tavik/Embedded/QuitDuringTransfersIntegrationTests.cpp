// Ending the process while the transport still has answers on their way, against OpenSSH sshd on
// 127.0.0.1. A run of this test binary started by the test below uploads and runs commands, then
// lets its loop and its application object end with answers still to come; the test waits for
// that run to end.
#include "Common/TestSupport.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/EmbeddedTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

using namespace tavik;
using namespace std::chrono_literals;
namespace tt = tavik::test;

namespace {

constexpr char childSwitch[] = "TAVIK_QUIT_DURING_TRANSFERS_CHILD";
constexpr char quitMark[] = "quitting now";
// Fewer than sshd's sessions per connection, with the upload's.
constexpr int commandCount = 8;

// What the run started by the test is to connect to and move, one line each: port, user, key,
// client home, local file, remote target.
struct ChildOrders {
    int port = 0;
    QString user, key, home, local, remote;

    QString text() const
    {
        return QStringList{QString::number(port), user, key, home, local, remote}.join(u'\n');
    }
    static ChildOrders from(const QString& text)
    {
        const QStringList lines = text.split(u'\n');
        return {lines.value(0).toInt(), lines.value(1), lines.value(2),
                lines.value(3),         lines.value(4), lines.value(5)};
    }
};

// The run's watchers outlive its application object, as a coroutine's await does whose frame
// never resumed; the upload's last byte is told from the transport's own thread.
std::vector<std::unique_ptr<QFutureWatcherBase>> childWatchers;
std::atomic<bool> lastByteSent{false};

template <class T> void watch(const QFuture<T>& future)
{
    auto watcher = std::make_unique<QFutureWatcher<T>>();
    watcher->setFuture(future);
    childWatchers.push_back(std::move(watcher));
}

// Runs where the application object goes, before it lets go of the events still queued: answers
// of the upload and of the commands arrive meanwhile, as they do on a machine whose windows take
// a while to go. Waits for the upload's last byte, then gives its answer time to come.
void slowTeardown()
{
    QElapsedTimer waited;
    waited.start();
    while (!lastByteSent && waited.elapsed() < 20'000)
        QThread::msleep(5);
    QThread::msleep(300);
}

void runChild()
{
    const ChildOrders orders = ChildOrders::from(qEnvironmentVariable(childSwitch));
    const auto transport = tt::uncheckedTransport("127.0.0.1", orders.port, orders.user.toStdString(),
                                                  orders.key.toStdString(), orders.home.toStdString());
    FileTransferRequest upload;
    upload.direction = TransferDirection::upload;
    upload.localPath = orders.local;
    upload.remotePath = orders.remote;
    watch(transport->transfer(upload, [](double done) {
        if (done >= 1.0)
            lastByteSent = true;
    }));
    // Answers one after another, well past the quit.
    QList<QFuture<CommandResult>> commands;
    for (int i = 0; i < commandCount; ++i) {
        commands.append(transport->run(QStringLiteral("sleep %1; echo %2").arg(0.1 * i).arg(i)));
        watch(commands.last());
    }
    // Quit once answers flow.
    ASSERT_TRUE(tt::processEventsUntil([&] { return commands.first().isFinished(); }, 120s));
    qAddPostRoutine(slowTeardown);
    printf("%s\n", quitMark);
    fflush(stdout);
}

struct QuitDuringTransfers : ::testing::Test {
    tt::TempDir dir;
};

} // namespace

TEST_F(QuitDuringTransfers, TheProcessEndsWhateverIsUnderWay)
{
    if (qEnvironmentVariableIsSet(childSwitch)) {
        runChild();
        return;
    }
    // Only here: each run's child starts from this same case and reaches the server through its orders.
    tt::SshdServer server{tt::SshdOptions{{"ed25519"}, {"ed25519"}, {}, ""}};
    const std::string local = dir.file("big.bin");
    std::filesystem::create_directories(dir.file("client-home"));
    {
        QFile file(QString::fromStdString(local));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(48) << 20));
    }
    const ChildOrders orders{server.port(),
                             QString::fromStdString(server.user()),
                             QString::fromStdString(server.clientKeyPath("ed25519")),
                             QString::fromStdString(dir.file("client-home")),
                             QString::fromStdString(local),
                             QString::fromStdString(dir.file("big.copy"))};

    constexpr int runs = 20;
    qint64 slowest = 0;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childSwitch), orders.text());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=QuitDuringTransfers.TheProcessEndsWhateverIsUnderWay")});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray said;
        QDeadlineTimer signedIn(180s);
        while (!said.contains(quitMark) && child.state() == QProcess::Running && !signedIn.hasExpired()) {
            child.waitForReadyRead(100);
            said += child.readAllStandardOutput();
        }
        ASSERT_TRUE(said.contains(quitMark))
            << "run " << run << " never came to its quit:\n"
            << said.toStdString() << child.readAllStandardError().toStdString();
        QElapsedTimer quitting;
        quitting.start();
        // Bounds only a hang: a run that hangs stays for good.
        const bool ended = child.state() != QProcess::Running || child.waitForFinished(60'000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        ASSERT_TRUE(ended) << "run " << run << " stayed after its quit";
        slowest = std::max(slowest, quitting.elapsed());
        said += child.readAllStandardOutput();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << "run " << run;
        EXPECT_EQ(child.exitCode(), 0) << "run " << run << ":\n"
                                       << said.toStdString() << child.readAllStandardError().toStdString();
    }
    RecordProperty("slowest_quit_ms", int(slowest));
}
