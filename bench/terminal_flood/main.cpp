// Output floods through the real path below the network: a scripted server sends through an SSH
// child channel as far as its window allows, the shell's handler and relay carry the output to
// the main thread, the terminal model feeds the engine and the console recorder, and the
// terminal pane paints offscreen at 1600 x 1000, with the console pane beside it or not.
// Two streams: 15 MB of `seq`-like lines and 50 MB of mixed log text. Printed per run: MB/s end to
// end (until every byte is fed and the last frame painted), the longest main-thread stall, the
// peak RSS over the idle RSS and how much of the run the main thread was computing (the median
// of three runs, the worst stall and the highest peak of them); the engine alone on the same bytes
// is the ceiling. Then the latency of a typed key's echo on the same path (EchoLatency.h).
#include "RendoSSH/ChildChannels/SSHChannelMultiplexer.h"
#include "RendoSSH/ChildChannels/SSHChildChannel.h"
#include "RendoSSH/ChildChannels/SSHChildChannelOptions.h"
#include "RendoSSH/ChildChannels/SSHMultiplexerDelegate.h"
#include "Runtime/Channel.h"
#include "Runtime/EventLoop.h"
#include "Support/OffscreenEnvironment.h"
#include "Support/StallMeter.h"
#include "Tavik/App/AppState.h"
#include "Tavik/App/AppStateEnvironment.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Core/Workspace/PaneID.h"
#include "Tavik/Embedded/EmbeddedShell.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Embedded/ShellChannelHandler.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Features/Terminal/VTEngine.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/UI/Console/ConsolePane.h"
#include "Tavik/UI/Terminal/TerminalCanvas.h"
#include "Tavik/UI/Terminal/TerminalDocumentView.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"
#include "terminal_flood/EchoLatency.h"
#include "terminal_flood/ServedShellChannel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <time.h>
#include <vector>

using namespace tavik;

namespace {

constexpr qsizetype seqBytes = 15 * 1000 * 1000;
constexpr qsizetype logBytes = 50 * 1000 * 1000;
constexpr std::uint32_t maximumPacketSize = 131072;
constexpr qsizetype messageSize = 32768; // what OpenSSH's server reads from a pseudo-terminal at once
constexpr int attempts = 3;

// Endless output, made as it is sent so that the driver holds none of it.
class Stream {
public:
    virtual ~Stream() = default;
    // Appends about `want` bytes (whole lines) to out; false once the stream is done.
    virtual bool produce(QByteArray& out, qsizetype want) = 0;
};

class SeqStream final : public Stream {
public:
    explicit SeqStream(qsizetype total) : m_total(total) {}
    bool produce(QByteArray& out, qsizetype want) override
    {
        // The number is counted up in its decimal text, as `seq` prints it, at next to no cost.
        const qsizetype start = out.size();
        while (m_sent + (out.size() - start) < m_total && out.size() - start < want) {
            qsizetype k = m_digits.size() - 1;
            while (k >= 0 && m_digits[k] == '9')
                m_digits[k--] = '0';
            if (k < 0)
                m_digits.prepend('1');
            else
                ++m_digits[k];
            out += m_digits;
            out += "\r\n";
        }
        m_sent += out.size() - start;
        return m_sent < m_total;
    }

private:
    qsizetype m_total;
    qsizetype m_sent = 0;
    QByteArray m_digits = "0";
};

// Service logs as `journalctl` or `cat` shows them: timestamps, coloured levels, Korean messages,
// tabs and now and then a line long enough to wrap. Made once as a few thousand lines that are
// sent round and round, so that making them costs the server nothing.
class LogStream final : public Stream {
public:
    explicit LogStream(qsizetype total) : m_total(total)
    {
        static const char* const levels[] = {"\x1b[32mINFO\x1b[0m", "\x1b[33mWARN\x1b[0m",
                                             "\x1b[31mERROR\x1b[0m", "\x1b[90mDEBUG\x1b[0m"};
        static const char* const hosts[] = {"web-01", "web-02", "db-main", "cache-3"};
        static const char* const texts[] = {
            "Accepted publickey for deploy from 10.0.4.17 port 51234 ssh2: ED25519 SHA256:Qm9vVGF2aWs",
            "요청 처리 완료 — 응답 시간 12ms, 상태 200",
            "GET /api/v2/orders?page=3&limit=50 HTTP/1.1\t200\t1532\t\"Mozilla/5.0\"",
            "connection reset by peer; retrying in 250 ms (attempt 2 of 5)",
            "디스크 사용량 경고: /var/lib/postgresql 87% 사용 중",
        };
        std::mt19937 random(7);
        for (int line = 0; line < 4096; ++line) {
            m_lines += "2026-05-06T12:";
            m_lines += QByteArray::number(10 + (line / 50) % 50) + ':' + QByteArray::number(10 + line % 50) +
                       '.' + QByteArray::number(100 + line % 900) + "Z ";
            m_lines += hosts[random() % 4];
            m_lines += " app[" + QByteArray::number(1000 + random() % 9000) + "]: ";
            m_lines += levels[random() % 4];
            m_lines += ' ';
            m_lines += texts[random() % 5];
            if (random() % 16 == 0) {
                // A stack trace or a long query: wider than the screen.
                for (int k = 0; k < 6; ++k)
                    m_lines +=
                        " at io.tavik.Service.handle(Service.java:" + QByteArray::number(random() % 900) +
                        ')';
            }
            m_lines += "\r\n";
        }
    }
    bool produce(QByteArray& out, qsizetype want) override
    {
        const qsizetype n = std::min({want, m_total - m_sent, m_lines.size() - m_at});
        out.append(m_lines.constData() + m_at, n);
        m_at = (m_at + n) % m_lines.size();
        m_sent += n;
        return m_sent < m_total;
    }

private:
    qsizetype m_total;
    qsizetype m_sent = 0;
    QByteArray m_lines;
    qsizetype m_at = 0;
};

// The server: sends the stream in 32 KiB messages as far as the channel's window reaches.
class Server final : public rendossh::SSHMultiplexerDelegate {
public:
    Server(runtime::EventLoop& loop, std::unique_ptr<Stream> stream, QByteArray head, QByteArray tail)
        : m_loop(loop), m_connection(std::make_shared<peers::IdleConnection>(loop)),
          m_stream(std::move(stream)), m_pending(std::move(head)), m_tail(std::move(tail))
    {}

