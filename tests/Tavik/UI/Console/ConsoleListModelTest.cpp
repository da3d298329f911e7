// The console list's rows against its recorder: brought up to date at most once a frame, by
// inserting and removing only the rows that came and went.
#include "Support/AwaitFuture.h"

#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/UI/Console/ConsoleListModel.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace tavik;

namespace {

// Every structural change of a model, as text: "+first-last", "-first-last", "reset", "~row".
struct ModelLog {
    QStringList changes;
    // The connections capture this and have no context object to end them. The log must therefore
    // stay at its address, and the model must not signal a change after the log is gone.
    explicit ModelLog(ConsoleListModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) {
            changes << QStringLiteral("+%1-%2").arg(a).arg(b);
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) {
            changes << QStringLiteral("-%1-%2").arg(a).arg(b);
        });
        QObject::connect(&model, &QAbstractItemModel::modelReset,
                         [this] { changes << QStringLiteral("reset"); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& a, const QModelIndex&) {
                             changes << QStringLiteral("~%1").arg(a.row());
                         });
    }
    // Empties the log as it reads it, so each check sees only the changes since the one before.
    QStringList take() { return std::exchange(changes, {}); }
};

std::shared_ptr<ConsoleRecorder> recorder()
{
    // A fixed clock keeps the entries independent of when the test runs.
    return std::make_shared<ConsoleRecorder>([] { return QDateTime::fromSecsSinceEpoch(1700000000); });
}

void command(ConsoleRecorder& console, const QByteArray& line)
{
    // The carriage return ends the line as the Enter key does in a terminal, which makes the
    // recorder take it as a command.
    console.noteInput(line + '\r', false);
}

QStringList commandsOf(const ConsoleListModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.index(row).data().toString();
    return out;
}

TEST(ConsoleListModel, CommandRowsFollowTheRecorderByInsertingAndRemovingOnlyWhatChanged)
{
    auto console = recorder();
    console->setMaxEntries(4);
    for (const char* line : {"a", "b", "c"})
        command(*console, line);
    ConsoleListModel model(console, ConsoleListModel::List::commands);
    ModelLog log(model);
    ASSERT_EQ(commandsOf(model), (QStringList{"a", "b", "c"}));

    struct Step {
        const char* name;
        std::function<void()> change;
        QStringList changes;
        QStringList rows;
    };
    // The steps build on each other, starting from a, b, c. Each step that leaves rows ends with a
    // refresh of the last one: "~3" for four rows, "~2" once the middle one is gone. Clearing
    // leaves no row to refresh.
    const Step steps[] = {
        {"one added at the end", [&] { command(*console, "d"); }, {"+3-3", "~3"}, {"a", "b", "c", "d"}},
        {"the cap drops the oldest as two come",
         [&] {
             // Two commands before one update come as one removal and one insertion. With a cap of
             // 4, a, b, c, d loses rows 0-1, which leaves c and d; e and f then go in as rows 2-3,
             // counted in the shortened list.
             command(*console, "e");
             command(*console, "f");
         },
         {"-0-1", "+2-3", "~3"},
         {"c", "d", "e", "f"}},
        {"output of the newest", [&] { console->noteOutput("f\r\nlines\n"); }, {"~3"}, {"c", "d", "e", "f"}},
        {"one taken from the middle",
         [&] { console->removeEntry(console->entries()[1].id); },
         {"-1-1", "~2"},
         {"c", "e", "f"}},
        {"all cleared", [&] { console->clearEntries(); }, {"-0-2"}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Nothing moves before the update.
        EXPECT_TRUE(log.take().isEmpty());
        // The change alone marks the model as behind, without the event loop having run.
        EXPECT_TRUE(model.hasPendingUpdate());
        model.update();
        // A model that rebuilt itself would end with the right rows too, but the log would then
        // say "reset".
        EXPECT_EQ(log.take(), step.changes);
        EXPECT_EQ(commandsOf(model), step.rows);
    }
}

TEST(ConsoleListModel, AFloodOfOutputUpdatesTheRowsOncePerFrame)
{
    auto console = recorder();
    command(*console, "cat log");
    ConsoleListModel model(console, ConsoleListModel::List::commands);
    // A minute is far longer than the test runs, so the frame cannot end by itself while the flood
    // is checked.
    model.setFrameInterval(60'000);
    model.update(); // the last update is now: the next one waits for the frame
    ModelLog log(model);
    console->noteOutput("cat log\r\n");
    for (int i = 0; i < 500; ++i)
        console->noteOutput("a line of the log\n");
    // The condition is never true, so this simply runs the event loop for 30 ms, time enough for
    // an update that did not wait for its frame to show.
    tavik::test::processEventsUntil([] { return false; }, std::chrono::milliseconds(30));
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_TRUE(model.hasPendingUpdate());
    // Nothing new is recorded after this, so shortening the interval must also release the update
    // already waiting. The 501 pieces of output then come as a single "~0".
    model.setFrameInterval(0);
    ASSERT_TRUE(tavik::test::processEventsUntil([&] { return !model.hasPendingUpdate(); }));
    EXPECT_EQ(log.take(), QStringList{"~0"});
    EXPECT_TRUE(model.index(0).data(ConsoleListModel::OpensRole).toBool());
}

TEST(ConsoleListModel, ScrapRowsComeAtTheTop)
{
    auto console = recorder();
    console->addScrap(QStringLiteral("older"));
    ConsoleListModel model(console, ConsoleListModel::List::scraps);
    ModelLog log(model);
    console->addScrap(QStringLiteral("newer"));
    console->addScrap(QStringLiteral("newest"));
    model.update();
    // Two scraps make one insertion at the top. The later one stands first, and "older" moves from
    // row 0 to row 2.
    EXPECT_EQ(log.take(), QStringList{"+0-1"});
    EXPECT_EQ(commandsOf(model), (QStringList{"newest", "newer", "older"}));
    // A row reads its record by id, also before the update that drops it.
    const QUuid middle = model.idAt(1);
    console->removeScrap(model.idAt(0));
    // The rows keep their numbers until update(): "newest" has left the recorder but still holds
    // row 0, which now finds no record. Row 1 must still give "newer" and not slip on to "older".
    EXPECT_EQ(model.scrapAt(1)->id, middle);
    EXPECT_EQ(model.scrapAt(0), nullptr);
    model.update();
    EXPECT_EQ(log.take(), QStringList{"-0-0"});
}

} // namespace
