// Commands whose answers pass their bounds, through the transport contract and the remote tree:
// against a scripted peer whose answers never end or hold many entries, and against OpenSSH's sshd
// for accounts without a shell.
#include "Common/TestSupport.h"
#include "EmbeddedTestSupport.h"
#include "Support/AwaitFuture.h"
#include "Support/TransportPrinters.h"
#include "Tavik/Features/Files/FileNode.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Transport/Listing/BoundedAnswer.h"
#include "Tavik/Transport/Listing/ListingAnswer.h"
#include "Tavik/Transport/Transfers/TransferScopeCounter.h"
#include "Tavik/Transport/TransportError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

using tavik::AnswerBound;
using tavik::CommandResult;
using tavik::EmbeddedSSHTransport;
using tavik::TransferDirection;
using tavik::TransportError;
namespace tt = tavik::test;
namespace fs = std::filesystem;

namespace {

// How the operation failed: the transport's error, or none when it did not fail.
template <class T> std::optional<TransportError> failureOf(const QFuture<T>& future)
{
    try {
        // A bound against a hang only: hundreds of megabytes pass before some of these end.
        tt::awaitResult(future, std::chrono::minutes(5));
    } catch (const TransportError& error) {
        return error;
    }
    return std::nullopt;
}

std::size_t linesIn(const std::string& text, const std::string& start)
{
    std::istringstream lines(text);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);)
        count += line.starts_with(start) ? 1 : 0;
    return count;
}

QStringList namesOf(const QList<tavik::RemoteEntry>& entries)
{
    QStringList names;
    for (const auto& entry : entries)
        names.append(entry.name);
    return names;
}

struct EndlessAnswers : ::testing::Test {
    tt::TempDir dir;
    std::string served = dir.file("served");
    int port = tt::freeTcpPort();
    std::optional<tt::BackgroundProcess> peer;
    std::shared_ptr<EmbeddedSSHTransport> t;

    void SetUp() override
    {
        fs::create_directories(served);
        tt::writeFile(served + "/ok.txt", "fine", 0644);
        peer.emplace(std::vector<std::string>{"/usr/bin/python3",
                                              std::string(TAVIK_SOURCE_DIR) +
                                                  "/tests/Tavik/Embedded/peers/endless_answer_peer.py",
                                              std::to_string(port), served},
                     dir.file("peer.log"));
        ASSERT_TRUE(tt::waitForTcpPort(port, std::chrono::seconds(60))) << tt::readFile(dir.file("peer.log"));
        t = tt::uncheckedTransport("127.0.0.1", port, "anyone", std::nullopt, dir.file("home"));
    }
    std::string peerLog() const { return tt::readFile(dir.file("peer.log")); }

    // A remote tree over this connection whose single root is `folder`, not listed yet.
    std::shared_ptr<tavik::FileTreeModel> treeOn(const QString& folder) const
    {
        auto tree = std::make_shared<tavik::FileTreeModel>(tavik::FileTreeModel::Source::remote, t);
        tree->setRoots({folder});
        return tree;
    }

    // Lists `folder` in `tree` as a refresh does; false when the listing did not end, shown or
    // failed, within the limit that bounds a hang.
    static bool listed(tavik::FileTreeModel& tree, const tavik::FileNodePtr& folder)
    {
        tree.refresh(folder);
        return tt::processEventsUntil(
            [&] { return !folder->isLoading() && (folder->didLoad() || folder->loadError()); },
            std::chrono::minutes(5));
    }

    // The connection that ended an answer still lists and transfers, and is the one it was.
    void expectTheConnectionGoesOn()
    {
        EXPECT_TRUE(
            namesOf(tt::awaitResult(t->listDirectory("/"), std::chrono::seconds(60))).contains("ok.txt"));
        const std::string local = dir.file("ok-" + std::to_string(linesIn(peerLog(), "command ")));
        EXPECT_EQ(tt::awaitResult(t->transfer({TransferDirection::download, QString::fromStdString(local),
                                               "/ok.txt", false},
                                              nullptr),
                                  std::chrono::seconds(60)),
                  (CommandResult{0, "", ""}));
        EXPECT_EQ(tt::readFile(local), "fine");
        EXPECT_EQ(linesIn(peerLog(), "login"), 1u) << "no second connection was needed";
    }
};

