// Changed folders gathered into few hand-overs: per turn while idle, once per hold while busy,
// and all that is left when the work runs out.
#include "SessionTestSupport.h"

#include "Tavik/Sessions/ChangedFolders.h"

#include <chrono>
#include <memory>

namespace tavik {
namespace {

using test::processEventsUntil;
using test::runTurns;

// What the folders were handed over in, and whether the work counts as under way.
struct HandOvers {
    std::unique_ptr<ChangedFolders> folders(std::chrono::milliseconds hold)
    {
        return std::make_unique<ChangedFolders>([this](const QStringList& paths) { given.append(paths); },
                                                [this] { return busy; }, hold);
    }

    bool busy = false;
    QList<QStringList> given;
};

constexpr std::chrono::hours longHold{1};

TEST(ChangedFolders, WhatOneTurnNotesGoesInOneHandOverEachPathOnce)
{
    HandOvers record;
    const auto folders = record.folders(longHold);
    folders->note(QStringLiteral("/srv/a"));
    folders->note(QStringLiteral("/srv/b"));
    folders->note(QStringLiteral("/srv/a"));
    // Never during the call that noted it.
    EXPECT_TRUE(record.given.isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return !record.given.isEmpty(); }));
    runTurns();
    EXPECT_EQ(record.given, (QList<QStringList>{{"/srv/a", "/srv/b"}}));

    // Idle, every later turn's change goes at the end of its turn: no hold.
    folders->note(QStringLiteral("/srv/a"));
    ASSERT_TRUE(processEventsUntil([&] { return record.given.size() == 2; }));
    folders->note(QStringLiteral("/srv/c"));
    ASSERT_TRUE(processEventsUntil([&] { return record.given.size() == 3; }));
    runTurns();
    EXPECT_EQ(record.given, (QList<QStringList>{{"/srv/a", "/srv/b"}, {"/srv/a"}, {"/srv/c"}}));

    // Nothing gathered, nothing handed over.
    folders->flush();
    EXPECT_EQ(record.given.size(), 3);
}

TEST(ChangedFolders, ABusyBatchOfAnySizeGoesInAtMostTwoHandOvers)
{
    for (const int size : {1, 2, 100, 3000}) {
        SCOPED_TRACE(size);
        HandOvers record;
        record.busy = true;
        const auto folders = record.folders(longHold);
        // Every item finishes in a turn of its own, into one of two folders.
        for (int i = 0; i < size; ++i) {
            folders->note(i % 2 == 0 ? QStringLiteral("/srv/even") : QStringLiteral("/srv/odd"));
            runTurns(2);
        }
        runTurns();
        // The first goes at once, as a single change always did.
        ASSERT_FALSE(record.given.isEmpty());
        EXPECT_EQ(record.given.first(), QStringList{"/srv/even"});
        EXPECT_EQ(record.given.size(), 1);

        record.busy = false;
        folders->flush();
        if (size == 1) {
            EXPECT_EQ(record.given.size(), 1);
            continue;
        }
        ASSERT_EQ(record.given.size(), 2);
        const QStringList rest = size == 2 ? QStringList{"/srv/odd"} : QStringList{"/srv/odd", "/srv/even"};
        EXPECT_EQ(record.given.last(), rest);
        folders->flush();
        EXPECT_EQ(record.given.size(), 2);
    }
}

TEST(ChangedFolders, ALongBatchHandsOverWhenTheHoldEnds)
{
    HandOvers record;
    record.busy = true;
    const auto folders = record.folders(std::chrono::milliseconds(5));
    folders->note(QStringLiteral("/srv/a"));
    ASSERT_TRUE(processEventsUntil([&] { return record.given.size() == 1; }));
    folders->note(QStringLiteral("/srv/b"));
    folders->note(QStringLiteral("/srv/c"));
    // Still busy: the hold's end hands the rest over without a flush.
    ASSERT_TRUE(processEventsUntil([&] { return record.given.size() == 2; }));
    EXPECT_EQ(record.given.last(), (QStringList{"/srv/b", "/srv/c"}));

    // The work ended: a change still goes, at the latest when the running hold ends.
    record.busy = false;
    folders->note(QStringLiteral("/srv/d"));
    ASSERT_TRUE(processEventsUntil([&] { return record.given.size() == 3; }));
    EXPECT_EQ(record.given.last(), QStringList{"/srv/d"});
}

} // namespace
} // namespace tavik
