// The parser against what real ls programs print about a folder of awkward entries, checked
// against lstat.
#include "Common/TestSupport.h"
#include "Support/TransportPrinters.h"

#include "Tavik/Transport/Listing/LSParser.h"

#include <QMap>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace tavik;
using tavik::test::runProcess;
using tavik::test::TempDir;

namespace {

// Runs the commands that LSParser builds through a real shell, parses what ls prints, and holds
// each parsed row against lstat and readlink on the same path. This folder supplies the entries,
// and expectMatchesDisk does the comparing for the tests that expect a listing to succeed. The
// system's ls and busybox's ls are both used, the latter by rewriting the command line. Expected
// values are read from the disk and not written out, so a new entry in the folder is covered by
// every test that uses it. Tests that need device nodes or a mount namespace skip themselves where
// those cannot be made.
class AwkwardFolder {
public:
    // busybox in the C locale prints "?" for a tab or any non-ASCII byte, so its listing can
    // only be compared on printable ASCII names.
    explicit AwkwardFolder(bool printableAsciiOnly = false)
    {
        // The first four files hold 1, 2, 3 and 5 bytes, so a size taken from a neighbouring row
        // shows as a mismatch.
        file("plain", "x");
        file("with space", "xy");
        file("trailing blanks  ", "xyz");
        // A regular file whose name looks like a link row; only the type letter in the permissions
        // tells that it must not be split at the arrow.
        file("a -> b", "arrow");
        file(".hidden", "h");
        if (!printableAsciiOnly) {
            file("tab\tname", "t");
            file("한글 이름", "k");
        }
        // Characters that a shell would act on. The name goes through system calls only and has to
        // come back from the listing unchanged.
        file("$(id)`x`", "s");
        mkdir("sub dir");
        link("target with space", "link");
        link("sub dir", "dirlink");
        // The target does not exist. The listing still shows the link itself, and lstat and
        // readlink work on it without following it.
        link("nowhere", "dangling");
        EXPECT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
        file("old1", "");
        // Set after the file is written, because writing gives it the current time. The times 1,
        // 0, -100 and 12345678 make time columns shorter than the ten digits of a present-day one.
        mtime("old1", 1);
        file("old0", "");
        mtime("old0", 0);
        file("before1970", "");
        mtime("before1970", -100);
        file("short time", "");
        mtime("short time", 12345678);
        // Sparse: a size over 2^31 without the disk space.
        file("big", "");
        EXPECT_EQ(::truncate(path("big").c_str(), 3'000'000'000LL), 0);
    }

    const std::string& root() const { return m_dir.path(); }
    std::string path(const std::string& name) const { return m_dir.file(name); }

private:
    void file(const std::string& name, const std::string& content)
    {
        tavik::test::writeFile(path(name), content);
    }
    // The leading :: picks the system call; without it the name would find this member instead.
    void mkdir(const std::string& name) { EXPECT_EQ(::mkdir(path(name).c_str(), 0755), 0); }
    // The target comes first, as in symlink itself, and is stored as given: a relative one is
    // resolved from the folder that holds the link.
    void link(const std::string& target, const std::string& name)
    {
        EXPECT_EQ(::symlink(target.c_str(), path(name).c_str()), 0);
    }
    void mtime(const std::string& name, time_t seconds)
    {
        // The first value is the access time and the second the modification time, both on a whole
        // second.
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    TempDir m_dir;
};

// Reads the names without ls, so that the listing is checked against an independent source. The
// two dot entries are left out because the listing commands use -A, which omits them too. A folder
// that cannot be opened gives an empty list.
QStringList namesOnDisk(const std::string& folder)
{
    QStringList names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* item = ::readdir(dir)) {
        const QString name = QString::fromUtf8(item->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
    }
    ::closedir(dir);
    // readdir promises no order, so both sides of the comparison are sorted.
    names.sort();
    return names;
}

// Expects a mode from lstat: stat follows links and would never report one. Whatever is not a
// folder, link or regular file, such as a pipe or a device, counts as other.
RemoteEntry::Kind::Case kindOnDisk(mode_t mode)
{
    if (S_ISDIR(mode))
        return RemoteEntry::Kind::Case::directory;
    if (S_ISLNK(mode))
        return RemoteEntry::Kind::Case::symlink;
    if (S_ISREG(mode))
        return RemoteEntry::Kind::Case::file;
    return RemoteEntry::Kind::Case::other;
}

// Every entry agrees with lstat; the listing names exactly the folder's entries.
void expectMatchesDisk(const QList<RemoteEntry>& entries, const std::string& folder, bool withTimes,
                       bool checkSizes = true)
{
    QStringList listed;
    for (const RemoteEntry& entry : entries) {
        listed << entry.name;
        // The name goes back to UTF-8 bytes here, so one that was decoded or cut wrongly finds no
        // file and fails at lstat.
        const std::string full = folder + "/" + entry.name.toStdString();
        struct stat st {};
        // A failed ASSERT leaves only this function; the test that called it carries on.
        ASSERT_EQ(::lstat(full.c_str(), &st), 0) << "no such entry: " << full;
        EXPECT_EQ(entry.kind.type(), kindOnDisk(st.st_mode)) << full;
        // Device rows print "major, minor" where other rows have a size, so there is no size to
        // compare.
        if (checkSizes && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
            EXPECT_EQ(entry.size, st.st_size) << full;
        }
        if (withTimes) {
            ASSERT_TRUE(entry.modified.has_value()) << full;
            EXPECT_EQ(entry.modified->toSecsSinceEpoch(), st.st_mtime) << full;
        } else {
            // The plain form prints no full timestamp, so its rows must come without a time and
            // not with a guessed one.
            EXPECT_FALSE(entry.modified.has_value()) << full;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(full.c_str(), target, sizeof target);
            ASSERT_GT(n, 0);
            // readlink does not end its result with a NUL, so the length it returned has to be
            // passed on.
            EXPECT_EQ(entry.kind.target(), QString::fromUtf8(target, n)) << full;
        }
    }
    // The loop sees only rows that were listed. Comparing the complete sorted lists also catches
    // an entry that is missing or listed twice.
    listed.sort();
    EXPECT_EQ(listed, namesOnDisk(folder));
}

// The same command line with busybox's ls in place of the system's.
QString busybox(QString commandLine)
{
    // Relies on the exact start of the command that LSParser builds. If that text changes, nothing
    // is replaced and the system's ls runs instead.
    return commandLine.replace(QLatin1String("LC_ALL=C ls "), QLatin1String("LC_ALL=C busybox ls "));
}

tavik::test::ProcessResult sh(const QString& commandLine)
{
    // The command is one string with a variable assignment and quoting in it, so a shell has to
    // take it apart.
    return runProcess({"sh", "-c", commandLine.toStdString()});
}

} // namespace

TEST(LSParserIntegration, GnuLsEpochFormMatchesLstat)
{
    AwkwardFolder folder;
    const auto result = sh(LSParser::command(ListingForm::epoch, QString::fromStdString(folder.root())));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    expectMatchesDisk(LSParser::parse(QString::fromStdString(result.out), ListingForm::epoch), folder.root(),
                      true);
}

TEST(LSParserIntegration, GnuLsPlainFormMatchesLstat)
{
    AwkwardFolder folder;
    const auto result = sh(LSParser::command(ListingForm::plain, QString::fromStdString(folder.root())));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    expectMatchesDisk(LSParser::parse(QString::fromStdString(result.out), ListingForm::plain), folder.root(),
                      false);
}

TEST(LSParserIntegration, DeviceEntriesKeepTheirNames)
{
    // Character devices, whose size column is "major, minor", in a folder of the test's own: /dev
    // itself gains and loses entries while other tests run beside this one.
    TempDir dir;
    const std::string devices = dir.path();
    for (const auto& [name, minor] : {std::pair{"null", 3}, std::pair{"zero", 5}}) {
        // Making a device node takes a privilege, so a refusal skips the test and does not fail
        // it.
        if (::mknod((devices + "/" + name).c_str(), S_IFCHR | 0666, ::makedev(1, minor)) != 0)
            GTEST_SKIP() << "device nodes cannot be made here";
    }
    // For "null" the size column prints as "1, 3", two fields where other rows have one. Both
    // forms must still find the name behind it.
    for (ListingForm form : {ListingForm::epoch, ListingForm::plain}) {
        const auto result = sh(LSParser::command(form, QString::fromStdString(devices)));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto entries = LSParser::parse(QString::fromStdString(result.out), form);
        expectMatchesDisk(entries, devices, form == ListingForm::epoch);
        const bool hasDevice = std::any_of(entries.begin(), entries.end(), [](const RemoteEntry& e) {
            return e.name == QLatin1String("null") && e.kind.isOther();
        });
        EXPECT_TRUE(hasDevice);
    }
}

TEST(LSParserIntegration, BusyboxRefusesTheEpochFormAndItsPlainFormParses)
{
    AwkwardFolder folder(true);
    const QString path = QString::fromStdString(folder.root());
    const auto refused = sh(busybox(LSParser::command(ListingForm::epoch, path)));
    // A refusal shows in three ways: a nonzero status, nothing on standard output, and a complaint
    // that the parser recognises. The test then asks again in the plain form.
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_TRUE(LSParser::refusesEpochForm(QString::fromStdString(refused.err))) << refused.err;

    const auto plain = sh(busybox(LSParser::command(ListingForm::plain, path)));
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    expectMatchesDisk(LSParser::parse(QString::fromStdString(plain.out), ListingForm::plain), folder.root(),
                      false);
}

TEST(LSParserIntegration, GnuLsOnAMissingFolderIsNoTimeStyleRefusal)
{
    const auto result = sh(LSParser::command(ListingForm::epoch, QStringLiteral("/nonexistent folder")));
    // This failure has a nonzero status too, so only the error text can tell it from a refused
    // option.
    EXPECT_NE(result.exitCode, 0);
    EXPECT_FALSE(LSParser::refusesEpochForm(QString::fromStdString(result.err))) << result.err;
}

// A directory-joined server prints owner and group names with blanks unless asked for numbers.
// Such an account is made in a mount namespace of its own, over copies of passwd and group, so
// that both ls programs print it as such a server does; the listing commands' numeric form and the
// named form both read right.
TEST(LSParserIntegration, OwnerAndGroupNamesWithBlanksAsRealLsPrintsThem)
{
    TempDir tmp;
    const std::string accounts = tmp.file("accounts");
    ASSERT_EQ(::mkdir(accounts.c_str(), 0755), 0);
    // The account is added to a copy of the real file, so that existing owners such as root keep
    // their names. User 4243 has group 4242 as its main group.
    tavik::test::writeFile(accounts + "/passwd",
                           tavik::test::readFile("/etc/passwd") + "john smith:x:4243:4242::/:/bin/false\n");
    tavik::test::writeFile(accounts + "/group",
                           tavik::test::readFile("/etc/group") + "domain users:x:4242:\n");
    AwkwardFolder folder(true);
    // Only some entries change owner, so one listing mixes names with and without blanks. lchown
    // changes the link itself and not its target.
    for (const char* name : {"plain", "with space", "trailing blanks  ", "sub dir", "link", "old1"})
        ASSERT_EQ(::lchown(folder.path(name).c_str(), 4243, 4242), 0) << "needs root to own files as another";

    // The paths and the command travel as $1, $2 and $3, with "sh" as $0, so none of them needs
    // quoting inside the script. The command runs only if both mounts worked, and the mounts are
    // seen by this process alone.
    const auto inNamespace = [&](const QString& commandLine) {
        return runProcess(
            {"unshare", "--mount", "sh", "-c",
             "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/group && exec sh -c \"$3\"", "sh",
             accounts + "/passwd", accounts + "/group", commandLine.toStdString()});
    };
    const QString path = QString::fromStdString(folder.root());
    const auto probe = inNamespace(QStringLiteral("LC_ALL=C ls -Al -- ") + path);
    if (probe.exitCode != 0 || probe.out.find("domain users") == std::string::npos)
        GTEST_SKIP() << "no mount namespace here: " << probe.err;

    // Dropping the n from -Aln makes ls print names in place of numbers and leaves the rest of the
    // command as built.
    const auto named = [](QString commandLine) {
        return commandLine.replace(QLatin1String("ls -Aln "), QLatin1String("ls -Al "));
    };
    const struct {
        const char* what;
        QString commandLine;
        ListingForm form;
        // Text the output must contain to show that the case tests what it claims. For busybox it
        // is "domain u", the first eight characters of "domain users".
        const char* printed;
    } cases[] = {
        {"GNU epoch, names", named(LSParser::command(ListingForm::epoch, path)), ListingForm::epoch,
         "domain users"},
        {"GNU plain, names", named(LSParser::command(ListingForm::plain, path)), ListingForm::plain,
         "domain users"},
        {"busybox plain, names", busybox(named(LSParser::command(ListingForm::plain, path))),
         ListingForm::plain, "domain u"},
        {"GNU epoch, numbers", LSParser::command(ListingForm::epoch, path), ListingForm::epoch,
         " 4243 4242 "},
        {"busybox plain, numbers", busybox(LSParser::command(ListingForm::plain, path)), ListingForm::plain,
         "4243     4242"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = inNamespace(c.commandLine);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Without this check, a run that printed other owner columns than intended would parse
        // well and prove nothing.
        EXPECT_NE(result.out.find(c.printed), std::string::npos) << result.out;
        const auto entries = LSParser::parse(QString::fromStdString(result.out), c.form);
        // lstat runs outside the namespace, but only the two account files differ there; the
        // folder is the same.
        expectMatchesDisk(entries, folder.root(), c.form == ListingForm::epoch);
        for (const RemoteEntry& entry : entries)
            EXPECT_TRUE(entry.exactName) << entry.name.toStdString();
    }
}
