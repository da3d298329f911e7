// A serial port on a pseudo-terminal pair: the test holds the master side as the "device".
#include "Common/TestSupport.h"
#include "Core/LogCapture.h"
#include "Support/AwaitFuture.h"

#include "Tavik/Transport/Serial/SerialPort.h"
#include "Tavik/Transport/Serial/SerialSpeed.h"
#include "Tavik/Transport/Serial/SleepInhibitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace tavik;
using tavik::test::LogCapture;
using tavik::test::processEventsUntil;
using Clock = std::chrono::steady_clock;

namespace {

const QString unplugged = QStringLiteral("장치가 빠졌습니다");

class PtyPair {
public:
    PtyPair()
    {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        m_path = QString::fromLocal8Bit(name);
    }
    ~PtyPair()
    {
        closeMaster();
        if (m_slave >= 0)
            ::close(m_slave);
    }
    int master() const { return m_master; }
    const QString& path() const { return m_path; }
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }
    void writeAll(const QByteArray& bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::write(m_master, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n <= 0)
                throw std::runtime_error("master write failed");
            done += n;
        }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

// Reads the master side on a thread, keeping each read with the time it arrived.
class MasterReader {
public:
    struct Chunk {
        Clock::time_point at;
        QByteArray bytes;
    };

    explicit MasterReader(int fd) : m_fd(fd), m_thread([this] { loop(); }) {}
    ~MasterReader()
    {
        m_stop = true;
        m_thread.join();
    }
    QList<Chunk> chunks()
    {
        std::lock_guard guard(m_lock);
        return m_chunks;
    }
    QByteArray all()
    {
        QByteArray bytes;
        for (const auto& chunk : chunks())
            bytes += chunk.bytes;
        return bytes;
    }

private:
    void loop()
    {
        char buffer[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            std::lock_guard guard(m_lock);
            m_chunks.append({Clock::now(), QByteArray(buffer, n)});
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    QList<Chunk> m_chunks;
    std::thread m_thread;
};

struct Recorder {
    QByteArray output;
    QList<qsizetype> batches;
    QStringList closes;
    QStringList events;

    void attach(SerialPort& port)
    {
        port.setOnOutput([this](const QByteArray& bytes) {
            output += bytes;
            batches << bytes.size();
            events << QStringLiteral("output");
        });
        port.setOnClose([this](const QString& message) {
            closes << message;
            events << QStringLiteral("close");
        });
    }
};

const SerialLineConfig plain{115200, 8, 1, SerialParity::none, SerialFlowControl::none};

// Numbers from 0 up, each followed by `separator`, until the text holds at least `size` bytes.
QByteArray countingStream(qsizetype size, const QByteArray& separator)
{
    QByteArray stream;
    for (int i = 0; stream.size() < size; ++i)
        stream += QByteArray::number(i) + separator;
    return stream;
}

// Takes the port's output until the recorder holds as much as `stream` (a minute at the most),
// then waits for the device's writer; false when the output fell short.
bool allOutputArrives(const Recorder& recorder, const QByteArray& stream, std::thread& device)
{
    const bool all =
        processEventsUntil([&] { return recorder.output.size() >= stream.size(); }, std::chrono::seconds(60));
    device.join();
    return all;
}

// Lets the event loop run for a while, for what should not happen in it.
void letEventsRun(std::chrono::milliseconds time)
{
    processEventsUntil([] { return false; }, time);
}

// A private bus with a stand-in logind on it, which the application takes for its system bus
// while this lives. The stand-in writes each lock it hands out and each it sees let go.
class StandInLogind {
public:
    StandInLogind()
    {
        const std::string busFile = m_dir.file("bus");
        const std::string script = "echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + busFile + ".tmp' && mv '" +
                                   busFile + ".tmp' '" + busFile + "' && exec /usr/bin/python3 '" +
                                   TAVIK_FIXTURES_DIR + "/login1/stand_in_login1.py'";
        m_bus = std::make_unique<test::BackgroundProcess>(
            std::vector<std::string>{"dbus-run-session", "--", "sh", "-c", script}, m_dir.file("login1.log"));
        std::string address;
        for (int i = 0; i < 400 && address.empty(); ++i) {
            std::ifstream in(busFile);
            std::getline(in, address);
            if (address.empty())
                QThread::msleep(50);
        }
        m_previous = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray::fromStdString(address));
        m_ready = !address.empty() && says(QStringLiteral("ready"));
    }
    ~StandInLogind() { qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_previous); }

