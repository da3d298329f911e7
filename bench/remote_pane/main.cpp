// The remote file pane on a large folder: a folder of 200,000 entries with 110-byte names listed into
// the real pane (a session's remote tree and its view, over the embedded transport against an sshd
// of its own), next to OpenSSH's ssh printing the same listing command's output. Offscreen.
//
//   bench_remote_pane [--entries N] [--name-bytes B]
//
// Prints, from one run:
//   growth MiB      the peak growth of the process's resident memory from asking for the folder
//                   until its rows are shown (goal <= 100);
//   time ratio to ssh ls
//                   that time over what ssh takes to print the listing command's output, its
//                   connect and login taken off as the pane's session is connected already (the
//                   median of three runs after one that warms the server's caches; goal <= 1.2);
//   refresh growth MiB
//                   the peak of the same memory while the listed folder is refreshed until its
//                   rows are shown again, above where it stood before the first listing (goal <=
//                   100, as for the first listing);
//   refresh time ratio to ssh ls
//                   the refresh's time over the same ssh figure;
//   expand beside ms
//                   the time to expand a folder of 3 entries beside it until its rows are shown
//                   (goal <= 100);
// and, apart, the time the transport's listing of the big folder takes without the pane.
#include "Support/DriverMain.h"
#include "Support/NoFolderPanels.h"
#include "Support/OffscreenEnvironment.h"
#include "Support/OpenSSHArguments.h"
#include "Support/OwnSshd.h"
#include "Support/PeakResident.h"
#include "Support/ReadFile.h"
#include "Support/RunProgram.h"
#include "Tavik/App/AppState.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Embedded/EmbeddedTransportFactory.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/Listing/LSParser.h"
#include "Tavik/Transport/ServerTransport.h"
#include "Tavik/UI/Files/FileList.h"
#include "Tavik/UI/Files/FileTreePane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tavik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

