/*
 * Measures how long a typed key takes to show on the canvas, by driving a real terminal pane
 * against an in-process server that echoes its bytes. typeKeys opens the shell's channel on an
 * event loop of its own, then types one key at a time from the main thread and processes Qt events
 * until the echo has been fed and painted. Opening and closing the channel is submitted to the
 * loop and waited for. printEchoLatency does this twice, with the default frame interval and with
 * 0, and prints both and their ratio.
 */
#include "terminal_flood/EchoLatency.h"
#include "terminal_flood/ServedShellChannel.h"

#include "RendoSSH/ChildChannels/SSHChannelMultiplexer.h"
#include "RendoSSH/ChildChannels/SSHChildChannel.h"
#include "RendoSSH/ChildChannels/SSHChildChannelOptions.h"
#include "RendoSSH/ChildChannels/SSHMultiplexerDelegate.h"
#include "Runtime/Channel.h"
#include "Runtime/EventLoop.h"
#include "Tavik/App/AppState.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Embedded/EmbeddedShell.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Embedded/ShellChannelHandler.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalCanvas.h"
#include "Tavik/UI/Terminal/TerminalDocumentView.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace tavik;

namespace peers {

namespace {

// The pauses average 75 ms, so 200 keys idle for about 15 s in each run.
constexpr int keys = 200;
constexpr std::uint32_t maximumPacketSize = 32768;

// A shell that echoes every byte it is sent, as a line discipline in echo mode does.
class EchoServer final : public rendossh::SSHMultiplexerDelegate {
public:
    explicit EchoServer(runtime::EventLoop& loop)
        : m_loop(loop), m_connection(std::make_shared<IdleConnection>(loop))
    {}

    std::shared_ptr<runtime::Channel> parentChannel() const override { return m_connection; }
    std::optional<std::string> username() const override { return "ops"; }
    void writeFromChildChannel(const rendossh::SSHMessage& message, runtime::OptionalPromise promise) override
    {
        using M = rendossh::SSHMessage;
        if (const auto* data = message.as<M::ChannelDataMessage>()) {
            const auto view = data->data.readableBytesView();
            // The message belongs to the caller, so its bytes are copied for the lambda, which
            // runs after this call has returned.
            std::vector<std::uint8_t> bytes(view.begin(), view.end());
            // Answered as the next read, not from inside the client's own write.
            m_loop.execute([this, bytes = std::move(bytes)] {
                m_multiplexer->receiveMessage(M(M::ChannelDataMessage{
                    m_child->localChannelID(), rendossh::ByteBuffer(std::span(bytes.data(), bytes.size()))}));
                m_multiplexer->parentChannelReadComplete();
            });
        }
        // Messages other than data get no answer, but their promise succeeds too.
        if (promise)
            promise->succeed();
    }
    void flushFromChildChannel() override {}

    // On the loop: opens the shell's channel.
    void open(const std::shared_ptr<EmbeddedShell>& shell)
    {
        // m_multiplexer and m_child are still null while this call runs, so an echo must not use
        // them before it returns.
        auto served = openServedShellChannel(*this, shell, maximumPacketSize, maximumPacketSize);
        m_multiplexer = std::move(served.multiplexer);
        m_child = std::move(served.child);
    }

