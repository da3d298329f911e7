// Importing large site lists through the application state: an export bundle of N sites next to
// FileZilla's site manager file holding the same N servers in the same folders (1,000, 3,000 and
// 10,000 sites, ten in each folder, folders two levels deep), each into an empty catalogue and into
// one that already holds 10,000 other sites. Every figure is the median of the runs and includes
// reading and parsing the file, adding every node and the one save of the catalogue.
//
//   bench_catalogue_import [--runs 5]
#include "Support/BenchAppEnvironment.h"
#include "Support/DriverMain.h"
#include "Support/NoFolderPanels.h"
#include "Tavik/App/AppState.h"
#include "Tavik/Core/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Sites/SiteExchange.h"

#include <QFile>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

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
    AppState state(store, environment);
    const qsizetype before = store->sites().size();
    const auto start = Clock::now();
    import(state);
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
                    state.importBundle();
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
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return peers::runReportingErrors("bench_catalogue_import", [&] { return run(argc, argv); });
}
