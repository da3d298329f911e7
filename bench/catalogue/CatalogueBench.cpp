// Catalogue figures on a large catalogue (10,000 sites in 1,000 folders, five levels deep): load,
// save, resolving every site, the full sidebar tree, and one change with its save, each next to
// Python's json load + pretty sorted dump of the same file, measured in the same run.
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tavik;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 5;

// Runs the work several times and takes the middle of the sorted times, so one slow run does not
// shift the figure. With five runs that is index 5 / 2 = 2, the third smallest; an even count
// gives the upper of the two middle ones. runs must be at least 1.
double medianMs(const std::function<void()>& work, int runs = kRuns)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// 10 + 30 + 90 + 270 + 600 folders on five levels, ten sites in each.
QByteArray buildCatalogue(int* folderCount, int* siteCount)
{
    QList<SiteFolder> folders;
    QList<Site> sites;
    QList<QUuid> previous;
    // Adds up to 1,000 folders, and ten sites in each make 10,000.
    const int perLevel[] = {10, 30, 90, 270, 600};
    for (int level = 0; level < 5; ++level) {
        QList<QUuid> current;
        for (int i = 0; i < perLevel[level]; ++i) {
            SiteFolder f;
            f.name = QStringLiteral("Folder %1-%2").arg(level).arg(i);
            // Deals the folders round the level above: folder 13 of level 1 goes under folder 13 %
            // 10 = 3. On the last level 600 folders share 270 parents, so the first 60 get three
            // and the others two. The top level has no parents to choose from.
            if (!previous.isEmpty())
                f.parentID = previous[i % previous.size()];
            // Folders 0, 3, 6 and 9 become production, the other six staging.
            if (level == 0)
                f.settings.risk = i % 3 == 0 ? RiskLevel::production : RiskLevel::staging;
            if (level == 1)
                f.settings.username = QStringLiteral("deploy");
            if (level % 2 == 0)
                f.settings.pins = QStringList{QStringLiteral("/srv/level%1").arg(level)};
            // Every fifth of the 90 folders on this level, 18 in all.
            if (level == 2 && i % 5 == 0)
                f.settings.storesPassword = true;
            current.append(f.id);
            folders.append(f);
        }
        // The ids just made become the possible parents of the next level.
        previous = current;
    }
    int n = 0;
    for (const SiteFolder& f : folders) {
        // n keeps counting across folders, so names and addresses differ from site to site while i
        // only counts within one folder.
        for (int i = 0; i < 10; ++i, ++n) {
            Site s;
            s.parentID = f.id;
            s.name = QStringLiteral("server-%1").arg(n);
            s.host = QStringLiteral("10.%1.%2.%3").arg(n / 65536).arg((n / 256) % 256).arg(n % 256);
            s.tags = {QStringLiteral("tag%1").arg(n % 17), QStringLiteral("web")};
            // Ports repeat every 50 sites, from 2200 to 2249.
            s.settings.port = 2200 + n % 50;
            if (n % 7 == 0)
                s.settings.pins = QStringList{QStringLiteral("/var/log")};
            s.expandedPaths = {QStringLiteral("/srv"), QStringLiteral("/srv/app")};
            s.lastPath = QStringLiteral("/srv/app");
            sites.append(s);
        }
    }
    *folderCount = int(folders.size());
    *siteCount = int(sites.size());
    QJsonArray fa, sa;
    for (const auto& f : folders)
        fa.append(f.toJson());
    for (const auto& s : sites)
        sa.append(s.toJson());
    return QJsonDocument(QJsonObject{{"folders", fa}, {"sites", sa}}).toJson(QJsonDocument::Indented);
}

// The script times each round itself, so interpreter start-up is left out, and it takes the median
// of kRuns rounds just as medianMs does. It returns milliseconds, or -1 when Python fails or has
// not finished within 300,000 ms, five minutes.
double pythonBaselineMs(const QString& input, const QString& output)
{
    const QString script = QStringLiteral("import json, sys, time\n"
                                          "times = []\n"
                                          "for _ in range(%1):\n"
                                          "    t = time.perf_counter()\n"
                                          "    with open(sys.argv[1]) as f: d = json.load(f)\n"
                                          "    with open(sys.argv[2], 'w') as f: json.dump(d, f, indent=4, "
                                          "sort_keys=True, ensure_ascii=False)\n"
                                          "    times.append((time.perf_counter() - t) * 1000)\n"
                                          "times.sort()\n"
                                          "print(times[len(times) // 2])\n")
                               .arg(kRuns);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, input, output});
    if (!python.waitForFinished(300000) || python.exitCode() != 0) {
        std::fprintf(stderr, "python3 baseline failed: %s\n", python.readAllStandardError().constData());
        return -1;
    }
    return python.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sites.json"));
    int folderCount = 0;
    int siteCount = 0;
    {
        // The inner scope closes the file, so its content is written out before the store is built
        // from it.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(buildCatalogue(&folderCount, &siteCount));
    }
    auto vault = std::make_shared<MemoryPasswordVault>();

    std::unique_ptr<SiteStore> store;
    // Each run builds a new store and then destroys the one before it, so from the second run on
    // that destruction is timed too. The last store stays for the measurements below.
    const double load = medianMs([&] { store = std::make_unique<SiteStore>(vault, path); });
    const double save = medianMs([&] { store->save(); });
    // Taken once, outside the timed work, so the loops below do not pay for fetching the list.
    const QList<Site> sites = store->sites();
    // Collects the ports and is printed at the end, so the resolving has a visible result and
    // cannot be optimised away. It sums over all kRuns passes, not one.
    qint64 sink = 0;
    const double resolve = medianMs([&] {
        for (const Site& s : sites)
            sink += store->resolved(s).port;
    });
    qsizetype rows = 0;
    const double tree = medianMs([&] { rows = store->flattenedTree(std::nullopt, 0, {}).size(); });
    int edit = 0;
    // The counter gives each run a new host, edited-1 to edited-5, so no run writes the value
    // already there. The site edited is the one in the middle of the list, index 5000 if all
    // 10,000 were loaded.
    const double change = medianMs([&] {
        Site s = sites[sites.size() / 2];
        s.host = QStringLiteral("edited-%1").arg(++edit);
        store->update(s);
    });
    // Runs after the store's measurements and dumps to a file of its own, leaving its input as it
    // was.
    const double python = pythonBaselineMs(path, dir.filePath(QStringLiteral("python-out.json")));

    std::printf("catalogue: %d folders (5 levels), %d sites, %lld bytes, %lld tree rows, checksum %lld\n",
                folderCount, siteCount, static_cast<long long>(QFile(path).size()),
                static_cast<long long>(rows), static_cast<long long>(sink));
    std::printf("baseline  python3 json load + pretty sorted dump: %8.2f ms\n", python);
    // A figure of 50 ms against a baseline of 20 ms prints 2.50 and the mark. Without a baseline
    // the ratio prints as 0.00 and no mark appears.
    const auto line = [&](const char* what, double ms) {
        std::printf("%-40s %8.2f ms   ratio to baseline %.2f%s\n", what, ms, python > 0 ? ms / python : 0.0,
                    python > 0 && ms > 2 * python ? "   ABOVE 2x" : "");
    };
    line("load (SiteStore construction)", load);
    line("save", save);
    line("resolve every site", resolve);
    line("flattenedTree, all expanded", tree);
    line("one change and its save", change);
    // The verdict is only printed; the exit status stays 0 either way.
    std::printf("one change and its save under 50 ms: %s\n", change < 50 ? "yes" : "NO");
    return 0;
}
