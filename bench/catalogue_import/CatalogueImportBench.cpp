// Importing large site lists through the application state: an export bundle of N sites next to
// FileZilla's site manager file holding the same N servers in the same folders (1,000, 3,000 and
// 10,000 sites, ten in each folder, folders two levels deep), each into an empty catalogue and into
// one that already holds 10,000 other sites. Every figure is the median of the runs and includes
// reading and parsing the file, adding every node and the one save of the catalogue.
// Then a bundle of about 100 MB with the main thread's event loop running: when the question that
// names its count came and what was held by then, the whole import beside python3's json module
// reading the same file, and the worst stall of the main thread.
//
//   bench_catalogue_import [--runs 5]
#include "Support/BenchAppEnvironment.h"
#include "Support/DriverMain.h"
#include "Support/NoFolderPanels.h"
#include "Support/PeakResident.h"
#include "Support/RunProgram.h"
#include "Support/StallMeter.h"
#include "Tavik/App/AppState.h"
#include "Tavik/Core/Memos/MemoStore.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Sites/SiteExchange.h"

#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace tavik;

namespace {

using Clock = std::chrono::steady_clock;

struct SiteList {
    QList<SiteFolder> folders;
    QList<Site> sites;
};

// Ten top folders, the rest one level below them, ten sites in each folder. Every site of the
// first top folder routes through a bastion, so the bundle import asks its question (answered yes).
SiteList siteList(int siteCount, const QString& prefix)
{
    SiteList list;
    const int folderCount = std::max(10, siteCount / 10);
    for (int i = 0; i < folderCount; ++i) {
        SiteFolder folder;
        folder.name = QStringLiteral("%1-folder-%2").arg(prefix).arg(i);
        if (i >= 10)
            folder.parentID = list.folders[i % 10].id;
        if (i == 0)
            folder.settings.jumpHost = QStringLiteral("bastion.example");
        folder.isExpanded = true;
        list.folders.append(folder);
    }
    for (int n = 0; n < siteCount; ++n) {
        Site site;
        site.parentID = list.folders[n % folderCount].id;
        site.name = QStringLiteral("%1-server-%2").arg(prefix).arg(n);
        site.host = QStringLiteral("10.%1.%2.%3").arg(n / 65536).arg((n / 256) % 256).arg(n % 256);
        site.settings.port = 2200 + n % 50;
        site.settings.username = QStringLiteral("deploy");
        list.sites.append(site);
    }
    return list;
}

QByteArray bundleFile(const SiteList& list)
{
    return SiteExchange::encode(
        SiteExchange::makeBundle(list.folders, list.sites, QDateTime::currentDateTimeUtc(), std::nullopt));
}

// The same servers in FileZilla's nesting of Folder elements.
QByteArray fileZillaFile(const SiteList& list)
{
    QHash<QUuid, QList<const Site*>> sitesIn;
    for (const Site& site : list.sites)
        sitesIn[*site.parentID].append(&site);
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FileZilla3>\n<Servers>\n";
    const auto writeFolder = [&](const SiteFolder& folder, const auto& self) -> void {
        out += "<Folder expanded=\"1\">" + folder.name.toUtf8() + "\n";
        for (const SiteFolder& child : list.folders)
            if (child.parentID == folder.id)
                self(child, self);
        for (const Site* site : sitesIn.value(folder.id))
            out += "<Server><Host>" + site->host.toUtf8() + "</Host><Port>" +
                   QByteArray::number(*site->settings.port) +
                   "</Port><Protocol>1</Protocol><Type>0</Type><User>deploy</User><Logontype>0</Logontype>"
                   "<Name>" +
                   site->name.toUtf8() + "</Name></Server>\n";
        out += "</Folder>\n";
    };
    for (const SiteFolder& folder : list.folders)
        if (!folder.parentID)
            writeFolder(folder, writeFolder);
    out += "</Servers>\n</FileZilla3>\n";
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct Result {
    double ms = 0;
    qsizetype added = 0;
};

using Import = std::function<qsizetype(AppState&)>;

// One import into a fresh catalogue that holds `present` first.
double importOnce(const QTemporaryDir& folder, const QByteArray& present, const Import& import,
                  qsizetype& added)
{
    const QString path = folder.filePath(QStringLiteral("sites.json"));
    QFile::remove(path);
    if (!present.isEmpty() && !writeFile(path, present))
        return -1;
    auto store = std::make_shared<SiteStore>(std::make_shared<MemoryPasswordVault>(), path);
    peers::NoFolderPanels panels;
    AppStateEnvironment environment = peers::benchAppEnvironment(folder, panels);
    environment.chooseImportFile = [&] { return std::optional<QString>(folder.filePath("bundle.json")); };
    environment.confirmImport = [](const QList<ImportedSiteWarning>&) {
        return ImportAnswer::asTheBundleSays;
    };
    environment.confirmLargeImport = [](const SiteExchange::Size&) { return true; };
    AppState state(store, environment);
    const qsizetype before = store->sites().size();
    const auto start = Clock::now();
    import(state);
    // The catalogue as the import left it is on disk: a large one is written off the main thread.
    store->finishSaving();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    added = store->sites().size() - before;
    return ms;
}

// The two imports take turns, each going first in every other run, so a change of the machine's
// load during the runs reaches both alike; the median of each.
std::pair<Result, Result> measure(const QTemporaryDir& folder, const QByteArray& present, int runs,
                                  const Import& first, const Import& second)
{
    std::vector<double> times[2];
    Result results[2];
    const Import* imports[2] = {&first, &second};
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (run + turn) % 2;
            const double ms = importOnce(folder, present, *imports[which], results[which].added);
            if (ms < 0)
                return {};
            times[which].push_back(ms);
        }
    }
    for (int which = 0; which < 2; ++which) {
        std::sort(times[which].begin(), times[which].end());
        results[which].ms = times[which][times[which].size() / 2];
    }
    return {results[0], results[1]};
}