    std::shared_ptr<runtime::Channel> parentChannel() const override { return m_connection; }
    std::optional<std::string> username() const override { return "ops"; }
    void writeFromChildChannel(const rendossh::SSHMessage& message, runtime::OptionalPromise promise) override
    {
        using M = rendossh::SSHMessage;
        if (const auto* open = message.as<M::ChannelOpenMessage>())
            m_window += open->initialWindowSize;
        if (const auto* adjust = message.as<M::ChannelWindowAdjustMessage>()) {
            m_window += adjust->bytesToAdd;
            m_loop.execute([this] { pump(); });
        }
        if (promise)
            promise->succeed();
    }
    void flushFromChildChannel() override {}

    // On the loop: opens the shell's channel.
    void open(const std::shared_ptr<EmbeddedShell>& shell)
    {
        auto served =
            peers::openServedShellChannel(*this, shell, maximumPacketSize, std::uint32_t(messageSize));
        m_multiplexer = std::move(served.multiplexer);
        m_child = std::move(served.child);
    }

    // On the loop: as much as the window allows, in one read burst.
    void pump()
    {
        using M = rendossh::SSHMessage;
        while (m_window > 0) {
            if (m_pending.isEmpty() && !m_done) {
                if (!m_stream->produce(m_pending, 4 * messageSize)) {
                    m_pending += m_tail;
                    m_done = true;
                }
            }
            if (m_pending.isEmpty())
                break;
            const qsizetype n = std::min<qsizetype>({messageSize, qsizetype(m_window), m_pending.size()});
            m_multiplexer->receiveMessage(M(M::ChannelDataMessage{
                m_child->localChannelID(),
                rendossh::ByteBuffer(std::span(reinterpret_cast<const std::uint8_t*>(m_pending.constData()),
                                               std::size_t(n)))}));
            m_pending.remove(0, n);
            m_window -= std::uint64_t(n);
            sent += n;
        }
        m_multiplexer->parentChannelReadComplete();
    }

    void close() { m_multiplexer->parentChannelInactive(); }

