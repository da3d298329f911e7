// The console pane under a busy session: 50,000 commands with their output and prompt recorded in
// bursts while the pane shows the command list (the recorder keeps the newest 500, so rows come
// at the bottom and go at the top all the while). Printed: entries per second until the pane has
// caught up and painted, and the longest main-thread stall; next to it, the same rows appended to a
// plain list view over a string list model as the peer.
#include "Support/OffscreenEnvironment.h"
#include "Support/StallMeter.h"
#include "Tavik/App/AppState.h"
#include "Tavik/App/AppStateEnvironment.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Core/Workspace/PaneID.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/UI/Console/ConsoleListModel.h"
#include "Tavik/UI/Console/ConsolePane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace tavik;

namespace {

constexpr int totalEntries = 50'000;
constexpr int burst = 250;

struct Result {
    double entriesPerSecond = 0;
    double worstStallMs = 0;
};

// Runs the bursts from the event loop, one per turn, measuring the longest time the loop was away.
Result measure(QWidget& view, const std::function<void(int)>& append, const std::function<bool()>& settled)
{
    view.resize(480, 1000);
    view.show();
    QCoreApplication::processEvents();
    peers::StallMeter stalls;
    int appended = 0;
    QTimer bursts;
    bursts.setInterval(0);
    QObject::connect(&bursts, &QTimer::timeout, [&] {
        append(appended);
        appended += burst;
        if (appended >= totalEntries)
            bursts.stop();
    });
    stalls.start();
    bursts.start();
    while (appended < totalEntries || !settled())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The last frame.
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < 40)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    const qint64 end = stalls.elapsed() - tail.nsecsElapsed();
    stalls.stop();
    return Result{double(totalEntries) / (double(end) / 1e9), stalls.worstStallMs()};
}

} // namespace

int main(int argc, char** argv)
{
    const peers::OffscreenEnvironment offscreen;
    QApplication application(argc, argv);

    QTemporaryDir dir;
    auto store = std::make_shared<SiteStore>(std::make_shared<MemoryPasswordVault>(),
                                             dir.filePath(QStringLiteral("sites.json")));
    AppStateEnvironment environment = AppStateEnvironment::system();
    environment.manifestFilePath = dir.filePath(QStringLiteral("manifests.json"));
    environment.memoFilePath = dir.filePath(QStringLiteral("memos.json"));
    AppState state(store, std::move(environment));
    Site site{.id = QUuid::createUuid()};
    site.name = QStringLiteral("console");
    site.host = QStringLiteral("127.0.0.1");
    store->add(site);
    auto session =
        Session::create(*store->site(site.id), store->resolved(site), SessionEnvironment::system());
    const auto console = session->console();

    ConsolePane pane(state, session, console, true, ConsolePane::Tab::commands, PaneID::remoteFiles, 100000);
    const Result ours = measure(
        pane,
        [&](int first) {
            for (int k = first; k < first + burst; ++k) {
                const QByteArray command = "systemctl status app-" + QByteArray::number(k);
                console->noteInput(command + '\r', false);
                console->noteOutput(command + "\r\n\x1b[32m●\x1b[0m app.service - active (running)\r\n"
                                              "   Memory: 42.1M\r\nops@web-01:~$ ");
            }
        },
        [&] { return !pane.model()->hasPendingUpdate(); });

    QStringListModel plain;
    QListView peer;
    peer.setUniformItemSizes(false);
    peer.setModel(&plain);
    const Result reference = measure(
        peer,
        [&](int first) {
            const int rows = plain.rowCount();
            plain.insertRows(rows, burst);
            for (int k = 0; k < burst; ++k)
                plain.setData(plain.index(rows + k),
                              QStringLiteral("systemctl status app-%1").arg(first + k));
            if (plain.rowCount() > 500)
                plain.removeRows(0, plain.rowCount() - 500);
        },
        [] { return true; });

    std::printf("console pane, %d entries in bursts of %d, the newest 500 kept\n", totalEntries, burst);
    std::printf("%-34s %14s %16s\n", "list", "entries/s", "worst stall ms");
    std::printf("%-34s %14.0f %16.1f\n", "console pane", ours.entriesPerSecond, ours.worstStallMs);
    std::printf("%-34s %14.0f %16.1f\n", "QListView + QStringListModel", reference.entriesPerSecond,
                reference.worstStallMs);
    std::printf("ratio to the plain list: %.2f\n", ours.entriesPerSecond / reference.entriesPerSecond);
    std::printf("entries/s: %.0f  worst stall ms: %.0f\n", ours.entriesPerSecond, ours.worstStallMs);
    return 0;
}