// A bundle of about 100 MB: `siteCount` sites with the fields a long-kept catalogue gathers (tags,
// pins, privileged paths, a remote path) and a memo each, ten sites in a folder.
QByteArray largeBundle(int siteCount)
{
    SiteList list = siteList(siteCount, QStringLiteral("large"));
    MemoMap memos;
    for (qsizetype n = 0; n < list.sites.size(); ++n) {
        Site& site = list.sites[n];
        site.tags = {QStringLiteral("web"), QStringLiteral("rack-%1").arg(n % 40), QStringLiteral("kept")};
        site.settings.pins = QStringList{QStringLiteral("/var/www/site-%1/current").arg(n),
                                         QStringLiteral("/etc/nginx/sites-enabled")};
        site.settings.sudoPaths =
            QStringList{QStringLiteral("/etc/nginx"), QStringLiteral("/etc/systemd/system")};
        site.settings.defaultRemotePath = QStringLiteral("/srv/deploy/releases/%1").arg(n);
        site.settings.color = SiteColor::teal;
        memos.insert(site.id, QStringLiteral("Rebooted after the kernel update on the %1th; the disk on "
                                             "/dev/sdb fills up with logs, rotate them weekly. Owner: "
                                             "platform team, ask in the channel before a restart. %2")
                                  .arg(n % 28 + 1)
                                  .arg(QString(160, QLatin1Char('-'))));
    }
    return SiteExchange::encode(
        SiteExchange::makeBundle(list.folders, list.sites, QDateTime::currentDateTimeUtc(), memos));
}

constexpr int largeSiteCount = 75'000;

struct LargeRun {
    double askedAtMs = 0;
    double heldAtQuestionMb = 0;
    double totalMs = 0;
    double worstStallMs = 0;
    double peakMb = 0;
};

// Imports the large bundle through the application state with the main thread's event loop running,
// as the window runs it: when the question came, what was held then, and the widest gap in the loop.
std::optional<LargeRun> importLarge(const QTemporaryDir& folder, const QString& path)
{
    const QString catalogue = folder.filePath(QStringLiteral("large-sites.json"));
    QFile::remove(catalogue);
    auto store = std::make_shared<SiteStore>(std::make_shared<MemoryPasswordVault>(), catalogue);
    peers::NoFolderPanels panels;
    AppStateEnvironment environment = peers::benchAppEnvironment(folder, panels);
    environment.memoFilePath = folder.filePath(QStringLiteral("large-memos.json"));
    environment.chooseImportFile = [&] { return std::optional<QString>(path); };
    environment.confirmImport = [](const QList<ImportedSiteWarning>&) {
        return ImportAnswer::asTheBundleSays;
    };
    LargeRun result;
    peers::StallMeter meter;
    peers::PeakResident resident;
    bool asked = false;
    environment.confirmLargeImport = [&](const SiteExchange::Size&) {
        asked = true;
        result.askedAtMs = double(meter.elapsed()) / 1e6;
        result.heldAtQuestionMb = double(resident.growth()) / 1e6;
        return true;
    };
    AppState state(store, environment);
    bool done = false;
    meter.start();
    QCoro::connect(state.importBundle(), &state, [&] { done = true; });
    // Until the catalogue and the memos are on disk too, written after the import's last batch.
    while (!done || store->isSaving() || state.memoStore().isSaving())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    meter.stop();
    result.totalMs = double(meter.elapsed()) / 1e6;
    result.worstStallMs = meter.worstStallMs();
    result.peakMb = double(resident.growth()) / 1e6;
    if (!asked || store->sites().size() != largeSiteCount) {
        std::fprintf(stderr, "large bundle: %s, %lld sites imported\n", asked ? "asked" : "not asked",
                     static_cast<long long>(store->sites().size()));
        return std::nullopt;
    }
    return result;
}

