// The size survey: reading the remote command's output, the local walk, the summary text.
#include "Common/FilePermissions.h"
#include "Common/TestSupport.h"
#include "Support/TransportPrinters.h"

#include "Tavik/Transport/FileSizeText.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/Transfers/TransferScopeCounter.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;
using tavik::test::TempDir;

namespace {

// A survey that could not read the folder named: its figures are lower bounds.
TransferScope partlyRead(int files, qint64 bytes, const QString& folder, bool truncated = false)
{
    TransferScope scope{files, bytes, truncated};
    scope.unreadFolder = folder;
    return scope;
}

} // namespace

TEST(TransferScope, ReadsTheRemoteCommandsTwoLines)
{
    struct Case {
        const char* output;
        int limit;
        TransferScope expected;
    };
    constexpr qint64 huge = std::numeric_limits<qint64>::max();
    const TransferScope uncounted = TransferScope::uncounted();
    const Case cases[] = {
        {"3\n8\n", 100, {3, 8192, false}},
        {"      3\n8\n", 100, {3, 8192, false}}, // wc pads with blanks
        {"\t3 \n 8\t\n", 100, {3, 8192, false}},
        {"\n\n3\n\n8\n", 100, {3, 8192, false}}, // empty lines are dropped
        {"100\n5\n", 100, {100, 5120, true}},    // at the limit
        {"99\n5\n", 100, {99, 5120, false}},
        {"0\n4\n", 0, {0, 4096, true}}, // a limit of 0 is always reached
        // Output that does not give both figures is a survey that failed, not an empty folder.
        {"", 100, uncounted},
        {"7\n", 100, uncounted}, // du printed nothing: the folder could not be read
        {"x\n4\n", 100, uncounted},
        {"+7\n-1\n", 100, {7, -1024, false}},
        {"12abc\n4k\n", 100, uncounted},
        {"1\n99999999999999999999\n", 100, uncounted},    // beyond 64 bits does not read
        {"1\n9007199254740993\n", 100, {1, huge, false}}, // kibibytes that overflow as bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransferScopeCounter::parseRemote(QString::fromUtf8(c.output), c.limit), c.expected)
            << c.output;
}

// A third line names the first folder the survey could not read, relative to the one surveyed: the
// figures then leave that folder out and are lower bounds.
TEST(TransferScope, ReadsTheFirstFolderTheSurveyCouldNotRead)
{
    struct Case {
        const char* output;
        int limit;
        TransferScope expected;
    };
    const Case cases[] = {
        {"4\n29\nsecret\n", 100, partlyRead(4, 29 * 1024, "secret")},
        {"4\n29\nsub/deep\n", 100, partlyRead(4, 29 * 1024, "sub/deep")},
        {"4\n29\n a b \n", 100, partlyRead(4, 29 * 1024, " a b ")}, // a name keeps its blanks
        {"\n 4\n\n29\nsecret\n", 100, partlyRead(4, 29 * 1024, "secret")},
        {"100\n5\nsecret\n", 100, partlyRead(100, 5120, "secret", true)},
        // Everything could be read.
        {"4\n29\n\n", 100, {4, 29 * 1024, false}},
        {"4\n29\n", 100, {4, 29 * 1024, false}},
        // The folder itself cannot be read: du still gives its own block, but nothing was counted.
        {"0\n4\n.\n", 100, TransferScope::uncounted("폴더를 읽을 수 없다")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransferScopeCounter::parseRemote(QString::fromUtf8(c.output), c.limit), c.expected)
            << c.output;
}

TEST(TransferScope, RemoteCommandQuotesThePathWhereverItGoes)
{
    EXPECT_EQ(
        TransferScopeCounter::remoteCommand(QStringLiteral("~/my site"), 20000),
        QStringLiteral(
            "printf '%s\\n' \"$(find \"$HOME\"/'my site' -type f -print0 2>/dev/null | tr '\\n\\0' '?\\n' | "
            "head -n 20000 | wc -l)\" "
            "\"$(du -sk \"$HOME\"/'my site' 2>/dev/null | cut -f1)\" "
            "\"$(find \"$HOME\"/'my site' -type d -exec sh -c 'for d; do [ -r \"$d\" ] && [ -x \"$d\" ] && "
            "continue; "
            "d=${d#\"$0\"}; d=${d#/}; printf \"%s\\0\" \"${d:-.}\"; done' \"$HOME\"/'my site' {} + "
            "2>/dev/null | "
            "tr '\\n\\0' '?\\n' | head -n 1)\""));
}

TEST(TransferScope, SummaryNamesCountAndSize)
{
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ((TransferScope{3, 2048, false}).summary(), QStringLiteral("파일 3개 · ") + fileSizeText(2048));
    EXPECT_EQ((TransferScope{3, 2048, true}).summary(),
              QStringLiteral("파일 3개 이상 · ") + fileSizeText(2048) + QStringLiteral(" 이상"));
    EXPECT_EQ(TransferScope::uncounted().summary(), QStringLiteral("파일 수와 크기를 세지 못했다"));
    EXPECT_FALSE(TransferScope::uncounted().isCounted);
    EXPECT_TRUE(TransferScope{}.isCounted);
    const std::pair<qint64, const char*> sizes[] = {
        {0, "0바이트"},       {1, "1바이트"},          {999, "999바이트"}, {1000, "1 KB"},
        {2048, "2 KB"},       {999499, "999 KB"},      {999500, "1 MB"},   {1500000, "1.5 MB"},
        {3000000000, "3 GB"}, {3250000000, "3.25 GB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(fileSizeText(bytes), QString::fromUtf8(text)) << bytes;
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(fileSizeText(1500000), QStringLiteral("1,5 MB"));
    QLocale::setDefault(QLocale::system());
}

TEST(TransferScope, SummaryOfASurveyThatCouldNotReadEverythingGivesLowerBoundsAndNamesTheFolder)
{
    QLocale::setDefault(QLocale::c());
    auto partial = [](bool truncated, const QString& folder) {
        return partlyRead(4, 29 * 1024, folder, truncated);
    };
    const QString figures =
        QStringLiteral("파일 4개 이상 · ") + fileSizeText(29 * 1024) + QStringLiteral(" 이상");
    const QString note = QStringLiteral("폴더 일부를 읽을 수 없어 다 세지 못했다");
    const struct {
        TransferScope scope;
        QString expected;
    } cases[] = {
        {partial(false, "secret"), figures + "\n" + note + ": secret"},
        {partial(true, "sub/deep"),
         figures + "\n" + note + ": sub/deep"}, // one "이상" each, also at the limit
        // Shown as the rows show names: control characters and stray bytes escaped.
        {partial(false, QStringLiteral("a\tb\nc")), figures + "\n" + note + ": a\\tb\\nc"},
        {partial(false, QStringLiteral("caf") + QChar(0xDCE9)), figures + "\n" + note + ": caf\\xE9"},
        {partial(false, QString()), figures + "\n" + note},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.scope.summary(), c.expected) << c.scope.summary().toStdString() << "\ninstead of\n"
                                                 << c.expected.toStdString();
    QLocale::setDefault(QLocale::system());
}

TEST(TransferScope, LocalWalkCountsRegularFilesOnly)
{
    TempDir tmp;
    const std::string root = tmp.file("tree");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/.hidden dir").c_str(), 0755), 0);
    tavik::test::writeFile(root + "/a", "12345");
    tavik::test::writeFile(root + "/.dot", "12");
    tavik::test::writeFile(root + "/sub/b", "1");
    tavik::test::writeFile(root + "/.hidden dir/c", "1234");
    // Links are not followed and do not count, even to a folder full of files.
    const std::string outside = tmp.file("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    tavik::test::writeFile(outside + "/x", "xxxxxxxx");
    ASSERT_EQ(::symlink((root + "/a").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/dirlink").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);
    // Names that are no UTF-8 are files like any other, below the root and as the root itself.
    const std::string odd = root + "/caf\xe9";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    tavik::test::writeFile(odd + "/d\xff", "123");

    EXPECT_EQ(TransferScopeCounter::measureLocal(QString::fromStdString(root)),
              (TransferScope{5, 15, false}));
    EXPECT_EQ(TransferScopeCounter::measureLocal(tavik::localPathText(QByteArray::fromStdString(odd))),
              (TransferScope{1, 3, false}));
    // A folder that cannot be walked is not an empty one.
    EXPECT_EQ(TransferScopeCounter::measureLocal(QString::fromStdString(tmp.file("missing"))),
              TransferScope::uncounted());
    EXPECT_EQ(TransferScopeCounter::measureLocal(QString::fromStdString(root + "/a")),
              TransferScope::uncounted());
    const std::string empty = tmp.file("empty");
    ASSERT_EQ(::mkdir(empty.c_str(), 0755), 0);
    EXPECT_EQ(TransferScopeCounter::measureLocal(QString::fromStdString(empty)), TransferScope{});
}

TEST(TransferScope, LocalWalkStopsAtItsLimit)
{
    TempDir tmp;
    const std::string root = tmp.file("many");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    for (int i = 0; i < TransferScopeCounter::localLimit - 1; ++i)
        tavik::test::writeFile(root + "/f" + std::to_string(i), "ab");
    EXPECT_EQ(TransferScopeCounter::measureLocal(QString::fromStdString(root)),
              (TransferScope{19999, 2 * 19999, false}));
    tavik::test::writeFile(root + "/last", "ab");
    EXPECT_EQ(TransferScopeCounter::measureLocal(QString::fromStdString(root)),
              (TransferScope{20000, 40000, true}));
    tavik::test::writeFile(root + "/beyond", "ab");
    const auto beyond = TransferScopeCounter::measureLocal(QString::fromStdString(root));
    EXPECT_EQ(beyond.fileCount, 20000);
    EXPECT_TRUE(beyond.isTruncated);
}

// survey/ holds top.txt, sub/f1..f3 and secret/s1..s3; each case takes some right away.
TEST(TransferScope, LocalWalkNamesTheFirstFolderItCouldNotRead)
{
    if (!tavik::test::filePermissionsBindHere())
        return;
    TempDir tmp;
    const std::string root = tmp.file("survey");
    for (const char* folder : {"", "/sub", "/sub/deep", "/secret"})
        ASSERT_EQ(::mkdir((root + folder).c_str(), 0755), 0);
    tavik::test::writeFile(root + "/top.txt", "top");
    for (const char* file : {"/sub/f1", "/sub/f2", "/sub/f3", "/sub/deep/d1"})
        tavik::test::writeFile(root + file, "12345");
    for (const char* file : {"/secret/s1", "/secret/s2", "/secret/s3"})
        tavik::test::writeFile(root + file, "ab");
    const struct {
        const char* name;
        const char* folder;
        mode_t mode;
        TransferScope expected;
    } cases[] = {
        {"no rights at all", "/secret", 0000, partlyRead(5, 23, "secret")},
        {"names, but no way in", "/secret", 0644, partlyRead(5, 23, "secret")},
        {"deeper down", "/sub/deep", 0000, partlyRead(7, 24, "sub/deep")},
        {"the folder itself", "", 0000, TransferScope::uncounted("폴더를 읽을 수 없다")},
        {"the folder itself, without a way in", "", 0644, TransferScope::uncounted("폴더를 읽을 수 없다")},
        {"everything readable", "/secret", 0755, TransferScope{8, 29, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = root + c.folder;
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        EXPECT_EQ(TransferScopeCounter::measureLocal(QString::fromStdString(root)), c.expected);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
}