    bool ready() const { return m_ready; }
    // The bus daemon the stand-in sits on, which a test may freeze; -1 when it is not found.
    pid_t busDaemon() const { return child("dbus-daemon"); }
    // The stand-in itself, which a test may freeze to have it answer late; -1 when it is not found.
    pid_t standIn() const { return child("python3"); }
    QString log() const { return QString::fromStdString(test::readFile(m_dir.file("login1.log"))); }
    // Waits (a minute at most) until the stand-in has written the line.
    bool says(const QString& line) const
    {
        return processEventsUntil([&] { return log().split(u'\n').contains(line); });
    }

private:
    // The process named `name` that the bus session started.
    pid_t child(const QByteArray& name) const
    {
        QDir proc(QStringLiteral("/proc"));
        for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number)
                continue;
            QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (comm) state ppid ..."
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1) == name && fields.size() > 1 &&
                fields[1].toInt() == m_bus->pid())
                return pid;
        }
        return -1;
    }

    test::TempDir m_dir;
    std::unique_ptr<test::BackgroundProcess> m_bus;
    QByteArray m_previous;
    bool m_ready = false;
};

// Stops a process, as a hung daemon is, until this ends or `thaw` is called.
class Frozen {
public:
    explicit Frozen(pid_t pid) : m_pid(pid) { m_frozen = pid > 0 && ::kill(pid, SIGSTOP) == 0; }
    ~Frozen() { thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    bool frozen() const { return m_frozen; }
    void thaw()
    {
        if (std::exchange(m_frozen, false))
            ::kill(m_pid, SIGCONT);
    }

private:
    pid_t m_pid;
    bool m_frozen = false;
};

// A stand-in logind on a bus daemon that has stopped, as a hung one does, with nothing said yet
// about a missing logind.
struct SilentBus {
    SilentBus() { SleepInhibitor::forgetLoggedReasonForTesting(); }
    bool ready() const { return logind.ready() && bus.frozen(); }

    StandInLogind logind;
    Frozen bus{logind.busDaemon()};
};

// The longest wait between two turns of the main loop while it lives, seen by a timer that asks
// for a turn every few milliseconds.
class LoopWatch {
public:
    LoopWatch()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    Clock::duration longest() const { return std::max(m_longest, Clock::now() - m_last); }

private:
    QTimer m_timer;
    Clock::time_point m_last = Clock::now();
    Clock::duration m_longest{};
};

} // namespace

// While a line is open the machine does not fall asleep: the port holds logind's inhibitor lock
// from the open until the line ends, whichever way it ends.
TEST(SerialPortIntegration, AnOpenLineHoldsOffSleepUntilItEnds)
{
    StandInLogind logind;
    ASSERT_TRUE(logind.ready()) << logind.log().toStdString();
    const auto taken = [](int number) {
        return QStringLiteral("taken %1 what=idle:sleep who=Tavik why=직렬 콘솔 읽기 mode=block").arg(number);
    };
    const auto released = [](int number) { return QStringLiteral("released %1").arg(number); };
    LogCapture log;

    {
        SCOPED_TRACE("closed by the user");
        PtyPair pty;
        SerialPort port;
        Recorder recorder;
        recorder.attach(port);
        ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
        ASSERT_TRUE(logind.says(taken(1))) << logind.log().toStdString();
        // Held while the line works.
        pty.writeAll("boot\r\n");
        ASSERT_TRUE(processEventsUntil([&] { return recorder.output == "boot\r\n"; }));
        EXPECT_FALSE(logind.log().contains(released(1)));
        port.close();
        EXPECT_TRUE(logind.says(released(1))) << logind.log().toStdString();
    }
    {
        SCOPED_TRACE("the device goes");
        PtyPair pty;
        SerialPort port;
        Recorder recorder;
        recorder.attach(port);
        ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
        ASSERT_TRUE(logind.says(taken(2))) << logind.log().toStdString();
        EXPECT_FALSE(logind.log().contains(released(2)));
        pty.closeMaster();
        EXPECT_TRUE(processEventsUntil([&] { return recorder.closes == QStringList{unplugged}; }));
        EXPECT_TRUE(logind.says(released(2))) << logind.log().toStdString();
    }
    {
        SCOPED_TRACE("the session ends and drops its port");
        PtyPair pty;
        auto port = std::make_unique<SerialPort>();
        ASSERT_EQ(port->open(pty.path(), plain), std::nullopt);
        ASSERT_TRUE(logind.says(taken(3))) << logind.log().toStdString();
        port.reset();
        EXPECT_TRUE(logind.says(released(3))) << logind.log().toStdString();
    }
    {
        SCOPED_TRACE("closed before logind answered");
        PtyPair pty;
        SerialPort port;
        ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
        port.close();
        // Whether the question had reached logind before the close is a matter of moments; a lock
        // handed out for it is let go all the same. A question asked after the close finds every
        // other lock released.
        const auto probe = SleepInhibitor::request(QStringLiteral("probe"));
        const auto onlyTheProbeHeld = [&] {
            const QString said = logind.log();
            bool probeHeld = false;
            for (int number = 1; said.contains(QStringLiteral("taken %1 ").arg(number)); ++number) {
                const bool isProbe = said.contains(
                    QStringLiteral("taken %1 what=idle:sleep who=Tavik why=probe ").arg(number));
                const bool gone = said.contains(released(number) + QLatin1Char('\n'));
                if (isProbe)
                    probeHeld = !gone;
                else if (!gone)
                    return false;
            }
            return probeHeld;
        };
        EXPECT_TRUE(processEventsUntil(onlyTheProbeHeld)) << logind.log().toStdString();
    }
    EXPECT_FALSE(log.lines().join(u'\n').contains(QStringLiteral("잠자기"))) << "logind answered every time";
}

