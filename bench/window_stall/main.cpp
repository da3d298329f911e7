// How long the window's main thread is held by work that grows with its input, measured through the
// application's own code: the real AppState with its sessions, the status bar, the transfer list and
// the sheets, offscreen, over a server that answers at once (so only the window's part is timed).
//
//   bench_window_stall [--files N] [--reports K] [--sites S]
//
// Scenarios, in this order:
//   queue     a confirmed batch of N local files (AppState::transfer and the batch sheet's confirm
//             button), with the status bar and the transfer list shown, until the window has settled;
//   progress  K progress reports on the running item, from the transport's thread, until the item
//             has ended and the window has settled;
//   guard     pastes on a staging site: the fork-bomb shape ":(){ " + 3,000 x "|&" + a fork bomb
//             line (6 KB), "rm -" + 50,000 letters without an f, and 1 MB of log lines;
//   sheet     pastes of 20,000 and 100,000 log lines, of one line of 1,000,000 characters, of one
//             line that is one letter under 1,000,000 and 4,000,000 units of combining marks, of a
//             4 MB line of Hangul, emoji and marks, and of a 4 MB line of Hangul and Latin letters
//             in turn, on a production site, until the paste confirmation is shown;
//   palette   the go-to palette over S catalogue sites (one in ten with a Korean name), opened
//             until drawn, then every key of a typed query, arrows, a deletion and Return, then each
//             syllable of a Korean query as the input method commits it, each until drawn again;
//   finished  the rest of the batch ends at once, into one folder, until the remote tree shows every
//             file: what listing the folder again and again costs the session;
//   console   the command list of a recorder holding its 500 entries (every tenth output a long log,
//             the others a few lines), opened whole by "전부 펼치기", until drawn;
//   serial    a serial console opened in the window (its root view shown) over a pseudo-terminal,
//             the plugged-in devices scanned as the application does, until connected, its local
//             pane listed (the N files) and drawn.
// Each prints the worst single stall of the main thread (its event loop away the longest) and the
// main thread's processor time in it, less what the meter's own ticks cost. The last two lines:
//   worst stall, queue and guard: N ms                          (goal <= 100)
//   paste sheet shown: 20000 lines N ms, 100000 lines M ms      (goals <= 250 and <= 1000)
//   paste sheet shown: one 1000000-character line N ms          (goal <= 250)
//   paste sheet shown: one 1000000-unit combining line N ms     (goal <= 250)
//   paste sheet shown: one 4000000-unit combining line N ms, 4 MB mixed line M ms
//                                                               (goals <= 1000 and <= 1000)
//   paste sheet shown: one 4 MB line of Hangul and Latin letters in turn N ms  (goal <= 1000)
//   palette at 10000 sites: open N ms, worst Latin key M ms, worst Hangul key H ms
//                                                               (goals <= 100, <= 50, <= 50)
//   console 전부 펼치기 at 500 entries: N ms                     (goal <= 100)
//   serial console open: worst stall N ms                      (goal <= 100)
#include "StallTransport.h"
#include "Support/DriverMain.h"
#include "Support/NoFolderPanels.h"
#include "Support/OffscreenEnvironment.h"
#include "Support/ReadFile.h"
#include "Support/StallMeter.h"
#include "Tavik/App/AppState.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/Serial/SerialDeviceScanner.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Console/ConsolePane.h"
#include "Tavik/UI/Files/TransferList.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Window/CommandPalette.h"
#include "Tavik/UI/Window/RootView.h"
#include "Tavik/UI/Window/StatusBar.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

using namespace tavik;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int files = 10'000;
    int reports = 4'000;
    int sites = 10'000;
};

double mainThreadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop until `done` holds; false when it did not within the limit, which only bounds
// a hang. It sleeps while nothing is to be done rather than spin, so the processor time it leaves
// is the window's own.
bool processUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(900))
{
    QTimer wake;
    wake.start(5);
    const auto start = Clock::now();
    while (!done()) {
        if (Clock::now() - start > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// What the last change left to do (frame-timed updates, layouts, painting, deferred deletions), as
// the window does it.
void settle()
{
    const auto until = Clock::now() + std::chrono::milliseconds(60);
    processUntil([&] { return Clock::now() >= until; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

struct Figures {
    double worstStallMs = 0;
    double mainThreadMs = 0;
    double wallMs = 0;
};

// The processor time the meter's own ticks take, per millisecond of wall time: measured on an idle
// window and taken off every scenario's figure.
double meterCostPerMs = 0;

// The main thread from start to stop: its longest stall and its processor time, net of the meter.
class Scenario {
public:
    Scenario() : m_processor(mainThreadMs())
    {
        m_wall.start();
        m_meter.start();
    }
    double wallMs() const { return double(m_wall.nsecsElapsed()) / 1e6; }
    Figures stop()
    {
        m_meter.stop();
        const double wall = wallMs();
        return Figures{std::max(m_meter.worstStallMs(), 0.0),
                       std::max(mainThreadMs() - m_processor - meterCostPerMs * wall, 0.0), wall};
    }

private:
    double m_processor;
    QElapsedTimer m_wall;
    peers::StallMeter m_meter;
};

void print(const char* name, const Figures& figures)
{
    std::printf("%-38s worst stall %8.0f ms   main thread %8.0f ms\n", name, figures.worstStallMs,
                figures.mainThreadMs);
    std::fflush(stdout);
}

QString logLines(qsizetype count, qsizetype minimumBytes = 0)
{
    QString text;
    for (qsizetype i = 0; i < count || text.size() < minimumBytes; ++i)
        text += QStringLiteral(
                    "2026-03-04 05:06:%1 web-01 nginx[2231]: 10.0.%2.%3 GET /static/app.%4.js 200 %5\n")
                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                    .arg(i % 256)
                    .arg(i % 199)
                    .arg(i, 6, 16, QLatin1Char('0'))
                    .arg(1000 + i % 9000);
    return text;
}

QString forkBombShape()
{
    return QStringLiteral(":(){ ") + QStringLiteral("|&").repeated(3000) +
           QStringLiteral("\n:(){ :|:& };:\n");
}

QString longRecursiveLooking()
{
    const QString letters = QStringLiteral("abcdeghijklmnopqrstuvwxyz"); // no f
    QString text = QStringLiteral("rm -");
    for (int i = 0; i < 50'000; ++i)
        text += letters[i % letters.size()];
    return text;
}

// One line of exactly `length` characters that the guard stops on a production site.
QString oneLongLine(qsizetype length)
{
    QString text = QStringLiteral("export TOKEN=");
    const QString tail = QStringLiteral(" && sudo reboot");
    for (int k = 0; text.size() < length - tail.size(); ++k)
        text += QStringLiteral("%1").arg(k, 7, 10, QLatin1Char('0'));
    text.truncate(length - tail.size());
    return text + tail;
}

// One line that the guard stops on a production site, of `length` units: one letter under
// combining marks, whatever the preview makes of so long a character.
QString oneCombiningLine(qsizetype length)
{
    const QString tail = QStringLiteral(" && sudo reboot");
    return QStringLiteral("a") + QString(length - 1 - tail.size(), QChar(0x0301)) + tail;
}

// One line of `bytes` bytes of UTF-8, `unit` again and again, that the guard stops on a production
// site.
QString oneLineOf(const QString& unit, qsizetype bytes)
{
    const QString tail = QStringLiteral(" && sudo reboot");
    const qsizetype unitBytes = unit.toUtf8().size();
    QString text;
    for (qsizetype made = unitBytes; made <= bytes - qsizetype(tail.size()); made += unitBytes)
        text += unit;
    return text + tail;
}

// A catalogue of `count` sites in a file, loaded by a store of its own.
std::shared_ptr<SiteStore> catalogueOf(int count, const QString& path,
                                       const std::shared_ptr<PasswordVault>& vault)
{
    QJsonArray sites;
    for (int n = 0; n < count; ++n) {
        Site site;
        site.name = (n % 10 == 0 ? QStringLiteral("배포서버-%1") : QStringLiteral("server-%1")).arg(n);
        site.host = QStringLiteral("10.%1.%2.%3").arg(n / 65536).arg((n / 256) % 256).arg(n % 256);
        sites.append(site.toJson());
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("folders"), QJsonArray()},
                                             {QStringLiteral("sites"), sites}})
                       .toJson()) < 0)
        throw std::runtime_error("the catalogue file could not be written");
    file.close();
    auto store = std::make_shared<SiteStore>(vault, path);
    if (store->sites().size() != count)
        throw std::runtime_error("the catalogue did not load every site");
    return store;
}

struct PaletteFigures {
    double openMs = 0;
    double worstKeyMs = 0;
    double worstHangulKeyMs = 0;
    // The main thread's processor time in the same spans: on a busy machine, the part of the wall
    // time that is the palette's own.
    double openProcessorMs = 0;
    double worstKeyProcessorMs = 0;
    double worstHangulKeyProcessorMs = 0;
};

// The palette as the window shows it, over the sites of `store` and the window's sessions: from its
// making until it is drawn, then each key until the palette is drawn again.
PaletteFigures measurePalette(const SiteStore& store, const SessionManager& sessions)
{
    const auto drawn = [](QWidget& widget) {
        QCoreApplication::processEvents();
        widget.repaint();
    };
    PaletteFigures figures;
    QElapsedTimer clock;
    clock.start();
    double processor = mainThreadMs();
    CommandPalette palette(store, sessions,
                           CommandPalette::Actions{[](const Site&) {}, [](const QString&) {}, [] {}});
    palette.show();
    palette.field()->setFocus();
    drawn(palette);
    figures.openMs = double(clock.nsecsElapsed()) / 1e6;
    figures.openProcessorMs = mainThreadMs() - processor;
    if (palette.shown().size() < store.sites().size())
        throw std::runtime_error("the palette does not list every site");

    const auto press = [&](int key, const QString& text = QString()) {
        clock.restart();
        processor = mainThreadMs();
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(palette.field(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(palette.field(), &up);
        drawn(palette);
        figures.worstKeyMs = std::max(figures.worstKeyMs, double(clock.nsecsElapsed()) / 1e6);
        figures.worstKeyProcessorMs = std::max(figures.worstKeyProcessorMs, mainThreadMs() - processor);
    };
    for (const QChar letter : QStringLiteral("server-12"))
        press(letter.unicode() == u'-' ? Qt::Key_Minus : Qt::Key(letter.toUpper().unicode()), letter);
    for (int k = 0; k < 3; ++k)
        press(Qt::Key_Down);
    press(Qt::Key_Up);
    for (int k = 0; k < 4; ++k)
        press(Qt::Key_Backspace);
    press(Qt::Key_Down);
    if (palette.query() != QStringLiteral("serve") || palette.selection() != 1)
        throw std::runtime_error("the palette did not take the keys");
    press(Qt::Key_Return);

    // A Korean query arrives through the input method, a syllable at a time.
    palette.setQuery(QString());
    drawn(palette);
    for (const QChar syllable : QStringLiteral("배포서버")) {
        clock.restart();
        processor = mainThreadMs();
        QInputMethodEvent commit;
        commit.setCommitString(syllable);
        QCoreApplication::sendEvent(palette.field(), &commit);
        drawn(palette);
        figures.worstHangulKeyMs = std::max(figures.worstHangulKeyMs, double(clock.nsecsElapsed()) / 1e6);
        figures.worstHangulKeyProcessorMs =
            std::max(figures.worstHangulKeyProcessorMs, mainThreadMs() - processor);
    }
    if (palette.query() != QStringLiteral("배포서버") ||
        palette.shown().size() != (store.sites().size() + 9) / 10)
        throw std::runtime_error("the palette did not take the Korean query");
    return figures;
}

std::shared_ptr<Session> openConnected(AppState& state, SiteStore& store, const QString& name, RiskLevel risk)
{
    Site site;
    site.name = name;
    site.host = name + QStringLiteral(".example");
    site.settings.risk = risk;
    site.lastPath = QStringLiteral("/srv");
    store.add(site);
    state.open(*store.site(site.id), false);
    const auto session = state.sessions().active();
    const auto& local = session->localTree();
    if (!processUntil([&] {
            return session->state().isConnected() && !local->roots().isEmpty() &&
                   local->roots().first()->didLoad();
        }))
        throw std::runtime_error("the session did not connect and list its local folder");
    return session;
}

// A paste through the application state, as the terminal's paste reaches it, until its sheet shows
// or the text has gone to the terminal; the sheet is then dismissed outside the figures.
Figures paste(AppState& state, SheetPresenter& sheets, const std::shared_ptr<Session>& session,
              const QString& text, double* shownMs = nullptr)
{
    Scenario scenario;
    state.paste(text, session);
    if (state.pendingPaste()) {
        if (!processUntil([&] { return sheets.dialog() && sheets.dialog()->isVisible(); }))
            throw std::runtime_error("the paste confirmation did not show");
        // Laid out and painted.
        QCoreApplication::processEvents();
    }
    if (shownMs)
        *shownMs = scenario.wallMs();
    settle();
    const Figures figures = scenario.stop();
    if (state.pendingPaste()) {
        state.dismissSheet();
        settle();
    }
    return figures;
}

// The console's command list with the recorder's 500 entries, opened whole from the pane menu,
// until laid out and drawn; the entries are then closed again outside the figures.
Figures expandEveryEntry(AppState& state, const std::shared_ptr<Session>& session, double* shownMs)
{
    const auto console = session->console();
    if (!console)
        throw std::runtime_error("the session has no console recorder");
    const QString longLog = logLines(300);
    for (int k = 0; k < 500; ++k) {
        const QByteArray command = "systemctl status app-" + QByteArray::number(k);
        console->noteInput(command + '\r', false);
        const QString output = k % 10 == 0 ? longLog
                                           : QStringLiteral("app.service - active (running)\n   Memory: "
                                                            "42.1M\n   Tasks: %1\n")
                                                 .arg(k);
        console->noteOutput(command + "\r\n" + output.toUtf8() + "ops@web-01:~$ ");
    }
    ConsolePane pane(state, session, console, true, ConsolePane::Tab::commands, PaneID::remoteFiles, 100000);
    pane.resize(480, 820);
    pane.show();
    settle();
    if (console->entries().size() != 500)
        throw std::runtime_error("the recorder does not hold 500 entries");
    std::unique_ptr<QMenu> menu(pane.paneMenu());
    QAction* expandAll = menu->actions().value(0);
    if (!expandAll || expandAll->text() != QStringLiteral("전부 펼치기"))
        throw std::runtime_error("the pane menu has no 전부 펼치기");
    Scenario scenario;
    expandAll->trigger();
    // Laid out and painted.
    QCoreApplication::processEvents();
    *shownMs = scenario.wallMs();
    settle();
    const Figures figures = scenario.stop();
    if (pane.expanded().size() != 500)
        throw std::runtime_error("전부 펼치기 did not open every entry");
    return figures;
}

// The main side of a pseudo-terminal, whose other side stands for a serial device.
class PseudoTerminal {
public:
    PseudoTerminal() : m_fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (m_fd < 0 || ::grantpt(m_fd) != 0 || ::unlockpt(m_fd) != 0 || !::ptsname(m_fd))
            throw std::runtime_error("no pseudo-terminal");
        m_path = QString::fromLocal8Bit(::ptsname(m_fd));
    }
    ~PseudoTerminal() { ::close(m_fd); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    const QString& path() const { return m_path; }

private:
    int m_fd;
    QString m_path;
};

// A serial console opened from the catalogue while the window shows another session: the session
// made, the devices scanned, the line opened and the window turned to the new workspace, until
// connected, its local pane listed and drawn.
Figures openSerialConsole(AppState& state, SiteStore& store)
{
    RootView root(state, [](const QString&) {});
    root.resize(1280, 820);
    root.show();
    settle();
    PseudoTerminal line;
    Site site;
    site.name = QStringLiteral("uart-01");
    site.kind = SiteKind::serial;
    SerialDeviceIdentity device;
    device.lastPath = line.path();
    site.serialDevice = device;
    store.add(site);
    Scenario scenario;
    state.open(*store.site(site.id), false);
    const auto session = state.sessions().active();
    if (!session || session->site().id != site.id ||
        !processUntil([&] { return session->state().isConnected() || session->state().isFailed(); }))
        throw std::runtime_error("the serial console did not open");
    if (!session->state().isConnected())
        throw std::runtime_error("the serial console did not connect");
    // The local pane beside the console shows the local folder's rows.
    const auto listed = [&] {
        for (const FileNodePtr& root : session->localTree()->roots())
            if (!root->didLoad() || root->isLoading())
                return false;
        return true;
    };
    if (!processUntil(listed))
        throw std::runtime_error("the local pane did not list its folder");
    // Laid out and painted.
    QCoreApplication::processEvents();
    settle();
    const Figures figures = scenario.stop();
    state.sessions().close(session->id());
    settle();
    return figures;
}

int runAll(const Options& o)
{
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/bench-window-stall-XXXXXX"));
    const QString folder = scratch.filePath(QStringLiteral("batch"));
    QDir().mkpath(folder);
    for (int i = 0; i < o.files; ++i)
        std::ofstream(
            (folder + QStringLiteral("/file-%1.txt").arg(i, 5, 10, QLatin1Char('0'))).toStdString());

    auto transport = std::make_shared<peers::StallTransport>();
    EmbeddedTransportRegistry::factory = [transport](const EmbeddedTransportConfig&) { return transport; };
    auto vault = std::make_shared<MemoryPasswordVault>();
    auto store = std::make_shared<SiteStore>(vault, scratch.filePath(QStringLiteral("sites.json")));
    peers::NoFolderPanels panels;
    AppStateEnvironment environment;
    environment.sessions.sshConfigPath = scratch.filePath(QStringLiteral("no-ssh-config"));
    environment.sessions.localRootPath = [folder] { return folder; };
    environment.sessions.loginName = QStringLiteral("bench");
    // The plugged-in devices as the application finds them, for the serial console's opening.
    environment.sessions.scanSerialDevices = [] { return SerialDeviceScanner::scan(); };
    environment.sessions.clock = [] { return QDateTime::currentDateTimeUtc(); };
    environment.manifestFilePath = scratch.filePath(QStringLiteral("manifests.json"));
    environment.memoFilePath = scratch.filePath(QStringLiteral("memos.json"));
    environment.fileZillaPath = scratch.filePath(QStringLiteral("sitemanager.xml"));
    environment.folderGrants = &panels;
    AppState state(store, environment);

    const auto staging = openConnected(state, *store, QStringLiteral("stage-01"), RiskLevel::staging);
    const auto queue = staging->transfers();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new TransferList(queue, &window), 0, Qt::AlignRight);
    column->addStretch(1);
    column->addWidget(new StatusBar(state, &window));
    SheetPresenter sheets(state, &window);
    window.resize(1280, 820);
    window.show();
    settle();

    {
        Scenario idle;
        const auto until = Clock::now() + std::chrono::seconds(1);
        processUntil([&] { return Clock::now() >= until; });
        const Figures figures = idle.stop();
        meterCostPerMs = figures.mainThreadMs / figures.wallMs;
    }
    std::printf(
        "window stall: offscreen, the real AppState, status bar, transfer list and sheets (load %s)\n",
        peers::readFile("/proc/loadavg").substr(0, 14).c_str());
    std::printf("(main thread: its processor time in the scenario, less the meter's own %.0f ms a second)\n",
                meterCostPerMs * 1000);
    std::fflush(stdout);

    // A confirmed batch of local files.
    auto& local = *staging->localTree();
    QSet<QUuid> files;
    for (const auto& node : local.flattened())
        if (!node->isDirectory())
            files.insert(node->id());
    if (files.size() != o.files)
        throw std::runtime_error("the local folder does not show every file");
    local.setSelectedIDs(files);
    settle();
    Scenario queued;
    state.transfer(TransferDirection::upload);
    if (!processUntil([&] { return sheets.dialog() && sheets.dialog()->isVisible(); }))
        throw std::runtime_error("the batch confirmation did not show");
    QPushButton* confirm = nullptr;
    for (QPushButton* button : sheets.dialog()->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("올려보내기"))
            confirm = button;
    if (!confirm)
        throw std::runtime_error("the batch confirmation has no confirm button");
    confirm->click();
    if (!processUntil([&] {
            return queue->items().size() == o.files && transport->hasReporter() &&
                   queue->items().first()->state().kind() == TransferState::Kind::running;
        }))
        throw std::runtime_error("the batch was not queued");
    settle();
    const Figures queueFigures = queued.stop();
    const std::string queueName = std::to_string(o.files) + " files confirmed and queued";
    print(queueName.c_str(), queueFigures);

    // Progress of the running item, reported from the transport's thread.
    Scenario progressed;
    transport->report(o.reports, std::chrono::microseconds(250));
    if (!processUntil([&] { return queue->items().first()->state().isFinished(); }))
        throw std::runtime_error("the first transfer did not end");
    settle();
    const Figures progressFigures = progressed.stop();
    const std::string progressName = std::to_string(o.reports) + " progress reports on one item";
    print(progressName.c_str(), progressFigures);

    // The paste guard on a staging site.
    const Figures forkBomb = paste(state, sheets, staging, forkBombShape());
    print("guard: fork-bomb shape, 6 KB", forkBomb);
    const Figures recursive = paste(state, sheets, staging, longRecursiveLooking());
    print("guard: rm - and 50,000 letters", recursive);
    const Figures log = paste(state, sheets, staging, logLines(0, 1 << 20));
    print("guard: 1 MB of log lines", log);

    // The paste sheet on a production site.
    const auto production = openConnected(state, *store, QStringLiteral("db-01"), RiskLevel::production);
    settle();
    double shown20k = 0;
    double shown100k = 0;
    double shownLongLine = 0;
    print("paste sheet: 20,000 lines", paste(state, sheets, production, logLines(20'000), &shown20k));
    print("paste sheet: 100,000 lines", paste(state, sheets, production, logLines(100'000), &shown100k));
    print("paste sheet: one 1,000,000-character line",
          paste(state, sheets, production, oneLongLine(1'000'000), &shownLongLine));
    double shownCombining = 0;
    double shownLongCombining = 0;
    double shownMixed = 0;
    print("paste sheet: one 1,000,000-unit combining line",
          paste(state, sheets, production, oneCombiningLine(1'000'000), &shownCombining));
    print("paste sheet: one 4,000,000-unit combining line",
          paste(state, sheets, production, oneCombiningLine(4'000'000), &shownLongCombining));
    double shownInTurn = 0;
    // Hangul, emoji, letters under a mark or two, and flags.
    print("paste sheet: one 4 MB mixed line",
          paste(state, sheets, production,
                oneLineOf(QStringLiteral("배포합니다😀a\u0301e\u0301\u0302🇰🇷 "), 4 << 20), &shownMixed));
    // Hangul and Latin letters in turn, without a space: a run of scripts that changes at every
    // character.
    print("paste sheet: one 4 MB line of Hangul and Latin letters in turn",
          paste(state, sheets, production, oneLineOf(QStringLiteral("가a나b"), 4 << 20), &shownInTurn));

    // The go-to palette over a large catalogue, beside the two open sessions.
    const auto catalogue =
        catalogueOf(o.sites, scratch.filePath(QStringLiteral("palette-sites.json")), vault);
    const PaletteFigures palette = measurePalette(*catalogue, state.sessions());

    // The rest of the batch ends into the folder the remote tree shows.
    const FileNodePtr remoteFolder = staging->remoteTree()->roots().value(0);
    if (!remoteFolder)
        throw std::runtime_error("the remote tree shows no folder");
    Scenario finished;
    transport->finishAll();
    if (!processUntil([&] {
            return !queue->isRunning() && remoteFolder->children().size() == o.files &&
                   !remoteFolder->isLoading();
        }))
        throw std::runtime_error("the remote folder does not show the whole batch");
    settle();
    const std::string finishedName = std::to_string(o.files) + " transfers ended into one folder";
    print(finishedName.c_str(), finished.stop());

    const double worst = std::max({queueFigures.worstStallMs, progressFigures.worstStallMs,
                                   forkBomb.worstStallMs, recursive.worstStallMs, log.worstStallMs});
    std::printf("worst stall, queue and guard: %.0f ms\n", worst);
    std::printf("paste sheet shown: 20000 lines %.0f ms, 100000 lines %.0f ms\n", shown20k, shown100k);
    std::printf("paste sheet shown: one 1000000-character line %.0f ms\n", shownLongLine);
    std::printf("paste sheet shown: one 1000000-unit combining line %.0f ms\n", shownCombining);
    std::printf("paste sheet shown: one 4000000-unit combining line %.0f ms, 4 MB mixed line %.0f ms\n",
                shownLongCombining, shownMixed);
    std::printf("paste sheet shown: one 4 MB line of Hangul and Latin letters in turn %.0f ms\n",
                shownInTurn);
    std::printf(
        "palette at %d sites, main thread: open %.0f ms, worst Latin key %.0f ms, worst Hangul key %.0f ms\n",
        o.sites, palette.openProcessorMs, palette.worstKeyProcessorMs, palette.worstHangulKeyProcessorMs);
    std::printf("palette at %d sites: open %.0f ms, worst Latin key %.0f ms, worst Hangul key %.0f ms\n",
                o.sites, palette.openMs, palette.worstKeyMs, palette.worstHangulKeyMs);
    std::fflush(stdout);
    double expandedMs = 0;
    print("console: 전부 펼치기, 500 entries", expandEveryEntry(state, staging, &expandedMs));
    std::printf("console 전부 펼치기 at 500 entries: %.0f ms\n", expandedMs);
    std::fflush(stdout);
    const Figures serial = openSerialConsole(state, *store);
    print("serial console opened in the window", serial);
    std::printf("serial console open: worst stall %.0f ms\n", serial.worstStallMs);
    std::fflush(stdout);
    EmbeddedTransportRegistry::factory = nullptr;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    peers::OffscreenEnvironment offscreen;
    QApplication application(argc, argv);
    Options o;
    if (!peers::readIntegerOptions(argc, argv,
                                   {{"--files", &o.files}, {"--reports", &o.reports}, {"--sites", &o.sites}},
                                   "[--files N] [--reports K] [--sites S]"))
        return 2;
    o.files = std::max(2, o.files);
    o.reports = std::max(1, o.reports);
    o.sites = std::max(1, o.sites);
    return peers::runReportingErrors("bench_window_stall", [&] { return runAll(o); });
}
