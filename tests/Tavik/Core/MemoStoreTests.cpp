/*
 * Exercises `MemoStore`, which keeps memos by identifier and saves them to a JSON file some time
 * after an edit, or at once on `flush`. The delayed save needs a running event loop, so the tests
 * spin one or process events while they wait. Files are checked byte for byte or by opening a
 * second store on the same path. Loading, merging, failed writes and saves off the main thread are
 * covered as well.
 */
#include "LogCapture.h"
#include "Tavik/Core/Memos/MemoStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tavik;
using namespace std::chrono_literals;

namespace {

// Fixed identifiers, because the tests compare whole files and spell these out in the expected
// bytes.
const QUuid kA = QUuid::fromString(u"11111111-1111-4111-8111-111111111111");
const QUuid kB = QUuid::fromString(u"22222222-2222-4222-8222-222222222222");

// Waits inside an event loop so that timers go on firing; merely sleeping would hold back the very
// save being waited for.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// gtest builds a new fixture for each test, so each starts with an empty directory of its own.
// `open` loads whatever is at `path()` at that moment, so a file written with `put` has to be
// there first.
class MemoStoreTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("memos.json")); }
    std::unique_ptr<MemoStore> open(std::chrono::milliseconds delay = 50ms)
    {
        return std::make_unique<MemoStore>(path(), delay);
    }
    void put(const QByteArray& data)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // A missing file gives empty bytes, which differ from the `[]` that a store without memos
    // writes.
    QByteArray bytes() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists() const { return QFile::exists(path()); }
    bool waitForFile(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!exists() && t.elapsed() < ms)
            spin(5);
        return exists();
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(MemoStoreTest, BurstOfEditsIsWrittenOnceAfterTheDelayWithTheFinalText)
{
    auto store = open(150ms);
    const QString text = QStringLiteral("cd /srv/app\n\"재시작\"");
    // Starts at 1, since the empty prefix would clear the memo instead of editing it.
    for (qsizetype i = 1; i <= text.size(); ++i) {
        store->set(text.left(i), kA);
        // Gives a save that has come due the chance to run. Without it no timer could fire and the
        // check after it would prove nothing.
        QCoreApplication::processEvents();
        ASSERT_FALSE(exists()) << "written during the burst at " << i;
    }
    QElapsedTimer sinceLastEdit;
    sinceLastEdit.start();
    ASSERT_TRUE(waitForFile(5000));
    // The stopwatch starts a little after the last edit, so the limit is 10 ms under the delay of
    // 150.
    EXPECT_GE(sinceLastEdit.elapsed(), 140);
    // The file is one flat list in which identifier and text alternate. Slashes are written as
    // `\/`, while Korean stays as plain UTF-8.
    EXPECT_EQ(bytes(),
              QByteArray("[\"11111111-1111-4111-8111-111111111111\",\"cd \\/srv\\/app\\n\\\"재시작\\\"\"]"));
    EXPECT_FALSE(store->hasPendingSave());
    EXPECT_EQ(MemoStore(path()).memo(kA), text);
}

TEST_F(MemoStoreTest, ClearingRemovesTheEntryAndRemoveOfNothingWritesNothing)
{
    auto store = open();
    store->set(QStringLiteral("a"), kA);
    store->set(QStringLiteral("b"), kB);
    // Setting an empty text removes the memo, so `kA` doesn't appear in the file at all.
    store->set(QString(), kA);
    store->flush();
    EXPECT_EQ(bytes(), QByteArray("[\"22222222-2222-4222-8222-222222222222\",\"b\"]"));
    EXPECT_EQ(store->memo(kA), QString());

    // With the file gone, its return further down can come only from the save that removing `kB`
    // schedules.
    QFile::remove(path());
    store->remove(kA);
    EXPECT_FALSE(store->hasPendingSave());
    store->remove(kB);
    EXPECT_TRUE(store->hasPendingSave());
    ASSERT_TRUE(waitForFile(5000));
    EXPECT_EQ(bytes(), QByteArray("[]"));
}

TEST_F(MemoStoreTest, LineCount)
{
    auto store = open();
    struct Case {
        QString text;
        int lines;
    };
    // The count is the number of `\n` plus one, or 0 for empty text. A `\r` doesn't count:
    // `one\r\ntwo\r` holds a single `\n` and gives 2.
    const Case cases[] = {{QString(), 0},
                          {QStringLiteral("one"), 1},
                          {QStringLiteral("one\ntwo"), 2},
                          {QStringLiteral("one\n"), 2},
                          {QStringLiteral("one\r\ntwo\r"), 2},
                          {QStringLiteral("   "), 1}};
    for (const Case& c : cases) {
        store->set(c.text, kA);
        EXPECT_EQ(store->lineCount(kA), c.lines) << c.text.toStdString();
    }
    EXPECT_EQ(store->lineCount(kB), 0);
}