// Without logind the line opens and works as before; why it could not hold off sleep is said once.
TEST(SerialPortIntegration, WithoutLogindTheLineOpensAndSaysWhyOnce)
{
    struct Case {
        const char* name;
        QByteArray address;
        const char* reason; // what the logged line names
    };
    test::TempDir dir;
    const std::string emptyBus = dir.file("no-such-bus");
    for (const Case& c :
         {Case{"no bus", QByteArray("unix:path=") + QByteArray::fromStdString(emptyBus), "no-such-bus"},
          Case{"a bus without logind", QByteArray(), "org.freedesktop.DBus.Error.ServiceUnknown"}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<test::BackgroundProcess> bus;
        QByteArray address = c.address;
        if (address.isEmpty()) {
            const std::string busFile = dir.file("bus");
            bus = std::make_unique<test::BackgroundProcess>(
                std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                busFile);
            ASSERT_TRUE(
                processEventsUntil([&] { return test::readFile(busFile).find('\n') != std::string::npos; },
                                   std::chrono::seconds(20)));
            const std::string printed = test::readFile(busFile);
            address = QByteArray::fromStdString(printed.substr(0, printed.find('\n')));
        }
        const QByteArray previous = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        SleepInhibitor::forgetLoggedReasonForTesting();
        LogCapture log;
        const auto said = [&] {
            return log.lines()
                .filter(QStringLiteral("[Tavik] 잠자기를 막지 못한 채 직렬 선을 연다: "))
                .size();
        };
        for (int open = 0; open < 2; ++open) {
            PtyPair pty;
            SerialPort port;
            Recorder recorder;
            recorder.attach(port);
            ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
            pty.writeAll("ok\n");
            EXPECT_TRUE(processEventsUntil([&] { return recorder.output == "ok\n"; }));
            EXPECT_TRUE(processEventsUntil([&] { return said() == 1; }))
                << log.lines().join(u'|').toStdString();
            port.close();
        }
        EXPECT_EQ(said(), 1);
        EXPECT_TRUE(log.lines().join(u'|').contains(QLatin1String(c.reason)))
            << log.lines().join(u'|').toStdString();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", previous);
    }
}

// A system bus that takes the connection and then says nothing (a hung bus daemon) holds up neither
// the line nor the window: the line opens and reads at once, the main loop keeps turning, and the
// lock is taken as soon as the bus answers after all.
TEST(SerialPortIntegration, ASilentSystemBusHoldsUpNeitherTheLineNorTheWindow)
{
    SilentBus silent;
    ASSERT_TRUE(silent.ready()) << silent.logind.log().toStdString();
    auto& [logind, bus] = silent;
    LogCapture log;
    LoopWatch loop;

    PtyPair pty;
    SerialPort port;
    Recorder recorder;
    recorder.attach(port);
    ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
    pty.writeAll("boot\r\n");
    ASSERT_TRUE(processEventsUntil([&] { return recorder.output == "boot\r\n"; }));
    // Read while the question is still open: the bus has not answered, and its time to answer is
    // not up (a line that waited for the bus would read only after its give-up is said).
    EXPECT_FALSE(logind.log().contains(QStringLiteral("taken"))) << logind.log().toStdString();
    EXPECT_FALSE(log.lines().join(u'\n').contains(QStringLiteral("잠자기")))
        << log.lines().join(u'\n').toStdString();
    // The main loop's longest pause meanwhile, as a figure for the record (speed is not judged here).
    ::testing::Test::RecordProperty(
        "longestLoopPauseMs",
        int(std::chrono::duration_cast<std::chrono::milliseconds>(loop.longest()).count()));

    bus.thaw();
    EXPECT_TRUE(
        logind.says(QStringLiteral("taken 1 what=idle:sleep who=Tavik why=직렬 콘솔 읽기 mode=block")))
        << logind.log().toStdString();
    port.close();
    EXPECT_TRUE(logind.says(QStringLiteral("released 1"))) << logind.log().toStdString();
    EXPECT_FALSE(log.lines().join(u'\n').contains(QStringLiteral("잠자기"))) << "logind answered in time";
}

// A bus still silent when the question's time is up is said to be, once; a question still open
// when its line closes is dropped at once, and logind, should it answer later, is let go.
TEST(SerialPortIntegration, ASilentSystemBusIsGivenUpInTimeAndOnClose)
{
    SilentBus silent;
    ASSERT_TRUE(silent.ready()) << silent.logind.log().toStdString();
    auto& [logind, bus] = silent;
    LogCapture log;
    const auto said = [&] {
        return log.lines().filter(QStringLiteral("[Tavik] 잠자기를 막지 못한 채 직렬 선을 연다: "));
    };
    {
        const auto first = SleepInhibitor::request(QStringLiteral("a"), std::chrono::milliseconds(100));
        const auto second = SleepInhibitor::request(QStringLiteral("b"), std::chrono::milliseconds(100));
        ASSERT_TRUE(processEventsUntil([&] { return said().size() == 1; }));
        EXPECT_TRUE(said().join(u'|').contains(QStringLiteral("did not answer in time")))
            << said().join(u'|').toStdString();
        EXPECT_FALSE(first->held());
        EXPECT_FALSE(second->held());
    }
    // Dropped while it waits: the drop stops the question rather than waiting for the bus.
    SleepInhibitor::request(QStringLiteral("c")).reset();
    {
        SerialPort port;
        PtyPair pty;
        ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
        port.close();
    }
    bus.thaw();
    // Nothing asked for is left waiting at the bus: a new question is the first logind sees.
    const auto later = SleepInhibitor::request(QStringLiteral("d"));
    EXPECT_TRUE(logind.says(QStringLiteral("taken 1 what=idle:sleep who=Tavik why=d mode=block")))
        << logind.log().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return later->held(); }));
    EXPECT_EQ(said().size(), 1);
}

