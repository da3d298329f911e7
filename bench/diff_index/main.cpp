// Builds the comparison index for 100,000 local and 100,000 remote entries and sets the time next
// to comm(1) pairing the two sorted name lists, measured in the same run.
#include "Support/ReadFile.h"
#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Features/Files/FileTreeModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace tavik;
using Clock = std::chrono::steady_clock;

namespace {

// Files on each side, not list lines: each folder adds a line of its own, so 100 folders of 1,000
// files give 100,100 relative paths.
constexpr int entriesPerSide = 100'000;
// Each side's best of this many runs: on a shared machine the best run is the one least disturbed.
constexpr int runs = 15;

// One side in two forms: the tree feeds the index rebuild, the path list feeds comm, and makeSide
// fills both in the same loops so they describe the same entries.
struct Side {
    std::shared_ptr<FileTreeModel> tree;
    QStringList relativePaths;
};

// Folders of `perFolder` files below one root, all listed. One name in twenty exists on this side
// only and one file in twenty differs in size, so every rule of the comparison is exercised.
Side makeSide(FileTreeModel::Source source, const QString& rootPath, int folders, int perFolder, int variant)
{
    Side side;
    side.tree = std::make_shared<FileTreeModel>(source, nullptr);
    side.tree->setRoots({rootPath});
    const FileNodePtr root = side.tree->roots().first();
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    QList<FileNodePtr> folderNodes;
    for (int f = 0; f < folders; ++f) {
        const QString folderName = QStringLiteral("dir%1").arg(f, 4, 10, QLatin1Char('0'));
        auto folder = FileNode::make({rootPath + u'/' + folderName, folderName, true, 1, false});
        QList<FileNodePtr> files;
        for (int i = 0; i < perFolder; ++i) {
            // For i = 0, 20, 40 and so on the name carries the variant, giving only1-00020.txt on
            // one side and only2-00020.txt on the other. The two sides must be built with
            // different variants, or these names would pair up.
            const bool oneSided = i % 20 == 0;
            const QString name =
                oneSided ? QStringLiteral("only%1-%2.txt").arg(variant).arg(i, 5, 10, QLatin1Char('0'))
                         : QStringLiteral("file%1.txt").arg(i, 5, 10, QLatin1Char('0'));
            auto file = FileNode::make({folder->path() + u'/' + name, name, false, 2, false});
            // Remainder 7 never falls on a one-sided name, so these files exist on both sides and
            // differ only in size: 101 bytes for variant 1, 102 for variant 2.
            file->setSize(i % 20 == 7 ? 100 + variant : 100);
            // The time depends on i alone, so files that pair up have equal times on both sides.
            file->setModified(base.addSecs(i));
            files.append(file);
            // Relative to the root because the two roots differ; with absolute paths comm would
            // find no line in common.
            side.relativePaths.append(folderName + u'/' + name);
        }
        folder->setChildren(std::move(files));
        folder->setDidLoad(true);
        folderNodes.append(folder);
        side.relativePaths.append(folderName);
    }
    root->setChildren(std::move(folderNodes));
    root->setDidLoad(true);
    return side;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Only the rebuild is inside the clock: creating and enabling the index come before it, counting
// the marks after it. `marks` is overwritten by each run and ends with the last run's count.
double timeRebuild(const Side& local, const Side& remote, int runs, qsizetype* marks)
{
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        DiffIndex index; // a fresh index, so every run publishes a new map
        index.setEnabled(true);
        const auto start = Clock::now();
        index.rebuild(*local.tree, *remote.tree);
        best = std::min(best, seconds(Clock::now() - start));
        *marks = index.statuses().size();
    }
    return best;
}

// Sorting and writing the lists happen once, outside the clock. The time of a run covers starting
// the process, reading both files and comparing them.
double timeComm(const Side& local, const Side& remote, int runs)
{
    QTemporaryDir dir;
    auto writeSorted = [&](const QString& name, QStringList lines) {
        QList<QByteArray> bytes;
        for (const QString& line : lines)
            bytes.append(line.toUtf8());
        std::sort(bytes.begin(), bytes.end()); // byte order, as comm expects under LC_ALL=C
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        for (const QByteArray& line : bytes)
            file.write(line + '\n');
    };
    writeSorted("local.txt", local.relativePaths);
    writeSorted("remote.txt", remote.relativePaths);
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        QProcess comm;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Has to agree with the byte sort above. A locale that gives '/' or '-' little weight
        // would order the lines differently, and comm could reject them as unsorted.
        env.insert("LC_ALL", "C");
        comm.setProcessEnvironment(env);
        comm.setStandardOutputFile(QProcess::nullDevice());
        const auto start = Clock::now();
        comm.start("comm", {dir.filePath("local.txt"), dir.filePath("remote.txt")});
        // No time limit; the default would give up after 30 seconds.
        comm.waitForFinished(-1);
        best = std::min(best, seconds(Clock::now() - start));
        if (comm.exitStatus() != QProcess::NormalExit || comm.exitCode() != 0)
            std::fprintf(stderr, "comm failed\n");
    }
    return best;
}

// Both sides get the same shape and differ in root and variant. Times are in seconds until
// printed, and a ratio below 1 means the rebuild took less time than comm.
void report(const char* shape, int folders, int perFolder)
{
    const Side local = makeSide(FileTreeModel::Source::local, "/home/me/site", folders, perFolder, 1);
    const Side remote = makeSide(FileTreeModel::Source::remote, "/srv/site", folders, perFolder, 2);
    qsizetype marks = 0;
    const double rebuild = timeRebuild(local, remote, runs, &marks);
    const double comm = timeComm(local, remote, runs);
    std::printf("%-26s %6lld local %6lld remote  rebuild %8.2f ms (%lld marks)  comm %8.2f ms  ratio %.2f\n",
                shape, static_cast<long long>(local.relativePaths.size()),
                static_cast<long long>(remote.relativePaths.size()), rebuild * 1000,
                static_cast<long long>(marks), comm * 1000, rebuild / comm);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Fourteen characters hold the three load averages when each is below 10, as in "0.52 0.58
    // 0.59".
    std::printf("diff_index: DiffIndex::rebuild next to comm(1) over the two sorted name lists, best of %d "
                "(load %s)\n",
                runs, peers::readFile("/proc/loadavg").substr(0, 14).c_str());
    // The three shapes keep the file count at 100,000 and vary only how it is spread over folders,
    // so a cost per folder shows up between the lines.
    report("1 folder x 100000 files", 1, entriesPerSide);
    report("100 folders x 1000 files", 100, entriesPerSide / 100);
    report("1000 folders x 100 files", 1000, entriesPerSide / 1000);
    return 0;
}