    void close() { m_multiplexer->parentChannelInactive(); }

private:
    runtime::EventLoop& m_loop;
    std::shared_ptr<IdleConnection> m_connection;
    std::shared_ptr<rendossh::SSHChannelMultiplexer> m_multiplexer;
    std::shared_ptr<rendossh::SSHChildChannel> m_child;
};

// Notes when the document finished painting: the paint runs inside the filter, so the time taken
// afterwards is the time the cell was on the canvas.
class PaintClock : public QObject {
public:
    QElapsedTimer clock;
    // Stays -1 until a first paint, which is below every clock reading and so never passes for a
    // finished frame.
    qint64 lastPainted = -1;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Calling event() directly skips the event filters; m_inside lets a paint that is
        // delivered during another one pass through untimed.
        if (event->type() != QEvent::Paint || m_inside)
            return QObject::eventFilter(watched, event);
        m_inside = true;
        watched->event(event);
        m_inside = false;
        lastPainted = clock.nsecsElapsed();
        // The widget has handled the event above, so it is stopped here; passing it on would paint
        // a second time.
        return true;
    }

private:
    bool m_inside = false;
};

// Median and worst cover painted echoes only and stay 0 if there were none.
struct Latency {
    double medianMs = 0;
    double worstMs = 0;
    int missed = 0;
};

Latency typeKeys(AppState& state, SiteStore& store, int frameInterval)
{
    Site site{.id = QUuid::createUuid()};
    site.name = QStringLiteral("echo");
    site.host = QStringLiteral("127.0.0.1");
    store.add(site);
    auto session = Session::create(*store.site(site.id), store.resolved(site), SessionEnvironment::system());

    QWidget window;
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    auto* pane = new TerminalPane(state, session, &window);
    row->addWidget(pane);
    window.resize(1600, 1000);
    window.show();
    QCoreApplication::processEvents();
    TerminalSurface* surface = pane->surface();
    surface->setFrameInterval(frameInterval);

    // Declared before the server, which holds a reference to it, so that it is destroyed after the
    // server.
    runtime::EventLoop loop;
    EchoServer server(loop);
    auto shell = EmbeddedShell::create();
    // The wait keeps the captured locals valid and has the shell attached to its channel before
    // startChannel.
    loop.submit([&] { server.open(shell); }).wait();
    const auto terminal = session->terminal();
    terminal->startChannel(shell);
    qsizetype taken = 0;
    terminal->onOutput = [&](const QByteArray& bytes) { taken += bytes.size(); };

    PaintClock paints;
    paints.clock.start();
    surface->canvas()->document()->installEventFilter(&paints);
    // The fixed seed gives both runs the same pauses, so they differ in the frame interval alone.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pause(30, 120); // between keys, as a person types
    std::vector<double> samples;
    int missed = 0;
    for (int k = 0; k < keys; ++k) {
        QElapsedTimer idle;
        idle.start();
        const int wait = pause(random);
        // Events are processed during the pause, so leftover frames are painted now and not within
        // the next key's time.
        while (idle.elapsed() < wait)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const char letter = char('a' + k % 26);
        // Read before the key is sent, so that growth beyond it means output arrived after the
        // press.
        const qsizetype before = taken;
        const qint64 pressed = paints.clock.nsecsElapsed();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_A + k % 26, Qt::NoModifier, QString(QChar(letter)));
        QCoreApplication::sendEvent(surface->keyCatcher(), &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_A + k % 26, Qt::NoModifier, QString(QChar(letter)));
        QCoreApplication::sendEvent(surface->keyCatcher(), &up);
        // The echo is fed, then the first paint that ends after it holds the cell.
        qint64 fed = -1;
        QElapsedTimer guard;
        guard.start();
        // A key that gets no echo or no paint costs at most about 2 s, then the next one is typed.
        while (guard.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (fed < 0 && taken > before)
                fed = paints.clock.nsecsElapsed();
            if (fed >= 0 && paints.lastPainted >= fed)
                break;
        }
        // The loop also ends on the timeout, so its condition is tested again; a missed key adds
        // no sample.
        if (fed < 0 || paints.lastPainted < fed)
            ++missed;
        else
            samples.push_back(double(paints.lastPainted - pressed) / 1e6);
    }

    loop.submit([&] { server.close(); }).wait();
    // An empty task waits its turn behind work that closing has already queued on the loop.
    loop.submit([] {}).wait();
    // The hook refers to the local count, so it is removed before that goes out of scope.
    terminal->onOutput = nullptr;
    terminal->terminate();
    QCoreApplication::processEvents();
    // Both runs share the store, so each takes its own site out again.
    store.removeSite(site.id);

    Latency result;
    result.missed = missed;
    if (!samples.empty()) {
        std::sort(samples.begin(), samples.end());
        // With an even count this is the upper of the two middle values: for 200 samples, index
        // 100, the 101st smallest.
        result.medianMs = samples[samples.size() / 2];
        result.worstMs = samples.back();
    }
    return result;
}

} // namespace

void printEchoLatency(AppState& state, SiteStore& store)
{
    std::printf("\nkey echo, %d keys typed 30 to 120 ms apart on a quiet shell; key press to painted cell\n",
                keys);
    std::printf("%-34s %10s %10s\n", "run", "median ms", "worst ms");
    const Latency paced = typeKeys(state, store, TerminalSurface::defaultFrameInterval);
    const Latency floor = typeKeys(state, store, 0);
    const auto line = [](const char* name, const Latency& latency) {
        std::printf("%-34s %10.2f %10.2f", name, latency.medianMs, latency.worstMs);
        if (latency.missed > 0)
            std::printf("  (%d echoes not painted within 2 s)", latency.missed);
        std::printf("\n");
    };
    line("frames paced (as shipped)", paced);
    line("every output at once (the floor)", floor);
    // A floor of 0 means no echo was painted, and there is nothing to divide by. For example, 12
    // ms over 8 ms prints 1.50x.
    if (floor.medianMs > 0)
        std::printf("echo median over the floor: %.2fx\n", paced.medianMs / floor.medianMs);
    std::fflush(stdout);
}

} // namespace peers