int run(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int runs = 5;
    if (!peers::readIntegerOptions(argc, argv, {{"--runs", &runs}}, "[--runs 5]"))
        return 1;
    runs = std::max(1, runs);
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("TavikBench"));
    QGuiApplication::setApplicationName(QStringLiteral("TavikBench"));
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());

    const SiteList others = siteList(10'000, QStringLiteral("present"));
    QByteArray present;
    {
        auto store = std::make_shared<SiteStore>(std::make_shared<MemoryPasswordVault>(),
                                                 folder.filePath(QStringLiteral("present.json")));
        const SiteStore::SaveBatch batch(*store);
        for (const SiteFolder& f : others.folders)
            store->add(f);
        for (const Site& s : others.sites)
            store->add(s);
    }
    {
        QFile file(folder.filePath(QStringLiteral("present.json")));
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        present = file.readAll();
    }

    std::printf("catalogue import, median of %d runs (ms); bundle and FileZilla file hold the same "
                "servers in the same folders\n",
                runs);
    std::printf("  %-8s %-22s %12s %12s %8s\n", "sites", "catalogue before", "bundle", "FileZilla", "ratio");
    bool slowerAtLargest = false;
    for (const int size : {1'000, 3'000, 10'000}) {
        const SiteList list = siteList(size, QStringLiteral("new"));
        if (!writeFile(folder.filePath(QStringLiteral("bundle.json")), bundleFile(list)) ||
            !writeFile(folder.filePath(QStringLiteral("sitemanager.xml")), fileZillaFile(list)))
            return 1;
        for (const bool full : {false, true}) {
            const QByteArray before = full ? present : QByteArray();
            const auto [bundle, fileZilla] = measure(
                folder, before, runs,
                [](AppState& state) {
                    QCoro::waitFor(state.importBundle());
                    return 0;
                },
                [](AppState& state) { return state.importFileZilla().added; });
            if (bundle.added != size || fileZilla.added != size) {
                std::fprintf(stderr, "imported %lld and %lld of %d sites\n",
                             static_cast<long long>(bundle.added), static_cast<long long>(fileZilla.added),
                             size);
                return 1;
            }
            const double ratio = fileZilla.ms > 0 ? bundle.ms / fileZilla.ms : 0;
            std::printf("  %-8d %-22s %12.1f %12.1f %8.2f\n", size, full ? "10,000 other sites" : "empty",
                        bundle.ms, fileZilla.ms, ratio);
            if (size == 10'000 && bundle.ms > fileZilla.ms)
                slowerAtLargest = true;
            std::fflush(stdout);
        }
    }
    std::printf("bundle of 10,000 sites no slower than FileZilla's 10,000: %s\n",
                slowerAtLargest ? "NO" : "yes");
    std::fflush(stdout);

    // A bundle of about 100 MB, beside python3's json module reading the same file.
    const QString largePath = folder.filePath(QStringLiteral("large.json"));
    const QByteArray large = largeBundle(largeSiteCount);
    if (!writeFile(largePath, large))
        return 1;
    std::vector<double> peerTimes;
    std::vector<LargeRun> ours;
    for (int run = 0; run < runs; ++run) {
        // Each goes first in every other run.
        for (int turn = 0; turn < 2; ++turn) {
            if ((run + turn) % 2 == 0) {
                const auto start = Clock::now();
                if (peers::runProgram({"/usr/bin/python3", "-c",
                                       "import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))",
                                       largePath.toStdString()}) != 0)
                    return 1;
                peerTimes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            } else {
                const auto result = importLarge(folder, largePath);
                if (!result)
                    return 1;
                ours.push_back(*result);
            }
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const auto figure = [&](double LargeRun::*field) {
        std::vector<double> values;
        for (const LargeRun& r : ours)
            values.push_back(r.*field);
        return median(values);
    };
    const double total = figure(&LargeRun::totalMs);
    const double peer = median(peerTimes);
    double worstStall = 0;
    for (const LargeRun& r : ours)
        worstStall = std::max(worstStall, r.worstStallMs);
    std::printf("\nbundle of %.1f MB (%d sites, %d folders, a memo each), into an empty catalogue; median of "
                "%d runs\n",
                double(large.size()) / 1e6, largeSiteCount, largeSiteCount / 10, runs);
    std::printf("  asked about its count after %.0f ms, %.1f MB held then (the file is %.1f MB)\n",
                figure(&LargeRun::askedAtMs), figure(&LargeRun::heldAtQuestionMb),
                double(large.size()) / 1e6);
    std::printf("  imported in %.0f ms; python3 json.load of the same file %.0f ms; ratio %.2f\n", total,
                peer, peer > 0 ? total / peer : 0);
    std::printf("  worst main-thread stall over all runs: %.1f ms; peak memory %.0f MB\n", worstStall,
                figure(&LargeRun::peakMb));
    std::printf("no stall over 100 ms: %s\n", worstStall <= 100 ? "yes" : "NO");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return peers::runReportingErrors("bench_catalogue_import", [&] { return run(argc, argv); });
}