TEST_F(EndlessAnswers, ListingsWithoutEndStopWithTheirSentenceInBoundedMemory)
{
    // Entry lines with names of 200 to 4,000 bytes without end fill the entries' bound; lines that
    // are no entries fill the bound on what may arrive at all.
    const struct {
        const char* folder;
        QString sentence;
    } cases[] = {
        {"/endless", tavik::ListingAnswer::tooManyEntries("/endless")},
        {"/garbage", tavik::BoundedAnswer::tooLarge(tavik::ListingAnswer::Limits{}.received)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::size_t commandsBefore = linesIn(peerLog(), "command ");
        const tt::PeakMemory meter;
        const auto failure = failureOf(t->listDirectory(c.folder));
        const std::size_t growth = meter.growth();
        std::cout << c.folder << ": peak resident memory " << (growth >> 20) << " MiB above the start\n";
        ::testing::Test::RecordProperty(std::string("peakGrowthMiB") + c.folder, int(growth >> 20));
        ASSERT_TRUE(failure) << "the listing ended without a failure";
        EXPECT_EQ(failure->localizedDescription(), "명령이 실패했다: " + c.sentence);
        EXPECT_LT(growth, std::size_t(128) << 20);
        // Its epoch form was read and refused; the plain form was not tried on top.
        EXPECT_EQ(linesIn(peerLog(), "command ") - commandsBefore, 1u);
    }
    EXPECT_TRUE(t->supportsEpochListing());
    expectTheConnectionGoesOn();
}

TEST_F(EndlessAnswers, ASurveyWithoutEndStopsWithItsSentence)
{
    const tt::PeakMemory meter;
    const auto failure = failureOf(t->run(tavik::TransferScopeCounter::remoteCommand("/endless", 20000),
                                          tavik::TransferScopeCounter::remoteAnswer));
    ASSERT_TRUE(failure) << "the survey ended without a failure";
    EXPECT_EQ(failure->payload(),
              tavik::BoundedAnswer::tooLarge(tavik::TransferScopeCounter::remoteAnswer.bytes));
    EXPECT_LT(meter.growth(), std::size_t(128) << 20);
    // A command of a few lines is held whole, and the survey of a real folder is read.
    EXPECT_EQ(tt::awaitResult(t->run("printf 'one\\ntwo\\n'; echo three >&2; exit 4")),
              (CommandResult{4, "one\ntwo\n", "three\n"}));
    const CommandResult survey = tt::awaitResult(t->run(
        tavik::TransferScopeCounter::remoteCommand("/", 20000), tavik::TransferScopeCounter::remoteAnswer));
    EXPECT_EQ(tavik::TransferScopeCounter::parseRemote(survey.stdout, 20000).fileCount, 1);
    expectTheConnectionGoesOn();
}

TEST_F(EndlessAnswers, TheUsersOwnCommandRunsToItsEndAndKeepsItsLastWords)
{
    // Megabytes of output past its bound: the command is not cut off (it writes its mark after
    // them), and what is kept is its last part.
    const CommandResult result = tt::awaitResult(
        t->run("i=0; while [ $i -lt 40 ]; do head -c 100000 /dev/zero | tr '\\0' x; echo; i=$((i+1)); done; "
               "echo 'the last words'; echo done > '/finished.txt'; echo 'failed at the end' >&2; exit 3",
               AnswerBound::usersCommand()),
        std::chrono::minutes(2));
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_TRUE(result.stdout.endsWith("\nthe last words\n"));
    EXPECT_LE(result.stdout.size(), 2 * AnswerBound::usersCommand().bytes);
    EXPECT_EQ(result.stderr, "failed at the end\n");
    EXPECT_EQ(tt::readFile(served + "/finished.txt"), "done\n");
    // The same output with a bound that ends: the sentence, and the connection goes on.
    const auto failure = failureOf(t->run("head -c 5000000 /dev/zero", AnswerBound::standard()));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->payload(), tavik::BoundedAnswer::tooLarge(AnswerBound::standard().bytes));
    expectTheConnectionGoesOn();
}

// Names of 50 Hangul syllables: the first eight spell the entry's number (U+AC00 + digit).
QString hangulName(int i)
{
    QString name;
    for (const QChar digit : QString::number(i).rightJustified(8, u'0'))
        name += QChar(char16_t(0xAC00 + digit.digitValue()));
    return name + QString(42, QChar(char16_t(0xD55C)));
}