// A logind that answers only after the question's time is up still gives the lock: the line is
// said to go without it meanwhile, and the lock is held from the late answer on.
TEST(SerialPortIntegration, ALogindThatAnswersLateStillGivesTheLock)
{
    StandInLogind logind;
    ASSERT_TRUE(logind.ready()) << logind.log().toStdString();
    SleepInhibitor::forgetLoggedReasonForTesting();
    LogCapture log;
    const auto said = [&] {
        return log.lines().filter(QStringLiteral("[Tavik] 잠자기를 막지 못한 채 직렬 선을 연다: "));
    };
    Frozen busy(logind.standIn());
    ASSERT_TRUE(busy.frozen());
    const auto inhibitor = SleepInhibitor::request(QStringLiteral("late"), std::chrono::milliseconds(100));
    ASSERT_TRUE(processEventsUntil([&] { return said().size() == 1; }));
    EXPECT_TRUE(said().join(u'|').contains(QStringLiteral("did not answer in time")))
        << said().join(u'|').toStdString();
    EXPECT_FALSE(inhibitor->held());

    busy.thaw();
    EXPECT_TRUE(logind.says(QStringLiteral("taken 1 what=idle:sleep who=Tavik why=late mode=block")))
        << logind.log().toStdString();
    EXPECT_TRUE(processEventsUntil([&] { return inhibitor->held(); }));
    inhibitor->release();
    EXPECT_TRUE(logind.says(QStringLiteral("released 1"))) << logind.log().toStdString();
    EXPECT_EQ(said().size(), 1);
}