TEST_F(MemoStoreTest, MergeAndExport)
{
    auto store = open();
    store->set(QStringLiteral("mine"), kA);
    // Clears the save left pending by `set`, so the next check speaks for the merge alone.
    store->flush();
    const QUuid c = QUuid::createUuid();

    store->merge(MemoMap{{kA, QStringLiteral("theirs")}, {kB, QString()}});
    EXPECT_FALSE(store->hasPendingSave()) << "nothing added, nothing scheduled";
    EXPECT_EQ(store->memo(kA), QStringLiteral("mine"));
    EXPECT_EQ(store->memo(kB), QString());

    // A memo already in the store wins over the incoming one; `c` is new and is what schedules the
    // save.
    store->merge(MemoMap{{kA, QStringLiteral("theirs")}, {c, QStringLiteral("new")}});
    EXPECT_TRUE(store->hasPendingSave());
    EXPECT_EQ(store->memo(c), QStringLiteral("new"));

    // A repeated identifier is exported once, and `kB`, which has no memo, is left out.
    EXPECT_EQ(store->exportMemos({kA, kA, kB, c}),
              (MemoMap{{kA, QStringLiteral("mine")}, {c, QStringLiteral("new")}}));
    EXPECT_TRUE(store->exportMemos({kB, QUuid::createUuid()}).isEmpty());
}

TEST_F(MemoStoreTest, FilesThatDoNotDecodeLoadEmpty)
{
    // In turn: an object instead of a list, an odd number of entries, a malformed identifier, a
    // text that is a number, an identifier that is a number, and no JSON at all.
    const QByteArray files[] = {
        R"({"11111111-1111-4111-8111-111111111111": "a"})",
        R"(["11111111-1111-4111-8111-111111111111"])",
        R"(["web-1", "a"])",
        R"(["11111111-1111-4111-8111-111111111111", 3])",
        R"([1, "a"])",
        "not json",
    };
    for (const QByteArray& file : files) {
        put(file);
        MemoStore store(path());
        EXPECT_TRUE(store.exportMemos({kA}).isEmpty()) << file.constData();
        ASSERT_TRUE(store.movedAsidePath().has_value());
        QFile kept(*store.movedAsidePath());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), file) << "kept aside as it was";
        kept.remove();
    }
    // This file decodes. When an identifier is repeated, the later text wins.
    put(R"(["11111111-1111-4111-8111-111111111111", "old", "11111111-1111-4111-8111-111111111111", "new",
            "22222222-2222-4222-8222-222222222222", ""])");
    MemoStore twice(path());
    EXPECT_EQ(twice.memo(kA), QStringLiteral("new"));
    EXPECT_EQ(twice.lineCount(kB), 0) << "an empty text from the file counts as no memo";
    EXPECT_TRUE(twice.exportMemos({kB}).isEmpty());
}

TEST_F(MemoStoreTest, FlushAtQuitWritesEvenWithoutMemosAndSparesAnUnreadableFile)
{
    // Nothing was edited, yet `flush` still writes the empty list.
    open()->flush();
    EXPECT_EQ(bytes(), QByteArray("[]"));

    put("{\"broken\": ");
    // Installed before the store opens, because the message about the unreadable file is logged
    // while loading. The single line expected at the end also shows that the flush logged nothing
    // more.
    test::LogCapture log;
    auto store = open();
    const QStringList aside = QDir(dir.path()).entryList({"memos.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << "moved aside as soon as it fails to load";
    ASSERT_TRUE(store->movedAsidePath().has_value());
    EXPECT_EQ(*store->movedAsidePath(), dir.filePath(aside[0]));
    store->flush();
    EXPECT_EQ(bytes(), QByteArray("[]"));
    QFile kept(dir.filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"broken\": "));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[Tavik] "));
}

TEST_F(MemoStoreTest, PendingSaveOfAStoreThatIsGoneWritesNothing)
{
    {
        auto store = open(30ms);
        store->set(QStringLiteral("x"), kA);
    }
    // Five times the delay, so a timer that outlived its store would have fired by now.
    spin(150);
    EXPECT_FALSE(exists());
}

TEST_F(MemoStoreTest, FailedWriteIsLogged)
{
    // The folder `missing` is never created, so the write can't succeed.
    MemoStore store(dir.filePath(QStringLiteral("missing/memos.json")), 10ms);
    test::LogCapture log;
    store.flush();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[Tavik] 메모 저장 실패: "));
    EXPECT_TRUE(MemoStore::defaultFileURL().endsWith(QStringLiteral("/Tavik/memos.json")));
}

// Many memos (a large import's) are encoded and written off the main thread; a flush at quit waits
// until they are on disk, and a later save never overtakes an earlier one.
TEST_F(MemoStoreTest, ManyMemosAreWrittenOffTheMainThreadAndAFlushWaitsForThem)
{
    auto store = open(1ms);
    MemoMap many;
    // `<=` makes one memo more than the constant, enough to pass the limit.
    for (qsizetype i = 0; i <= MemoStore::backgroundSaveMemos; ++i)
        many.insert(QUuid::createUuid(), QStringLiteral("memo %1").arg(i));
    store->merge(many);
    // The delayed save hands the memos to the writer; the bound only ends a hang.
    QElapsedTimer waited;
    waited.start();
    while (store->hasPendingSave() && waited.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    ASSERT_FALSE(store->hasPendingSave());
    // The first save may still be running here. The flush has to wait for it and then write this
    // memo too; if the earlier write landed last, `last word` would be missing from the file.
    store->set(QStringLiteral("last word"), kA);
    store->flush();
    EXPECT_FALSE(store->isSaving());
    const MemoStore readBack(path());
    EXPECT_EQ(readBack.memo(kA), QStringLiteral("last word"));
    QList<QUuid> ids = many.keys();
    // `kA` isn't among these identifiers, so the sizes match only if the whole import reached the
    // disk.
    EXPECT_EQ(readBack.exportMemos(ids).size(), many.size());
}
