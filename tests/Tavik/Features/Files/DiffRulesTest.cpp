/*
 * Runs two rules over tables of cases: how one local and one remote entry compare, and how the
 * answers of a folder's children combine into one for the folder. Small helpers build the entries,
 * with times as offsets from one fixed instant, so a row shows the distance between two times
 * directly. The checks in the loops don't stop at a failure and print the label of their row, so
 * one run shows every row that breaks.
 */
#include "Tavik/Features/Files/DiffRules.h"

#include <gtest/gtest.h>

using namespace tavik;

namespace {

// Falls on a whole second, so an offset that is a multiple of 1000 is a time without milliseconds.
// The rows that tell whole seconds from finer times depend on this.
const QDateTime base = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// Leaves the time empty when no offset is given, which makes the rows with a missing time; an
// offset of 0 is a real time, equal to base.
FileFacts file(qint64 size, std::optional<qint64> offsetMs)
{
    FileFacts facts{QStringLiteral("f"), false, size, std::nullopt};
    if (offsetMs)
        facts.modified = base.addMSecs(*offsetMs);
    return facts;
}

FileFacts folder()
{
    return FileFacts{QStringLiteral("d"), true, 0, base};
}

struct CompareCase {
    const char* label;
    std::optional<FileFacts> local;
    std::optional<FileFacts> remote;
    DiffStatus expected;
};

} // namespace

TEST(DiffRules, ComparesOnePairOfEntries)
{
    // With one time in whole seconds, both are cut to seconds first: 2999 ms against 0 becomes 2 s
    // against 0 s, still the same, while 3000 ms is 3 s and newer. The cut goes downward also
    // before 1970: -2500 ms becomes -3 s, 2 s from -5 s, where cutting towards zero would leave a
    // gap of 3 s. A different size turns same into differs, but does not decide which side is
    // newer.
    const CompareCase cases[] = {
        {"both absent", std::nullopt, std::nullopt, DiffStatus::unknown},
        {"only remote", std::nullopt, file(1, 0), DiffStatus::onlyRemote},
        {"only local", file(1, 0), std::nullopt, DiffStatus::onlyLocal},
        {"only local folder", folder(), std::nullopt, DiffStatus::onlyLocal},
        {"file against folder", file(1, 0), folder(), DiffStatus::differs},
        {"folder against file", folder(), file(1, 0), DiffStatus::differs},
        {"two folders", folder(), folder(), DiffStatus::unknown},
        {"equal size, 2.0 s apart", file(100, 2000), file(100, 0), DiffStatus::same},
        {"equal size, 2.0 s apart other way", file(100, 0), file(100, 2000), DiffStatus::same},
        {"equal size, same time", file(100, 0), file(100, 0), DiffStatus::same},
        {"equal size, local 2.5 s later, both to the millisecond", file(100, 2501), file(100, 1),
         DiffStatus::localNewer},
        {"equal size, remote 2.001 s later, both to the millisecond", file(100, 1), file(100, 2002),
         DiffStatus::remoteNewer},
        // A time in whole seconds (SFTP's) meets the other at its second, as `stat` shows them.
        {"equal size, local 2.999 s later than a whole second", file(100, 2999), file(100, 0),
         DiffStatus::same},
        {"equal size, remote whole second 1.5 s later, 2 s by seconds", file(100, 1500), file(100, 3000),
         DiffStatus::same},
        {"equal size, local 3.0 s later than a whole second", file(100, 3000), file(100, 0),
         DiffStatus::localNewer},
        {"equal size, remote 3 s later than local's second", file(100, 999), file(100, 4000),
         DiffStatus::remoteNewer},
        {"equal size, before 1970, within its second", file(100, -1'700'000'000'000 - 2500),
         file(100, -1'700'000'000'000 - 5000), DiffStatus::same},
        {"equal size, local time missing", file(100, std::nullopt), file(100, 0), DiffStatus::unknown},
        {"equal size, remote time missing", file(100, 0), file(100, std::nullopt), DiffStatus::unknown},
        {"different size, time missing", file(100, std::nullopt), file(7, 0), DiffStatus::differs},
        {"different size, within 2 s", file(100, 1500), file(7, 0), DiffStatus::differs},
        {"different size, remote an hour later", file(100, 0), file(7, 3'600'000), DiffStatus::remoteNewer},
        {"larger but older local", file(900, -10'000), file(7, 0), DiffStatus::remoteNewer},
        {"smaller but newer local", file(1, 10'000), file(900, 0), DiffStatus::localNewer},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiffRules::compare(c.local, c.remote), c.expected) << c.label;
}

TEST(DiffRules, RollsUpAFolderPair)
{
    using S = DiffStatus;
    struct Case {
        const char* label;
        QList<S> children;
        bool didLoad;
        S expected;
    };
    // A folder not listed on both sides is unknown whatever its children say. After that, a child
    // that is neither same nor unknown makes the folder differ, even next to an unknown one; only
    // then does an unknown child count.
    const Case cases[] = {
        {"not listed on both sides", {S::same}, false, S::unknown},
        {"not listed, empty", {}, false, S::unknown},
        {"listed, empty", {}, true, S::same},
        {"all same", {S::same, S::same}, true, S::same},
        {"same and unknown", {S::same, S::unknown}, true, S::unknown},
        {"same, unknown and onlyRemote", {S::same, S::unknown, S::onlyRemote}, true, S::differs},
        {"unknown before localNewer", {S::unknown, S::localNewer}, true, S::differs},
        {"a differing child", {S::differs}, true, S::differs},
        {"an onlyLocal child", {S::onlyLocal, S::same}, true, S::differs},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiffRules::rollUp(c.children, c.didLoad), c.expected) << c.label;
}