    std::atomic<qint64> sent{0};

private:
    runtime::EventLoop& m_loop;
    std::shared_ptr<peers::IdleConnection> m_connection;
    std::unique_ptr<Stream> m_stream;
    QByteArray m_pending;
    QByteArray m_tail;
    bool m_done = false;
    std::uint64_t m_window = 0;
    std::shared_ptr<rendossh::SSHChannelMultiplexer> m_multiplexer;
    std::shared_ptr<rendossh::SSHChildChannel> m_child;
};

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return 0;
}

void resetPeakRSS()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Records when the widget last painted.
class PaintWatch : public QObject {
public:
    QElapsedTimer clock;
    qint64 lastPaint = -1;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            lastPaint = clock.nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }
};

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Result {
    double mainBusy = 0; // share of the run the main thread was computing
    double megabytesPerSecond = 0;
    double worstStallMs = 0;
    double peakOverIdleMB = 0;
    bool finished = false;
};

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<SiteStore> store;
    std::unique_ptr<AppState> state;

    Fixture()
    {
        store = std::make_shared<SiteStore>(std::make_shared<MemoryPasswordVault>(),
                                            dir.filePath(QStringLiteral("sites.json")));
        AppStateEnvironment environment = AppStateEnvironment::system();
        environment.manifestFilePath = dir.filePath(QStringLiteral("manifests.json"));
        environment.memoFilePath = dir.filePath(QStringLiteral("memos.json"));
        state = std::make_unique<AppState>(store, std::move(environment));
    }
};

Result runFlood(Fixture& fixture, const char* command, std::unique_ptr<Stream> stream, qsizetype total,
                bool consoleShown)
{
    Site site{.id = QUuid::createUuid()};
    site.name = QStringLiteral("flood");
    site.host = QStringLiteral("127.0.0.1");
    fixture.store->add(site);
    auto session = Session::create(*fixture.store->site(site.id), fixture.store->resolved(site),
                                   SessionEnvironment::system());

    QWidget window;
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    auto* pane = new TerminalPane(*fixture.state, session, &window);
    row->addWidget(pane, 3);
    if (consoleShown)
        row->addWidget(new ConsolePane(*fixture.state, session, session->console(), true,
                                       ConsolePane::Tab::commands, PaneID::remoteFiles, 100000, &window),
                       1);
    window.resize(1600, 1000);
    window.show();
    QCoreApplication::processEvents();

    const QByteArray head = QByteArray(command) + "\r\n";
    const QByteArray tail = QByteArrayLiteral("flood$ ");
    const qsizetype expected = head.size() + total + tail.size();
    runtime::EventLoop loop;
    Server server(loop, std::move(stream), head, tail);
    auto shell = EmbeddedShell::create();
    loop.submit([&] { server.open(shell); }).wait();
    const auto terminal = session->terminal();
    terminal->startChannel(shell);
    qsizetype taken = 0;
    const auto recorderHook = terminal->onOutput;
    terminal->onOutput = [&](const QByteArray& bytes) {
        if (recorderHook)
            recorderHook(bytes);
        taken += bytes.size();
    };
    // The command as typed, so that the console records its output.
    terminal->write(QByteArray(command) + '\r', false);
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }

    PaintWatch watch;
    watch.clock.start();
    pane->surface()->canvas()->document()->installEventFilter(&watch);
    peers::StallMeter stalls;

    const long idle = statusKiB("VmRSS");
    resetPeakRSS();
    const double cpuAtStart = threadSeconds();
    stalls.start();
    const qint64 paintOrigin = watch.clock.nsecsElapsed() - stalls.elapsed();
    loop.execute([&] { server.pump(); });
    qint64 fedAt = -1;
    QElapsedTimer guard;
    guard.start();
    while (guard.elapsed() < 300'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (fedAt < 0 && taken >= expected)
            fedAt = stalls.elapsed();
        // Done once the frame after the last byte has been painted.
        if (fedAt >= 0 && watch.lastPaint - paintOrigin > fedAt)
            break;
        if (fedAt >= 0 && stalls.elapsed() - fedAt > 1'000'000'000)
            break;
    }
    const qint64 end = std::max(fedAt, watch.lastPaint - paintOrigin);
    stalls.stop();
    Result result;
    result.finished = fedAt >= 0;
    result.megabytesPerSecond = result.finished ? double(expected) / 1e6 / (double(end) / 1e9) : 0;
    result.worstStallMs = stalls.worstStallMs();
    result.peakOverIdleMB = double(statusKiB("VmHWM") - idle) / 1024.0;
    result.mainBusy = (threadSeconds() - cpuAtStart) / (double(stalls.elapsed()) / 1e9);

    loop.submit([&] { server.close(); }).wait();
    loop.submit([] {}).wait();
    loop.submit([] {}).wait();
    terminal->onOutput = recorderHook;
    terminal->terminate();
    QCoreApplication::processEvents();
    return result;
}