struct Options {
    int entries = 200'000;
    int nameBytes = 110;
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop until `done` holds; false when it did not within the limit, which only
// bounds a hang.
bool processUntil(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto start = Clock::now();
    while (!done()) {
        if (Clock::now() - start > limit)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// What the last change left to do (layouts, deferred deletions, painting), as the window does it.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// `root`/big with the entries, names of exactly `nameBytes` bytes, and `root`/small with three.
void makeFolders(const std::string& root, const Options& o)
{
    fs::create_directories(root + "/big");
    fs::create_directories(root + "/small");
    for (int i = 0; i < o.entries; ++i) {
        std::string name = "entry-" + std::to_string(i) + "-";
        name.resize(std::size_t(o.nameBytes), 'x');
        std::ofstream(root + "/big/" + name);
    }
    for (const char* name : {"one", "two", "three"})
        std::ofstream(root + "/small/" + name);
}

FileNodePtr childNamed(const FileNodePtr& folder, const QString& name)
{
    for (const auto& child : folder->children())
        if (child->name() == name)
            return child;
    throw std::runtime_error("no folder " + name.toStdString() + " in the pane's root");
}

// Seconds OpenSSH's ssh takes to print the command's output, its connect and login taken off.
struct SshFigures {
    double listing = 0;
    double setup = 0;
};

SshFigures timeSsh(const peers::OwnSshd& sshd, const std::string& user, const std::string& command,
                   const std::string& out)
{
    auto run = [&](const std::string& what) {
        std::vector<std::string> args{"ssh", "-p", std::to_string(sshd.port())};
        for (auto& argument :
             peers::openSSHArguments(sshd.keyFile(), "aes128-gcm@openssh.com", {}, user, "127.0.0.1"))
            args.push_back(std::move(argument));
        args.push_back(what);
        const auto start = Clock::now();
        if (peers::runProgram(args, out) != 0)
            std::fprintf(stderr, "ssh failed: %s\n", what.c_str());
        return secondsSince(start);
    };
    run(command);
    std::vector<double> setups;
    std::vector<double> listings;
    for (int i = 0; i < 3; ++i) {
        setups.push_back(run("true"));
        listings.push_back(run(command));
    }
    const double setup = *std::min_element(setups.begin(), setups.end());
    return SshFigures{std::max(median(listings) - setup, 1e-6), setup};
}

int runAll(const Options& o)
{
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/bench-remote-pane-XXXXXX"));
    const std::string root = scratch.path().toStdString();
    makeFolders(root, o);

    peers::OwnSshd sshd;
    const std::string user = getpwuid(getuid())->pw_name;
    const std::string knownHosts = root + "/known_hosts";
    std::ofstream(knownHosts) << "[127.0.0.1]:" << sshd.port() << " " << peers::readFile(sshd.hostKeyFile());
    qputenv("TAVIK_KNOWN_HOSTS", QByteArray::fromStdString(knownHosts));

    auto vault = std::make_shared<MemoryPasswordVault>();
    EmbeddedTransportRegistry::factory = embeddedTransportFactory(vault);
    auto store = std::make_shared<SiteStore>(vault, scratch.filePath(QStringLiteral("sites.json")));
    peers::NoFolderPanels panels;
    AppStateEnvironment environment;
    environment.sessions.sshConfigPath = scratch.filePath(QStringLiteral("no-ssh-config"));
    environment.sessions.localRootPath = [&scratch] { return scratch.path(); };
    environment.sessions.loginName = QString::fromStdString(user);
    environment.sessions.scanSerialDevices = [] { return QList<SerialDeviceInfo>{}; };
    environment.sessions.clock = [] { return QDateTime::currentDateTimeUtc(); };
    environment.manifestFilePath = scratch.filePath(QStringLiteral("manifests.json"));
    environment.memoFilePath = scratch.filePath(QStringLiteral("memos.json"));
    environment.fileZillaPath = scratch.filePath(QStringLiteral("sitemanager.xml"));
    environment.folderGrants = &panels;
    AppState state(store, environment);

    Site site;
    site.name = QStringLiteral("bench");
    site.host = QStringLiteral("127.0.0.1");
    site.settings.port = sshd.port();
    site.settings.username = QString::fromStdString(user);
    site.settings.auth = AuthMethod::keyFile;
    site.settings.identityFile = QString::fromStdString(sshd.keyFile());
    site.settings.pins = QStringList{scratch.path()};
    store->add(site);
    state.open(*store->site(site.id), false);
    const auto session = state.sessions().active();
    const auto tree = session->remoteTree();
    FileTreePane pane(state, session, tree, PaneID::remoteFiles, QStringLiteral("원격"), true);
    pane.resize(480, 720);
    pane.show();
    const bool listed = processUntil(
        [&] {
            return session->state().isConnected() && !tree->roots().isEmpty() &&
                   tree->roots().first()->didLoad();
        },
        std::chrono::seconds(120));
    if (!listed)
        throw std::runtime_error("the session did not connect and list its root");
    settle();
    const FileNodePtr big = childNamed(tree->roots().first(), QStringLiteral("big"));
    const FileNodePtr small = childNamed(tree->roots().first(), QStringLiteral("small"));

    const std::string command =
        LSParser::command(ListingForm::epoch, QString::fromStdString(root + "/big"), ListingNames::escaped)
            .toStdString();
    const SshFigures ssh = timeSsh(sshd, user, command, root + "/ssh-out");

    // The root, its two folders and the big folder's entries.
    const QAbstractItemModel& rows = *pane.list()->model();
    const int shownBefore = rows.rowCount();
    std::printf("remote pane: %d entries of %d-byte names (load %s)\n", o.entries, o.nameBytes,
                peers::readFile("/proc/loadavg").substr(0, 14).c_str());
    std::fflush(stdout);

    const peers::PeakResident meter;
    const auto asked = Clock::now();
    tree->toggle(big);
    const bool shown =
        processUntil([&] { return rows.rowCount() >= shownBefore + o.entries || big->loadError(); },
                     std::chrono::seconds(600));
    settle();
    const double seconds = secondsSince(asked);
    const std::size_t growth = meter.growth();
    if (!shown || big->loadError()) {
        std::printf("the folder was not shown: %s\n",
                    big->loadError() ? qPrintable(*big->loadError()) : "no rows within the limit");
        return 1;
    }
    std::printf("growth MiB %.0f (peak resident memory above the start of the listing; %.0f MiB kept)\n",
                double(growth) / (1 << 20), double(meter.kept()) / (1 << 20));
    std::printf("rows shown after %.2f s; ssh printed the same listing in %.2f s (its connect and login, "
                "%.2f s, taken off)\n",
                seconds, ssh.listing, ssh.setup);
    std::printf("time ratio to ssh ls %.2f\n", seconds / ssh.listing);
    std::fflush(stdout);

    // The listed folder read again, as its row's menu does: its peak is counted from where the
    // window stood before the first listing, the listed rows included.
    const std::size_t listedAbove = meter.kept();
    const peers::PeakResident refreshMeter;
    const auto refreshAsked = Clock::now();
    tree->refresh(big);
    const bool refreshed = processUntil(
        [&] { return (big->didLoad() && !big->isLoading()) || big->loadError(); }, std::chrono::seconds(600));
    settle();
    const double refreshSeconds = secondsSince(refreshAsked);
    if (!refreshed || big->loadError() || rows.rowCount() < shownBefore + o.entries) {
        std::printf("the folder was not shown again: %s\n",
                    big->loadError() ? qPrintable(*big->loadError()) : "no rows within the limit");
        return 1;
    }
    std::printf(
        "refresh growth MiB %.0f (peak resident memory above the start of the first listing, %.0f MiB "
        "of it the listed folder; %.0f MiB kept)\n",
        double(listedAbove + refreshMeter.growth()) / (1 << 20), double(listedAbove) / (1 << 20),
        double(listedAbove + refreshMeter.kept()) / (1 << 20));
    std::printf("rows shown again after %.2f s\n", refreshSeconds);
    std::printf("refresh time ratio to ssh ls %.2f\n", refreshSeconds / ssh.listing);
    std::fflush(stdout);

    const int shownBig = rows.rowCount();
    const auto expandAsked = Clock::now();
    tree->toggle(small);
    const bool expanded = processUntil([&] { return rows.rowCount() >= shownBig + 3 || small->loadError(); },
                                       std::chrono::seconds(120));
    settle();
    const double expandSeconds = secondsSince(expandAsked);
    if (!expanded || small->loadError()) {
        std::printf("the folder beside it was not shown\n");
        return 1;
    }
    std::printf("expand beside ms %.0f\n", expandSeconds * 1e3);
    std::fflush(stdout);

    // The transport's part of that time: the same listing without the tree and its view, last, so
    // that what it frees does not lower the figures above.
    const QString bigPath = QString::fromStdString(root + "/big");
    const auto transportAsked = Clock::now();
    const QFuture<QList<RemoteEntry>> listing = session->embeddedTransport()->listDirectory(bigPath);
    processUntil([&] { return listing.isFinished(); }, std::chrono::seconds(600));
    const double transportSeconds = secondsSince(transportAsked);
    const qsizetype entries = listing.isFinished() && listing.resultCount() > 0 ? listing.result().size() : 0;
    std::printf("(the transport's listing alone: %lld entries in %.2f s, %.2f of ssh's time)\n",
                static_cast<long long>(entries), transportSeconds, transportSeconds / ssh.listing);

    session->disconnect();
    processUntil([&] { return !session->state().isConnected(); }, std::chrono::seconds(30));
    EmbeddedTransportRegistry::factory = nullptr;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    peers::OffscreenEnvironment offscreen;
    QApplication application(argc, argv);
    Options o;
    if (!peers::readIntegerOptions(argc, argv, {{"--entries", &o.entries}, {"--name-bytes", &o.nameBytes}},
                                   "[--entries N] [--name-bytes B]"))
        return 2;
    o.nameBytes = std::clamp(o.nameBytes, 16, 255);
    return peers::runReportingErrors("bench_remote_pane", [&] { return runAll(o); });
}