TEST_F(EndlessAnswers, FoldersOf200000EntriesWithLongNamesListWhole)
{
    // The Hangul names arrive escaped byte by byte, three bytes a syllable: each is held at its
    // size, not at the room its bytes took.
    const struct {
        const char* folder;
        QString first, last;
    } cases[] = {
        {"/many-200000-110", "00000000" + QString(102, 'm'), "00199999" + QString(102, 'm')},
        {"/many-200000-50-hangul", hangulName(0), hangulName(199999)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const tt::PeakMemory meter;
        QList<tavik::RemoteEntry> entries;
        try {
            entries = tt::awaitResult(t->listDirectory(c.folder), std::chrono::minutes(5));
        } catch (const TransportError& error) {
            ADD_FAILURE() << "the listing failed: " << error.localizedDescription().toStdString();
        }
        const std::size_t growth = meter.growth();
        std::cout << c.folder << ": peak resident memory " << (growth >> 20) << " MiB above the start\n";
        ::testing::Test::RecordProperty(std::string("peakGrowthMiB") + c.folder, int(growth >> 20));
        ASSERT_EQ(entries.size(), 200000);
        EXPECT_EQ(entries.front().name, c.first);
        EXPECT_EQ(entries.back().name, c.last);
        EXPECT_EQ(std::count_if(entries.cbegin(), entries.cend(),
                                [](const auto& entry) { return entry.name.capacity() > entry.name.size(); }),
                  0)
            << "names held with room to spare";
    }
}

TEST_F(EndlessAnswers, AListingOfManyShortNamesGrowsTheTreeNoFurtherThanItsBound)
{
    // 520,000 entries of 12-byte names, a 21 MiB answer that ends: listed into the remote tree, it is
    // shown whole or refused with its sentence, and either way the tree grows by at most 256 MiB.
    const QString folder = "/many-520000-12";
    auto tree = treeOn(folder);
    const tavik::FileNodePtr root = tree->roots().first();
    const tt::PeakMemory meter;
    ASSERT_TRUE(listed(*tree, root));
    const std::size_t growth = meter.growth();
    std::cout << "520,000 entries of 12 bytes into the tree: peak resident memory " << (growth >> 20)
              << " MiB above the start\n";
    ::testing::Test::RecordProperty("peakGrowthMiB-tree", int(growth >> 20));
    const bool shown = root->didLoad() && root->children().size() == 520000;
    const bool refused =
        root->loadError() == "명령이 실패했다: " + tavik::ListingAnswer::tooManyEntries(folder);
    EXPECT_TRUE(shown || refused) << root->children().size() << " rows, "
                                  << root->loadError().value_or("no failure").toStdString();
    EXPECT_LT(growth, std::size_t(256) << 20);
    tree.reset();
    expectTheConnectionGoesOn();
}

// A folder of 200,000 entries with 110-byte names listed into the remote tree and then listed
// again, as a refresh does: the refresh holds little beside the rows it keeps (not the whole new
// listing, names twice over), and what it let go of goes back to the system.
TEST_F(EndlessAnswers, AFolderOf200000EntriesListedAgainHoldsLittleBesideItsRows)
{
    const QString folder = "/many-200000-110";
    auto tree = treeOn(folder);
    const tavik::FileNodePtr root = tree->roots().first();
    const tt::PeakMemory first;
    ASSERT_TRUE(listed(*tree, root));
    ASSERT_FALSE(root->loadError()) << root->loadError()->toStdString();
    ASSERT_EQ(root->children().size(), 200000);
    const std::size_t firstPeak = first.growth();
    const std::size_t rows = first.kept();
    // Every thousandth row, to find it again afterwards.
    QList<std::pair<qsizetype, tavik::FileNodePtr>> some;
    for (qsizetype i = 0; i < root->children().size(); i += 1000)
        some.append({i, root->children().at(i)});

    const tt::PeakMemory again;
    ASSERT_TRUE(listed(*tree, root));
    ASSERT_FALSE(root->loadError()) << root->loadError()->toStdString();
    // Both above where the window stood before the first listing.
    const std::size_t refreshPeak = rows + again.growth();
    const std::size_t kept = first.kept();
    std::cout << "200,000 entries of 110 bytes into the tree: first listing peaks " << (firstPeak >> 20)
              << " MiB and keeps " << (rows >> 20) << " MiB; listed again it peaks " << (refreshPeak >> 20)
              << " MiB and keeps " << (kept >> 20) << " MiB\n";
    ::testing::Test::RecordProperty("firstPeakMiB", int(firstPeak >> 20));
    ::testing::Test::RecordProperty("refreshPeakMiB", int(refreshPeak >> 20));
    ::testing::Test::RecordProperty("refreshKeptMiB", int(kept >> 20));
    EXPECT_LE(refreshPeak, rows + rows / 4);
    EXPECT_LE(kept, rows + rows / 8);
    ASSERT_EQ(root->children().size(), 200000);
    for (const auto& [at, row] : some)
        EXPECT_EQ(root->children().at(at), row) << "the rows that stay are the nodes they were";
    expectTheConnectionGoesOn();
}

// A listing refused for its size held up to its bound while it came; once refused, that memory goes
// back to the system rather than staying with the window.
TEST_F(EndlessAnswers, AListingRefusedForItsSizeHandsItsMemoryBack)
{
    const QString folder = "/endless";
    auto tree = treeOn(folder);
    const tavik::FileNodePtr root = tree->roots().first();
    const tt::PeakMemory meter;
    ASSERT_TRUE(listed(*tree, root));
    const std::size_t growth = meter.growth();
    const std::size_t kept = meter.kept();
    std::cout << "refused listing: peak " << (growth >> 20) << " MiB, kept " << (kept >> 20) << " MiB\n";
    ::testing::Test::RecordProperty("refusedPeakMiB", int(growth >> 20));
    ::testing::Test::RecordProperty("refusedKeptMiB", int(kept >> 20));
    EXPECT_EQ(root->loadError(), "명령이 실패했다: " + tavik::ListingAnswer::tooManyEntries(folder));
    EXPECT_TRUE(root->children().isEmpty());
    EXPECT_GT(growth, std::size_t(32) << 20) << "the listing held little before it was refused";
    EXPECT_LE(kept, growth / 4);
    tree.reset();
    expectTheConnectionGoesOn();
}

} // namespace