TEST(SerialPortIntegration, MissingPathAndBusyDevice)
{
    SerialPort nowhere;
    const auto failure = nowhere.open(QStringLiteral("/dev/ttyTavikNoSuchDevice"), plain);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), SerialPort::OpenFailure::Kind::missing);
    EXPECT_EQ(failure->message(), QStringLiteral("장치가 없습니다 — 빠졌거나 자리가 바뀌었습니다"));

    PtyPair pty;
    SerialPort first;
    ASSERT_EQ(first.open(pty.path(), plain), std::nullopt);
    SerialPort second;
    const auto busy = second.open(pty.path(), plain);
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->kind(), SerialPort::OpenFailure::Kind::busy);

    // Closing the first releases the device: the reading thread has closed its descriptor.
    first.close();
    SerialPort third;
    EXPECT_EQ(third.open(pty.path(), plain), std::nullopt);
}

// Opens `path` the way a program that takes no lock does, in a process of its own; 0 when the
// open succeeded, else its errno. The terminal's exclusive mode does not bind the superuser, so
// a test running as root opens as nobody.
int openWithoutLock(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::geteuid() == 0)
        ::chmod(name.constData(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(255);
        const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(SerialPortIntegration, NoOtherProgramOpensTheLineWhileThePortHoldsIt)
{
    PtyPair pty;
    ASSERT_EQ(openWithoutLock(pty.path()), 0) << "the line is free before";
    {
        SerialPort port;
        ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
        EXPECT_EQ(openWithoutLock(pty.path()), EBUSY);
        port.close();
    }
    EXPECT_EQ(openWithoutLock(pty.path()), 0) << "and free again after the close";

    // A port whose open fails after taking the line lets go of it too.
    SerialPort refused;
    SerialLineConfig tooFast = plain;
    tooFast.baudRate = 5'000'000'000;
    ASSERT_TRUE(refused.open(pty.path(), tooFast).has_value());
    EXPECT_EQ(openWithoutLock(pty.path()), 0);
}

TEST(SerialPortIntegration, LineSettingsReadBackFromTheDevice)
{
    struct Case {
        SerialLineConfig config;
        int speed;
    };
    // The pseudo-terminal driver forces 8 data bits without parity, so those two are checked on
    // the computed attributes (SerialDiscoveryTest); stop bits, flow control, the receiver
    // flags and the speed are what the device keeps.
    const Case cases[] = {
        {{250000, 7, 2, SerialParity::even, SerialFlowControl::none}, 250000},
        {{115200, 8, 1, SerialParity::none, SerialFlowControl::rtsCts}, 115200},
        {{1000000, 8, 1, SerialParity::odd, SerialFlowControl::none}, 1000000},
        {{134, 8, 2, SerialParity::none, SerialFlowControl::none}, 134},
    };
    for (const Case& c : cases) {
        PtyPair pty;
        SerialPort port;
        ASSERT_EQ(port.open(pty.path(), c.config), std::nullopt);
        const int probe = ::open(pty.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(probe, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(probe, &t), 0);
        EXPECT_EQ(bool(t.c_cflag & CSTOPB), c.config.stopBits == 2) << c.speed;
        EXPECT_EQ(bool(t.c_cflag & CRTSCTS), c.config.flowControl == SerialFlowControl::rtsCts) << c.speed;
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(SerialSpeed::current(probe), c.speed);
        ::close(probe);
    }
}

TEST(SerialPortIntegration, SpeedsTheLineCannotTakeAreRefusedNotClamped)
{
    // Beyond what the kernel's speed field holds: refused before anything is set.
    for (const qint64 speed : {qint64(5'000'000'000), qint64(4'294'967'296)}) {
        SCOPED_TRACE(speed);
        PtyPair pty;
        SerialPort port;
        SerialLineConfig config;
        config.baudRate = speed;
        const auto failure = port.open(pty.path(), config);
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(
            failure->message().startsWith(QStringLiteral("이 장치는 %1 bps를 받지 않습니다 (").arg(speed)))
            << failure->message().toStdString();
    }
    // A driver that sets another speed than the one asked for does not take it: the line is
    // not left running at a speed nobody chose.
    struct Case {
        qint64 asked;
        qint64 set;
        bool takes;
    };
    const Case cases[] = {
        {250000, 250000, true},     {921600, 923077, true}, {3000000, 2990000, true},
        {12000000, 3000000, false}, {250000, 9600, false},  {1000000, 1040000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialSpeed::driverTakes(c.asked, c.set), c.takes) << c.asked << " set as " << c.set;
}

TEST(SerialPortIntegration, FortyBytesGoOutAsPacedSlices)
{
    // A reader on a thread of its own takes two slices in one read whenever it or the kernel
    // worker that hands pseudo-terminal output on runs late, so the slices are told apart at the
    // pauses themselves: while the line waits there, a non-blocking read of the master until it
    // has nothing takes everything written so far.
    PtyPair pty;
    const int master = pty.master();
    ASSERT_EQ(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK), 0);
    std::mutex lock;
    QByteArray received;
    QList<qsizetype> sentAtPauses;
    const auto drain = [&] {
        std::lock_guard guard(lock);
        char buffer[256];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            received.append(buffer, n);
        return received.size();
    };
    SerialPort port;
    port.setOnSlicePause([&] {
        const qsizetype sent = drain();
        std::lock_guard guard(lock);
        sentAtPauses << sent;
    });
    ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
    const QByteArray message = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    ASSERT_EQ(message.size(), 40);

    const auto written = Clock::now();
    port.write(message);
    ASSERT_TRUE(processEventsUntil([&] { return drain() >= message.size(); }));
    const auto arrived = Clock::now();
    std::lock_guard guard(lock);
    EXPECT_EQ(received, message);
    EXPECT_EQ(sentAtPauses, (QList<qsizetype>{16, 32}));
    // Two pauses of 2 ms each came before the last slice.
    EXPECT_GE(arrived - written, std::chrono::milliseconds(4));
}

TEST(SerialPortIntegration, SeparateWritesKeepTheirOrder)
{
    PtyPair pty;
    SerialPort port;
    ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
    MasterReader reader(pty.master());
    QByteArray expected;
    for (int i = 0; i < 60; ++i) {
        const QByteArray piece = QByteArray::number(i) + QByteArray(i % 23, char('a' + i % 26)) + ';';
        expected += piece;
        port.write(piece);
    }
    ASSERT_TRUE(processEventsUntil([&] { return reader.all().size() >= expected.size(); }));
    EXPECT_EQ(reader.all(), expected);
}

TEST(SerialPortIntegration, OutputUnderLoadArrivesWholeAndInOrder)
{
    PtyPair pty;
    SerialPort port;
    Recorder recorder;
    recorder.attach(port);
    ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);

    const QByteArray stream = countingStream(3 * 1024 * 1024, ",");
    std::thread device([&] { pty.writeAll(stream); });
    ASSERT_TRUE(allOutputArrives(recorder, stream, device)) << recorder.output.size();
    EXPECT_TRUE(recorder.output == stream);
    EXPECT_GT(recorder.batches.size(), 1);
    for (qsizetype batch : recorder.batches)
        EXPECT_LE(batch, SerialPort::flushBytes - 1 + SerialPort::readBufferSize);
    EXPECT_TRUE(recorder.closes.isEmpty());
}

TEST(SerialPortIntegration, ABusyMainThreadHoldsTheLineBackAndLosesNothing)
{
    PtyPair pty;
    SerialPort port;
    Recorder recorder;
    recorder.attach(port);
    ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);

    const QByteArray stream = countingStream(4 * 1024 * 1024, "\r\n");
    std::atomic<qsizetype> written{0};
    std::thread device([&] {
        while (written < stream.size()) {
            const ssize_t n = ::write(pty.master(), stream.constData() + written.load(),
                                      std::size_t(std::min<qsizetype>(4096, stream.size() - written)));
            if (n <= 0)
                return;
            written += n;
        }
    });
    // The main thread takes nothing for half a second: the port stops reading, and the device
    // gets no further than what is on its way plus the line's own buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const qsizetype heldAt = written;
    EXPECT_LT(heldAt,
              SerialPort::inFlightLimit + SerialPort::flushBytes + SerialPort::readBufferSize + 256 * 1024);
    ASSERT_TRUE(allOutputArrives(recorder, stream, device)) << recorder.output.size();
    EXPECT_TRUE(recorder.output == stream);
    EXPECT_TRUE(recorder.closes.isEmpty());
}

TEST(SerialPortIntegration, UnplugIsReportedOnceAfterTheLastOutput)
{
    PtyPair pty;
    SerialPort port;
    Recorder recorder;
    recorder.attach(port);
    ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
    pty.writeAll("boot: ok\r\n");
    ASSERT_TRUE(processEventsUntil([&] { return recorder.output == "boot: ok\r\n"; }));
    pty.closeMaster();
    ASSERT_TRUE(processEventsUntil([&] { return !recorder.closes.isEmpty(); }));
    letEventsRun(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.closes, QStringList{unplugged});
    EXPECT_EQ(recorder.events.last(), QStringLiteral("close"));
    // Writing to a port whose device is gone goes nowhere and reports nothing more.
    port.write("ignored");
    port.close();
    letEventsRun(std::chrono::milliseconds(50));
    EXPECT_EQ(recorder.closes.size(), 1);
}

TEST(SerialPortIntegration, OutputStreamingUntilUnplugComesBeforeTheReport)
{
    PtyPair pty;
    SerialPort port;
    Recorder recorder;
    recorder.attach(port);
    ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
    const QByteArray stream = countingStream(512 * 1024, "\n");
    // The device writes on its own: the port reads only as fast as the main thread takes the output,
    // and all of it arrives, whole and in order.
    std::thread device([&] { pty.writeAll(stream); });
    ASSERT_TRUE(allOutputArrives(recorder, stream, device)) << recorder.output.size();
    EXPECT_EQ(recorder.output, stream);
    EXPECT_TRUE(recorder.closes.isEmpty());

    // Unplugged right after a last line: the report comes once, after any output. (What the line
    // still held at the unplug is the kernel's to drop: a pseudo-terminal's hang-up flushes its
    // buffers, even between pieces it had already handed on, so only a short last write is
    // looked at, which it keeps or drops whole.)
    const QByteArray last = "login: ";
    pty.writeAll(last);
    pty.closeMaster();
    ASSERT_TRUE(processEventsUntil([&] { return !recorder.closes.isEmpty(); }));
    letEventsRun(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.closes, QStringList{unplugged});
    EXPECT_EQ(recorder.events.count(QStringLiteral("close")), 1);
    EXPECT_EQ(recorder.events.last(), QStringLiteral("close"));
    const QByteArray after = recorder.output.mid(stream.size());
    EXPECT_TRUE(after.isEmpty() || after == last) << after.toStdString();
}

TEST(SerialPortIntegration, CloseReportsNothingAndStopsALongPacedWrite)
{
    PtyPair pty;
    SerialPort port;
    Recorder recorder;
    recorder.attach(port);
    ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
    MasterReader reader(pty.master());
    // About 12 seconds of paced output; close must not wait for it.
    port.write(QByteArray(100'000, 'x'));
    ASSERT_TRUE(processEventsUntil([&] { return reader.all().size() >= 32; }));
    const auto started = Clock::now();
    port.close();
    // Far below the twelve seconds the write would take; a busy machine's pauses fit in it.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
    // A slice the line took just before the close may still be on its way through the kernel;
    // once that has arrived, nothing more comes.
    letEventsRun(std::chrono::milliseconds(100));
    const auto sentAtClose = reader.all().size();
    letEventsRun(std::chrono::milliseconds(100));
    EXPECT_EQ(reader.all().size(), sentAtClose);
    EXPECT_LT(sentAtClose, 100'000);
    EXPECT_TRUE(recorder.closes.isEmpty());
    pty.writeAll("after close");
    letEventsRun(std::chrono::milliseconds(50));
    EXPECT_FALSE(recorder.output.contains("after close"));
}

TEST(SerialPortIntegration, DroppingAPortMidStreamIsQuiet)
{
    PtyPair pty;
    Recorder recorder;
    {
        SerialPort port;
        recorder.attach(port);
        ASSERT_EQ(port.open(pty.path(), plain), std::nullopt);
        pty.writeAll(QByteArray(200'000, 'y'));
        port.write("keys");
    }
    // Batches already posted find the port gone and do nothing.
    letEventsRun(std::chrono::milliseconds(100));
    EXPECT_TRUE(recorder.closes.isEmpty());
    EXPECT_TRUE(recorder.output.isEmpty());
}
