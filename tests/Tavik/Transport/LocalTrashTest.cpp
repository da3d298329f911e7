/*
 * Moves real files through moveLocalToTrash and checks what arrives on disk: the item under the
 * trash's files folder and its record, with the original path, under info. Each test works in a
 * temporary directory whose home subfolder becomes HOME, so the trash location Qt computes follows
 * it. Paths are built as raw bytes, turned into text by localPathText for the call, and then
 * looked up again by their bytes. The names chosen are ones a careless conversion would damage:
 * bytes that are no UTF-8, names near the file system's limit, and items that do not exist.
 */
#include "Tavik/Transport/LocalTrash.h"

#include "Common/TestSupport.h"
#include "Tavik/Transport/LocalPathBytes.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tt = tavik::test;

namespace {

bool exists(const std::string& path)
{
    // lstat looks at the entry itself, so a link whose target is gone still counts as existing.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The trash of a home of its own, on the same file system as the files trashed.
struct LocalTrash : ::testing::Test {
    // The members initialize before SetUp runs, so savedHome holds the real HOME and not the
    // temporary one.
    tt::TempDir dir;
    QByteArray savedHome = qgetenv("HOME");
    void SetUp() override
    {
        ::mkdir(dir.file("home").c_str(), 0700);
        ::mkdir(dir.file("work").c_str(), 0700);
        // Has to come before any call of trash() or moveLocalToTrash, since the location is worked
        // out from the environment.
        qputenv("HOME", QByteArray::fromStdString(dir.file("home")));
    }
    void TearDown() override { qputenv("HOME", savedHome); }
    std::string trash() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + "/Trash";
    }
};

TEST_F(LocalTrash, ANameThatIsNoUTF8GoesInWithItsOwnBytesAndItsOwnRecord)
{
    // Stops the test before anything is trashed if the location is not under the temporary home,
    // as happens when XDG_DATA_HOME overrides HOME.
    ASSERT_EQ(trash().rfind(dir.file("home"), 0), 0u) << trash();
    const std::string odd = dir.file("work/caf\xE9.txt");
    // Neither E9 nor EF is followed by a continuation byte here, so both names are invalid UTF-8.
    // A conversion that put U+FFFD for the bad byte would make the two paths one and could trash
    // the wrong file.
    const std::string twin = dir.file("work/caf\xEF.txt");
    // The first round empties the original path, so the second can write it again and meet a trash
    // that already holds that name.
    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        tt::writeFile(odd, round);
        tt::writeFile(twin, "twin");
        EXPECT_EQ(tavik::moveLocalToTrash(tavik::localPathText(QByteArray::fromStdString(odd))),
                  std::nullopt);
        EXPECT_FALSE(exists(odd));
        EXPECT_EQ(tt::readFile(twin), "twin") << "the name that differs in the odd byte stays";
    }
    // The second item of one name takes a free name; each record gives the original path's bytes.
    EXPECT_EQ(tt::readFile(trash() + "/files/caf\xE9.txt"), "first");
    EXPECT_EQ(tt::readFile(trash() + "/files/caf\xE9.txt 2"), "second");
    for (const std::string name : {"caf\xE9.txt", "caf\xE9.txt 2"}) {
        const std::string record = tt::readFile(trash() + "/info/" + name + ".trashinfo");
        EXPECT_EQ(record.rfind("[Trash Info]\nPath=", 0), 0u) << record;
        // The slash is exempt from encoding, so the path keeps its separators while byte E9
        // becomes %E9.
        const std::string wanted =
            "Path=" + QByteArray::fromStdString(odd).toPercentEncoding("/").toStdString() + "\n";
        EXPECT_NE(record.find(wanted), std::string::npos) << record;
        // Pins the single raw byte: E9 taken as Latin-1 and written as UTF-8 would give %C3%A9
        // instead.
        EXPECT_NE(record.find("%E9.txt\n"), std::string::npos) << record;
    }
}

// A name up to the longest the file system allows goes in too: it is cut to what its record's name
// leaves room for, not inside a character, and the record keeps the whole path.
TEST_F(LocalTrash, ALongNameGoesInCutToWhatTheTrashHoldsWithItsWholePathRecorded)
{
    // The record's suffix has 10 bytes, so 250 leaves 240 for the name. The first name has 255
    // bytes and must lose at least 15. The second has 239 + 5 * 3 = 254, and a cut at 240 would
    // fall after the first byte of a three-byte character, so it has to step back to 239.
    for (const std::string& name :
         {std::string(255, 'n'),
          std::string(239, 'a') + "\xEA\xB0\x80\xEA\xB0\x80\xEA\xB0\x80\xEA\xB0\x80\xEA\xB0\x80"}) {
        SCOPED_TRACE(name.size());
        const std::string item = dir.file("work/" + name);
        tt::writeFile(item, "long");
        ASSERT_TRUE(exists(item));
        EXPECT_EQ(tavik::moveLocalToTrash(tavik::localPathText(QByteArray::fromStdString(item))),
                  std::nullopt);
        EXPECT_FALSE(exists(item));
        const std::vector<std::string> names = tt::namesIn(trash() + "/files");
        ASSERT_EQ(names.size(), 1u);
        const std::string kept = names.front();
        EXPECT_EQ(name.rfind(kept, 0), 0u) << "the start of its own name";
        EXPECT_LE(kept.size() + std::string(".trashinfo").size(), 250u);
        // Half a character would decode to U+FFFD and encode to other bytes, so only a name cut at
        // a character boundary survives the round trip.
        EXPECT_TRUE(QString::fromUtf8(QByteArray::fromStdString(kept)).toUtf8().toStdString() == kept)
            << "not cut inside a character";
        EXPECT_EQ(tt::readFile(trash() + "/files/" + kept), "long");
        const std::string record = tt::readFile(trash() + "/info/" + kept + ".trashinfo");
        EXPECT_NE(record.find("Path=" + QByteArray::fromStdString(item).toPercentEncoding("/").toStdString() +
                              "\n"),
                  std::string::npos)
            << record;
        // Empties the trash so that the next name again finds exactly one entry.
        std::filesystem::remove_all(trash());
    }
}

TEST_F(LocalTrash, AMissingItemGivesTheSystemsSentence)
{
    // The second path holds a byte that is no UTF-8, so the error must also come back for a name
    // that is not plain text.
    for (const QString& path :
         {QString::fromStdString(dir.file("work/none.txt")),
          tavik::localPathText(QByteArray::fromStdString(dir.file("work/none\xFF.txt")))}) {
        SCOPED_TRACE(path.toStdString());
        const auto failure = tavik::moveLocalToTrash(path);
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->isEmpty());
    }
}

} // namespace