double engineAlone(std::unique_ptr<Stream> stream)
{
    VTEngine engine(58, 190);
    QByteArray chunk;
    qsizetype total = 0;
    QElapsedTimer clock;
    qint64 spent = 0;
    bool more = true;
    while (more) {
        chunk.clear();
        more = stream->produce(chunk, 65536);
        clock.start();
        engine.feed(chunk);
        spent += clock.nsecsElapsed();
        total += chunk.size();
    }
    return double(total) / 1e6 / (double(spent) / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    const peers::OffscreenEnvironment offscreen;
    QApplication application(argc, argv);
    Fixture fixture;

    std::printf("terminal flood, 1600 x 1000 offscreen; the engine alone is the ceiling\n");
    std::printf("%-34s %10s %14s %16s %10s\n", "run", "MB/s", "worst stall ms", "peak RSS +MB", "main busy");
    double worstRate = 1e18;
    double worstStall = 0;
    struct Run {
        const char* name;
        const char* command;
        bool log;
        bool console;
    };
    const Run runs[] = {
        {"seq 15 MB, console hidden", "seq 1 2000000", false, false},
        {"seq 15 MB, console shown", "seq 1 2000000", false, true},
        {"mixed log 50 MB, console hidden", "cat service.log", true, false},
        {"mixed log 50 MB, console shown", "cat service.log", true, true},
    };
    // An argument picks the runs whose name holds it (for profiling one of them).
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    for (const Run& run : runs) {
        if (!only.isEmpty() && !QString::fromLatin1(run.name).contains(only))
            continue;
        const qsizetype total = run.log ? logBytes : seqBytes;
        // Three times, on a machine that others share: the median rate, the worst stall, the
        // highest peak.
        std::vector<Result> results;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            std::unique_ptr<Stream> stream;
            if (run.log)
                stream = std::make_unique<LogStream>(total);
            else
                stream = std::make_unique<SeqStream>(total);
            results.push_back(runFlood(fixture, run.command, std::move(stream), total, run.console));
        }
        std::sort(results.begin(), results.end(), [](const Result& a, const Result& b) {
            return a.megabytesPerSecond < b.megabytesPerSecond;
        });
        Result r = results[results.size() / 2];
        for (const Result& other : results) {
            r.finished = r.finished && other.finished;
            r.worstStallMs = std::max(r.worstStallMs, other.worstStallMs);
            r.peakOverIdleMB = std::max(r.peakOverIdleMB, other.peakOverIdleMB);
        }
        if (!r.finished)
            std::printf("%-34s %10s %14.1f %16.1f  (not finished in 300 s)\n", run.name, "-", r.worstStallMs,
                        r.peakOverIdleMB);
        else
            std::printf("%-34s %10.1f %14.1f %16.1f %9.0f%%\n", run.name, r.megabytesPerSecond,
                        r.worstStallMs, r.peakOverIdleMB, r.mainBusy * 100);
        std::fflush(stdout);
        worstRate = std::min(worstRate, r.finished ? r.megabytesPerSecond : 0.0);
        worstStall = std::max(worstStall, r.worstStallMs);
    }
    if (only.isEmpty() || only.contains(QLatin1String("engine"))) {
        std::printf("%-34s %10.1f\n", "engine alone, seq",
                    engineAlone(std::make_unique<SeqStream>(seqBytes)));
        std::printf("%-34s %10.1f\n", "engine alone, mixed log",
                    engineAlone(std::make_unique<LogStream>(logBytes)));
    }
    if (worstRate < 1e18)
        std::printf("end-to-end MB/s: %.0f  worst stall ms: %.0f\n", worstRate, worstStall);
    if (only.isEmpty() || only.contains(QLatin1String("echo")))
        peers::printEchoLatency(*fixture.state, *fixture.store);
    return 0;
}
