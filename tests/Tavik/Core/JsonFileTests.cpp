#include "LogCapture.h"
#include "Tavik/Core/Json/JsonFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavik;

namespace {

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void put(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QDateTime fixedClock()
{
    return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
}

} // namespace

TEST(JsonFile, MissingFileReadsNothingAndIsWrittenPlainly)
{
    QTemporaryDir dir;
    JsonFile file(dir.filePath("sites.json"));
    EXPECT_FALSE(file.read().has_value());
    EXPECT_FALSE(file.isMarkedUnreadable());
    EXPECT_TRUE(file.write("{}"));
    EXPECT_EQ(contents(file.path()), QByteArray("{}"));
    EXPECT_EQ(file.read(), QByteArray("{}"));
    EXPECT_FALSE(file.movedAsidePath().has_value());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"sites.json"});
}

TEST(JsonFile, UnreadableFileIsMovedAsideOnceWithATimeStampAndALogLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("memos.json");
    put(path, "not json {");
    // An earlier casualty with the same stamp is not overwritten either.
    put(path + ".unreadable-20260304-050607", "older");

    JsonFile file(path);
    file.setClock(fixedClock);
    ASSERT_EQ(file.read(), QByteArray("not json {"));
    file.markUnreadable();

    test::LogCapture log;
    ASSERT_TRUE(file.write("[]"));
    const QString aside = path + ".unreadable-20260304-050607-2";
    EXPECT_EQ(file.movedAsidePath(), aside);
    EXPECT_EQ(contents(aside), QByteArray("not json {"));
    EXPECT_EQ(contents(path + ".unreadable-20260304-050607"), QByteArray("older"));
    EXPECT_EQ(contents(path), QByteArray("[]"));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[Tavik] ")) << log.lines()[0].toStdString();
    EXPECT_TRUE(log.lines()[0].contains(aside));

    // Later writes replace the new file in place.
    ASSERT_TRUE(file.write("[1]"));
    EXPECT_EQ(contents(path), QByteArray("[1]"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(log.lines().size(), 1);
}

TEST(JsonFile, FailedWriteReportsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    JsonFile nowhere(dir.filePath("no-such-folder/sites.json"));
    QString error;
    EXPECT_FALSE(nowhere.write("{}", &error));
    EXPECT_FALSE(error.isEmpty());

    // A file that is moved away between the load and the save leaves nothing to protect.
    const QString path = dir.filePath("sites.json");
    put(path, "garbage");
    JsonFile file(path);
    ASSERT_TRUE(file.read());
    file.markUnreadable();
    QFile::remove(path);
    EXPECT_TRUE(file.write("{}"));
    EXPECT_FALSE(file.movedAsidePath().has_value());
    EXPECT_EQ(contents(path), QByteArray("{}"));
}

// A save killed between its write and its rename once left a temporary file beside the catalogue that
// nothing ever removed (10 MB for a large one, at every such kill). The next start removes it; the file
// keeps what the last finished save wrote. A temporary that a live save is still writing (locked by
// it) is left alone.
TEST(JsonFile, WhatAKilledSaveLeftIsRemovedAtTheNextStart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sites.json");
    put(path, "{\"before\": true}");
    const QByteArray large(16 * 1024 * 1024, 'x');
    const auto leftovers = [&] {
        return QDir(dir.path())
            .entryList({QStringLiteral("sites.json.saving-*")}, QDir::Files | QDir::Hidden);
    };
    // Killed as soon as its temporary appears, a save is caught between write and rename; should one
    // have got past its rename meanwhile, it is killed again.
    for (int attempt = 0; leftovers().isEmpty(); ++attempt) {
        ASSERT_LT(attempt, 50) << "no save was ever caught before its rename";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;)
                JsonFile::replace(path, large);
        }
        while (leftovers().isEmpty() && ::waitpid(child, nullptr, WNOHANG) == 0)
            QThread::yieldCurrentThread();
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    const QByteArray kept = contents(path);
    EXPECT_TRUE(kept == "{\"before\": true}" || kept == large);

    // A save in progress elsewhere: its temporary is held locked while written.
    const QString live = path + QStringLiteral(".saving-abc123");
    const int held = ::open(QFile::encodeName(live).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    JsonFile file(path);
    EXPECT_EQ(file.read(), kept);
    EXPECT_EQ(leftovers(), QStringList{QStringLiteral("sites.json.saving-abc123")});
    ::close(held);
    JsonFile(path).read();
    EXPECT_EQ(leftovers(), QStringList());
    // A file whose name only begins like one is the user's.
    put(path + QStringLiteral(".saving-copy-of-mine"), "mine");
    JsonFile(path).read();
    EXPECT_EQ(contents(path + QStringLiteral(".saving-copy-of-mine")), QByteArray("mine"));
}
