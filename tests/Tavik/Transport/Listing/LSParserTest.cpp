// Listing lines of both forms, as GNU ls, busybox and BSD ls print them.
#include "Tavik/Transport/Listing/LSParser.h"
#include "Support/TransportPrinters.h"

#include <gtest/gtest.h>

using namespace tavik;

namespace {

// Feeds LSParser fixed text and compares the entries it returns with expected ones, so no ls has
// to run. Single lines go through parseLine; whole listings go through parse where the neighbours
// of a row count, as with totals, repeated names and names broken by a line feed. The exactName
// flag runs through all of it: a row whose name may not be the real one is still returned, but
// marked. The last tests cover what surrounds a listing: the command text, the error text of a
// refused option, and the error line that names a vanished entry.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

struct LineCase {
    const char* what;
    ListingForm form;
    QString line;
    // Empty when the line is no entry at all. That differs from an entry with exactName cleared,
    // which is still passed on.
    std::optional<RemoteEntry> expected;
};

// Builds a trusted entry; rows that must come back marked wrap it in inexact().
RemoteEntry make(const char* name, RemoteEntry::Kind kind, std::int64_t size,
                 std::optional<QDateTime> modified, const char* permissions)
{
    return RemoteEntry{QString::fromUtf8(name), kind, size, modified, QString::fromUtf8(permissions), true};
}

// Works on its own copy and clears only the flag, so a table row states the expected entry and the
// doubt about its name separately.
RemoteEntry inexact(RemoteEntry entry)
{
    entry.exactName = false;
    return entry;
}

} // namespace

TEST(LSParser, ReadsOneLineByTheRulesOfItsForm)
{
    using K = RemoteEntry::Kind;
    // In this form one column holds the time: after "4096 1700000000 " the rest of the line,
    // "logs", is the name.
    const auto E = ListingForm::epoch;
    // In this form three columns (month, day, and clock time or year) stand before the name and
    // are passed over without giving a time. Given "5 1700000000 Mar 4 f", it passes over
    // 1700000000, Mar and 4, and the name is "f".
    const auto P = ListingForm::plain;
    // The lines are parsed one at a time and without naming a way of printing names, so what makes
    // a row doubtful here is found in the line itself: an arrow left in a link's target, a "?", a
    // slash or a NUL.
    const LineCase cases[] = {
        {"epoch folder", E, "drwxr-xr-x 2 ops staff 4096 1700000000 logs",
         make("logs", K::directory(), 4096, at(1700000000), "drwxr-xr-x")},
        {"plain file with time", P, "-rw-r--r-- 1 ops staff 12 Mar  4 10:31 notes.txt",
         make("notes.txt", K::file(), 12, std::nullopt, "-rw-r--r--")},
        {"plain file with year", P, "-rw-r--r-- 1 ops staff 12 Mar  4  2019 notes.txt",
         make("notes.txt", K::file(), 12, std::nullopt, "-rw-r--r--")},
        {"link with target", E, "lrwxrwxrwx 1 root root 7 1700000000 bin -> usr/bin",
         make("bin", K::symlink(QStringLiteral("usr/bin")), 7, at(1700000000), "lrwxrwxrwx")},
        {"link without target", E, "lrwxrwxrwx 1 root root 7 1700000000 bin",
         make("bin", K::symlink(std::nullopt), 7, at(1700000000), "lrwxrwxrwx")},
        // Printed as is, the name may hold the arrow too: the row cannot be trusted.
        {"link whose name holds an arrow splits at the first", E, "lrwxrwxrwx 1 a b 1 1700000000 x -> y -> z",
         inexact(make("x", K::symlink(QStringLiteral("y -> z")), 1, at(1700000000), "lrwxrwxrwx"))},
        {"file whose name holds an arrow stays whole", E, "-rw-r--r-- 1 a b 0 1700000000 x -> y",
         make("x -> y", K::file(), 0, at(1700000000), "-rw-r--r--")},
        // One blank follows the time; every later one belongs to the name.
        {"leading, inner and trailing blanks kept", E, "-rw-r--r-- 1 a b 3 1700000000   my  file  ",
         make("  my  file  ", K::file(), 3, at(1700000000), "-rw-r--r--")},
        {"leading blank, plain form", P, "-rw-r--r-- 1 a b 3 Mar  4  2019  lead",
         make(" lead", K::file(), 3, std::nullopt, "-rw-r--r--")},
        // busybox prints "?" for every byte it cannot show.
        {"question mark may stand for another byte", P, "-rw-r--r-- 1 a b 3 Mar  4  2019 bad?.txt",
         inexact(make("bad?.txt", K::file(), 3, std::nullopt, "-rw-r--r--"))},
        {"aligned columns", E, "-rw-r--r--   12 a    b        3    1700000000 f",
         make("f", K::file(), 3, at(1700000000), "-rw-r--r--")},
        {"tab is part of the name", E, "-rw-r--r-- 1 a b 3 1700000000 tab\there",
         make("tab\there", K::file(), 3, at(1700000000), "-rw-r--r--")},
        // Files from the first years after 1970 have short time columns; in the epoch form
        // they are still times, not months.
        {"mtime 0", E, "-rw-r--r-- 1 a b 5 0 old", make("old", K::file(), 5, at(0), "-rw-r--r--")},
        {"mtime 1 with a name that looks like a date", E, "-rw-r--r-- 1 a b 5 1 Jan 1 1970",
         make("Jan 1 1970", K::file(), 5, at(1), "-rw-r--r--")},
        {"eight digits", E, "-rw-r--r-- 1 a b 5 99999999 f",
         make("f", K::file(), 5, at(99999999), "-rw-r--r--")},
        {"before 1970", E, "-rw-r--r-- 1 a b 5 -86400 f", make("f", K::file(), 5, at(-86400), "-rw-r--r--")},
        // A server that ignored the option still prints a month: read as the plain form.
        {"epoch form with a month column", E, "-rw-r--r-- 1 a b 5 Mar 4 10:31 f",
         make("f", K::file(), 5, std::nullopt, "-rw-r--r--")},
        {"plain form never reads a time", P, "-rw-r--r-- 1 a b 5 1700000000 Mar 4 f",
         make("f", K::file(), 5, std::nullopt, "-rw-r--r--")},
        {"size over 2^31", E, "-rw-r--r-- 1 a b 3000000000 1700000000 big",
         make("big", K::file(), 3000000000LL, at(1700000000), "-rw-r--r--")},
        {"signed size", E, "-rw-r--r-- 1 a b +12 1700000000 f",
         make("f", K::file(), 12, at(1700000000), "-rw-r--r--")},
        {"unreadable size", E, "-rw-r--r-- 1 a b 1k 1700000000 f",
         make("f", K::file(), 0, at(1700000000), "-rw-r--r--")},
        // "major, minor" in the size column: the minor number is passed over.
        {"character device, epoch", E, "crw-rw-rw- 1 root root 1,   3 1700000000 null",
         make("null", K::other(), 0, at(1700000000), "crw-rw-rw-")},
        {"block device, plain", P, "brw-rw---- 1 root disk 8, 0 Dec 13 07:00 sda",
         make("sda", K::other(), 0, std::nullopt, "brw-rw----")},
        {"pipe", E, "prw-r--r-- 1 a b 0 1700000000 fifo",
         make("fifo", K::other(), 0, at(1700000000), "prw-r--r--")},
        {"socket", E, "srwxr-xr-x 1 a b 0 1700000000 s",
         make("s", K::other(), 0, at(1700000000), "srwxr-xr-x")},
        {"marker after permissions", P, "drwxr-xr-x@ 3 a b 96 Mar 4 10:31 mac",
         make("mac", K::directory(), 96, std::nullopt, "drwxr-xr-x@")},
        {"five fields", E, "-rw-r--r-- 1 a b 5", std::nullopt},
        {"no name after epoch", E, "-rw-r--r-- 1 a b 5 1700000000 ", std::nullopt},
        {"a name of blanks only", E, "-rw-r--r-- 1 a b 5 1700000000   ",
         make("  ", K::file(), 5, at(1700000000), "-rw-r--r--")},
        {"plain form cut inside the date", P, "-rw-r--r-- 1 a b 5 Mar 4", std::nullopt},
        {"empty", E, "", std::nullopt},
        {"blanks only", E, "     ", std::nullopt},
        // ls never prints a slash or NUL inside a name: such a line names no entry of this folder,
        // and its name would reach outside it as a path. It is never trusted.
        {"name with a slash", E, "drwxr-xr-x 2 a b 4096 1700000000 x/..",
         inexact(make("x/..", K::directory(), 4096, at(1700000000), "drwxr-xr-x"))},
        {"name that climbs out", P, "-rw-r--r-- 1 a b 5 Mar 4 10:31 ../../.bashrc",
         inexact(make("../../.bashrc", K::file(), 5, std::nullopt, "-rw-r--r--"))},
        {"link whose name holds a slash", E, "lrwxrwxrwx 1 a b 1 1700000000 a/b -> c",
         inexact(make("a/b", K::symlink(QStringLiteral("c")), 1, at(1700000000), "lrwxrwxrwx"))},
        {"epoch listing read in the plain form", P, "lrwxrwxrwx 1 a b 7 1700000000 bin -> /usr/bin",
         inexact(make("/usr/bin", K::symlink(std::nullopt), 7, std::nullopt, "lrwxrwxrwx"))},
        {"name with NUL", E,
         QStringLiteral("-rw-r--r-- 1 a b 5 1700000000 a") + QChar(0) + QStringLiteral("b"),
         inexact(RemoteEntry{QStringLiteral("a") + QChar(0) + QStringLiteral("b"), K::file(), 5,
                             at(1700000000), QStringLiteral("-rw-r--r--"), true})},
        // GNU ls prints a "?" for every column of an entry it could not look at (no search right on
        // the folder): its name and type are all that is known.
        {"entry ls could not look at", E, "-????????? ? ? ? ? ? a",
         make("a", K::file(), 0, std::nullopt, "-?????????")},
        {"folder ls could not look at, aligned", P, "d????????? ? ? ? ?            ? sub dir",
         make("sub dir", K::directory(), 0, std::nullopt, "d?????????")},
        {"question marks short of the columns", E, "-????????? ? ? ? ? a", std::nullopt},
        {"link target may hold slashes", E, "lrwxrwxrwx 1 a b 1 1700000000 etc -> /private/etc",
         make("etc", K::symlink(QStringLiteral("/private/etc")), 1, at(1700000000), "lrwxrwxrwx")},
    };
    for (const LineCase& c : cases) {
        // The optional values are compared as a whole, so a line that should be dropped fails if
        // any entry comes back, marked or not.
        EXPECT_EQ(LSParser::parseLine(c.line, c.form), c.expected) << c.what;
    }
}

// Directory-joined servers print owner and group names with blanks ("domain users"), and busybox
// cuts them to eight characters, blanks and all; the columns after them are found by what they
// hold, not by their count.
TEST(LSParser, OwnerAndGroupNamesWithBlanksLeaveTheOtherColumnsInPlace)
{
    using K = RemoteEntry::Kind;
    const auto E = ListingForm::epoch;
    const auto P = ListingForm::plain;
    const auto lit = ListingNames::literal;
    const auto esc = ListingNames::escaped;
    struct Case {
        const char* what;
        ListingForm form;
        ListingNames names;
        QString line;
        // Not optional, unlike in the table above: each of these lines has to give an entry.
        RemoteEntry expected;
    };
    // Counting columns goes wrong on "1 root domain users 0 1797258375 report.txt": "users" would
    // be the size and 0 the time. The search must not reach too far right either. In "1 0 0 0
    // 1797260776 2019 1700000000 report.txt" the pair "2019 1700000000" also looks like a size and
    // a time, but the earlier pair "0 1797260776" has to win, which leaves "2019 1700000000
    // report.txt" as the name.
    const Case cases[] = {
        {"GNU epoch, group with a blank", E, esc, "-rw-r--r-- 1 root domain users 0 1797258375 report.txt",
         make("report.txt", K::file(), 0, at(1797258375), "-rw-r--r--")},
        {"GNU epoch, owner and group with blanks, aligned", E, esc,
         "drwxr-x---  12 john smith  domain users      4096 1700000000 my\\ docs",
         make("my docs", K::directory(), 4096, at(1700000000), "drwxr-x---")},
        {"GNU epoch, name of blanks and digits", E, lit,
         "-rw-r--r-- 1 root domain users 7 1700000000 12  345 ",
         make("12  345 ", K::file(), 7, at(1700000000), "-rw-r--r--")},
        {"GNU epoch, link", E, esc, "lrwxrwxrwx 1 root domain users 7 1700000000 bin -> usr/bin",
         make("bin", K::symlink(QStringLiteral("usr/bin")), 7, at(1700000000), "lrwxrwxrwx")},
        {"GNU epoch, device", E, esc, "crw--w---- 1 root tty users 4,   1 1700000000 tty1",
         make("tty1", K::other(), 0, at(1700000000), "crw--w----")},
        {"GNU plain with a time", P, esc, "-rw-r--r-- 1 root domain users 12 Mar  4 10:31 notes\\ 2.txt",
         make("notes 2.txt", K::file(), 12, std::nullopt, "-rw-r--r--")},
        {"GNU plain with a year, name with a leading blank", P, lit,
         "-rw-r--r-- 1 root domain users 12 Mar  4  2019  lead",
         make(" lead", K::file(), 12, std::nullopt, "-rw-r--r--")},
        {"epoch form answered with a month", E, esc, "-rw-r--r-- 1 root domain users 5 Mar  4 10:31 f",
         make("f", K::file(), 5, std::nullopt, "-rw-r--r--")},
        {"busybox, group cut to eight characters", P, lit,
         "-rw-r--r--    1 root     domain u        12 Dec 14 15:06 notes.txt",
         make("notes.txt", K::file(), 12, std::nullopt, "-rw-r--r--")},
        {"busybox, owner and group with blanks", P, lit,
         "-rw-r--r--    1 ad admin domain u  3000000000 Dec 14  2019 a  b",
         make("a  b", K::file(), 3000000000LL, std::nullopt, "-rw-r--r--")},
        {"busybox, block device", P, lit, "brw-rw----    1 root     disk grp   8,   0 Dec 13 07:00 sda",
         make("sda", K::other(), 0, std::nullopt, "brw-rw----")},
        // Numeric ids: a name that itself reads like the columns stays whole.
        {"numeric ids, epoch, name that starts with numbers", E, lit,
         "-rw-r--r-- 1 0 0 0 1797260776 2019 1700000000 report.txt",
         make("2019 1700000000 report.txt", K::file(), 0, at(1797260776), "-rw-r--r--")},
        {"numeric ids, busybox, name that reads like a date", P, lit,
         "-rw-r--r--    1 1000     1000            12 Dec 14 15:06 10 Mar 4 11:00 x",
         make("10 Mar 4 11:00 x", K::file(), 12, std::nullopt, "-rw-r--r--")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LSParser::parseLine(c.line, c.form, c.names), c.expected) << c.what;
        // The whole listing trusts the row as well.
        const auto entries =
            LSParser::parse(QStringLiteral("total 8\n") + c.line + QLatin1Char('\n'), c.form, c.names);
        // The "total 8" line must not count as a row. The size is asserted because front() needs
        // an element.
        ASSERT_EQ(entries.size(), 1) << c.what;
        EXPECT_TRUE(entries.front().exactName) << c.what;
    }
}

// A link line whose own name is empty names nothing, in either form and either way of printing.
TEST(LSParser, ALinkWithAnEmptyNameIsNoEntry)
{
    // In the second line, one blank after 1700000000 is the separator and the next already belongs
    // to " -> ", which leaves nothing for the name. The first line is no real listing row, but it
    // starts with the link letter and has plenty of fields.
    const QString lines[] = {
        QStringLiteral("l r / / / / / /  -> "),
        QStringLiteral("lrwxrwxrwx 1 a b 7 1700000000  -> x"),
        QStringLiteral("lrwxrwxrwx 1 a b 7 Mar  4 10:31  -> x"),
    };
    for (const QString& line : lines) {
        // Each line is tried in both forms, so also in one it was not printed for. Giving no entry
        // passes, and so does an entry with some other name; only an empty name fails.
        for (const ListingForm form : {ListingForm::epoch, ListingForm::plain}) {
            for (const ListingNames names : {ListingNames::literal, ListingNames::escaped}) {
                for (const RemoteEntry& entry : LSParser::parse(line, form, names))
                    EXPECT_FALSE(entry.name.isEmpty()) << line.toStdString();
            }
        }
    }
    // A link named by a blank keeps it.
    const auto blank =
        LSParser::parseLine(QStringLiteral("lrwxrwxrwx 1 a b 1 1700000000   -> x"), ListingForm::epoch);
    // Three blanks stand before the arrow: the first ends the time column, the second is the name,
    // and the third belongs to the arrow.
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->name, QStringLiteral(" "));
    EXPECT_EQ(blank->kind, RemoteEntry::Kind::symlink(QStringLiteral("x")));
}

TEST(LSParser, ParseSkipsTotalsEmptyLinesAndDotEntries)
{
    // The text "not an entry" stands between good rows to show that an unreadable line is dropped
    // alone and does not end the listing. Of the names that start with a dot, only "." and ".."
    // are left out.
    const QString listing = QStringLiteral("total 16\n"
                                           "drwxr-xr-x 4 a b 4096 1700000000 .\n"
                                           "drwxr-xr-x 9 a b 4096 1700000000 ..\n"
                                           "\n"
                                           "-rw-r--r-- 1 a b 1 1700000001 z\n"
                                           "not an entry\n"
                                           "drwxr-xr-x 2 a b 4096 1700000002 a dir\n"
                                           "-rw-r--r-- 1 a b 2 1700000003 .hidden\n");
    const auto entries = LSParser::parse(listing, ListingForm::epoch);
    QStringList names;
    for (const auto& e : entries)
        names << e.name;
    // The entries keep the order of the listing: "z" stays in front of "a dir", so a caller that
    // wants them sorted has to sort them.
    EXPECT_EQ(names, (QStringList{QStringLiteral("z"), QStringLiteral("a dir"), QStringLiteral(".hidden")}));
    EXPECT_TRUE(LSParser::parse(QString(), ListingForm::plain).isEmpty());
}

// Lines as GNU ls prints them with "--quoting-style=escape" in the C locale.
TEST(LSParser, EscapedNamesAreTheServersBytes)
{
    using K = RemoteEntry::Kind;
    const RemoteTextCodec utf8;
    const RemoteTextCodec cp949(RemoteTextEncoding::cp949);
    // A byte the codec cannot decode is kept as a lone low surrogate, which well-formed text never
    // holds, so it cannot be mistaken for a real character. Bytes 0x80 to 0xFF map to U+DC80 to
    // U+DCFF; 0xFF, for example, gives 0xDC80 + 0xFF - 0x80 = 0xDCFF.
    const auto escapedByte = [](unsigned char byte) {
        return QString(QChar(char16_t(0xDC80 + byte - 0x80)));
    };
    struct Case {
        const char* what;
        QString printed;
        // Points at one of the two codecs above, which outlive the table.
        const RemoteTextCodec* codec;
        QString name;
        // A value here makes the row a link; without one it is a regular file.
        std::optional<QString> target = std::nullopt;
    };
    // The doubled backslashes are C++ spelling, so ls printed "caf\303\251". Octal 303 and 251 are
    // the bytes C3 and A9, the UTF-8 form of U+00E9. Names are not normalised: the twin spelled
    // "e" plus U+0301 stays a different name. On the CP949 site the bytes EA B0 80 are read as one
    // character from EA B0 and a leftover 80, which is kept as U+DC80.
    const Case cases[] = {
        {"leading blank", "\\ lead-space.txt", &utf8, " lead-space.txt"},
        {"trailing blank", "trail\\ ", &utf8, "trail "},
        {"tab, carriage return, line feed", "a\\tb\\rc\\nd", &utf8, "a\tb\rc\nd"},
        {"backslash", "back\\\\slash", &utf8, "back\\slash"},
        {"quotes", "q'uote\"d", &utf8, "q'uote\"d"},
        {"arrow inside a name", "a\\ ->\\ b", &utf8, "a -> b"},
        {"leading dash", "-rf", &utf8, "-rf"},
        {"question mark is itself", "?q", &utf8, "?q"},
        {"UTF-8 bytes", "caf\\303\\251", &utf8, QStringLiteral("caf\u00E9")},
        {"decomposed twin", "cafe\\314\\201", &utf8, QStringLiteral("cafe\u0301")},
        {"bytes that are not UTF-8", "bad\\377\\376", &utf8,
         QStringLiteral("bad") + escapedByte(0xFF) + escapedByte(0xFE)},
        {"CP949 name", "\\307\\321.txt", &cp949, QStringLiteral("한.txt")},
        {"UTF-8 name on a CP949 site", "\\352\\260\\200.txt", &cp949,
         QString(QChar(char16_t(0x5A9B))) + escapedByte(0x80) + QStringLiteral(".txt")},
        {"link with escaped names", "lnk\\ ->\\ x -> \\ lead", &utf8, "lnk -> x", QStringLiteral(" lead")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool link = c.target.has_value();
        // The type letter is put in before the printed name is appended, so a percent sign in a
        // name could not be taken for a placeholder.
        const QString line =
            QStringLiteral("%1rw-r--r-- 1 a b 3 1700000000 ").arg(link ? 'l' : '-') + c.printed;
        const auto entry = LSParser::parseLine(line, ListingForm::epoch, ListingNames::escaped, *c.codec);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->name, c.name);
        EXPECT_TRUE(entry->exactName);
        if (link) {
            EXPECT_EQ(entry->kind, K::symlink(c.target));
        } else {
            EXPECT_EQ(entry->kind, K::file());
        }
    }
    // A slash or NUL never names an entry of this folder, escaped or not: such a name comes back
    // as the server sent it, and never trusted.
    const struct {
        const char* printed;
        QString name;
    } unsafe[] = {{"a/b", QStringLiteral("a/b")},
                  {"x\\000y", QStringLiteral("x") + QChar(0) + QStringLiteral("y")},
                  {"..\\057up", QStringLiteral("../up")}};
    // The test for a slash or NUL has to look at the decoded name. Octal 057 is the slash, so
    // "..\057up" shows none on the line and still becomes "../up".
    for (const auto& c : unsafe) {
        const auto entry = LSParser::parseLine(QStringLiteral("-rw-r--r-- 1 a b 3 1700000000 ") + c.printed,
                                               ListingForm::epoch, ListingNames::escaped);
        ASSERT_TRUE(entry) << c.printed;
        EXPECT_EQ(entry->name, c.name) << c.printed;
        EXPECT_FALSE(entry->exactName) << c.printed;
    }
    // Not of the escaped form (an unescaped blank): taken as printed and never trusted.
    const auto odd = LSParser::parseLine(QStringLiteral("-rw-r--r-- 1 a b 3 1700000000 a b"),
                                         ListingForm::epoch, ListingNames::escaped);
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->exactName);
}

TEST(LSParser, LiteralListingsMarkNamesTheyMayHaveShownWrongly)
{
    // A name with a line feed, printed raw: its row shows only "new", and the rest is no entry.
    const QString listing = QStringLiteral("total 8\n"
                                           "-rw-r--r-- 1 a b 14 Mar  4 10:31 new\n"
                                           "line.txt\n"
                                           "-rw-r--r-- 1 a b 3 Mar  4 10:31 plain.txt\n"
                                           "-rw-r--r-- 1 a b 3 Mar  4 10:31 twin\n"
                                           "-rw-r--r-- 1 a b 4 Mar  4 10:31 twin\n");
    // Sorts the names by the flag, so each list also shows the order in which its rows were
    // returned.
    QStringList exact;
    QStringList marked;
    for (const auto& entry : LSParser::parse(listing, ListingForm::plain))
        (entry.exactName ? exact : marked).append(entry.name);
    // Only "plain.txt" is followed by a proper row and has a name that appears once.
    EXPECT_EQ(exact, QStringList{"plain.txt"});
    // The row "new" is marked because the line after it, "line.txt", is no row and may be the rest
    // of its name. A folder cannot hold two entries called "twin", so at least one of those rows
    // shows a wrong name; nothing tells which, and both are marked.
    EXPECT_EQ(marked, (QStringList{"new", "twin", "twin"}));
    // Escaped listings have one line per entry; a twin still cannot be trusted.
    const QString escaped = QStringLiteral("-rw-r--r-- 1 a b 14 1700000000 new\\nline.txt\n"
                                           "-rw-r--r-- 1 a b 3 1700000000 new\n");
    const auto entries = LSParser::parse(escaped, ListingForm::epoch, ListingNames::escaped);
    // The line feed is printed as "\n" inside its row, so two lines give two entries. Their
    // decoded names differ, and the short "new" is not taken for a cut-off piece of the other:
    // both stay trusted.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].name, QStringLiteral("new\nline.txt"));
    EXPECT_TRUE(entries[0].exactName);
    EXPECT_TRUE(entries[1].exactName);
}

TEST(LSParser, NamesNoFolderCanHoldArePassedOnUntrustedSoTheyCanBeTold)
{
    struct Case {
        const char* what;
        ListingForm form;
        ListingNames names;
        QString listing;
        QStringList exact;
        // The names that come back with the flag cleared. A row that is in neither list was not
        // returned as an entry.
        QStringList marked;
    };
    // The same kind of row is judged by what stands before it. In the second case "../escape"
    // follows the row "x" in a literal listing, so it is taken as part of that name: "x" is marked
    // and "../escape" is not returned. In the third, "a/b" follows only the total, so there is no
    // name it could continue, and it comes back as a marked entry of its own. An escaped listing
    // needs no such reasoning, since a name there never breaks a line.
    const Case cases[] = {
        {"escaped: a slash after a row is an entry of its own",
         ListingForm::epoch,
         ListingNames::escaped,
         "-rw-r--r-- 1 a b 1 1700000000 ok\n"
         "-rw-r--r-- 1 a b 1 1700000000 ../escape\n"
         "-rw-r--r-- 1 a b 1 1700000000 /etc/passwd\n",
         {"ok"},
         {"../escape", "/etc/passwd"}},
        // A line feed in "x" printed raw, its rest looking like a row: that row is "x"'s own.
        {"plain: right after a row it is the rest of that row's name",
         ListingForm::plain,
         ListingNames::literal,
         "-rw-r--r-- 1 a b 1 Mar  4 10:31 x\n"
         "-rw-r--r-- 1 a b 1 Mar  4 10:31 ../escape\n"
         "-rw-r--r-- 1 a b 1 Mar  4 10:31 y\n",
         {"y"},
         {"x"}},
        {"plain: first in the listing it is an entry",
         ListingForm::plain,
         ListingNames::literal,
         "total 4\n"
         "-rw-r--r-- 1 a b 1 Mar  4 10:31 a/b\n"
         "-rw-r--r-- 1 a b 1 Mar  4 10:31 y\n",
         {"y"},
         {"a/b"}},
    };
    for (const auto& c : cases) {
        QStringList exact;
        QStringList marked;
        for (const auto& entry : LSParser::parse(c.listing, c.form, c.names))
            (entry.exactName ? exact : marked).append(entry.name);
        EXPECT_EQ(exact, c.exact) << c.what;
        // The marked list is compared as well, because a doubtful row that was silently dropped
        // would leave the first list correct.
        EXPECT_EQ(marked, c.marked) << c.what;
    }
}

TEST(LSParser, ListingCommandsQuoteThePath)
{
    // The "~" becomes "$HOME" in double quotes, because a shell does not expand a tilde inside
    // quotes. The rest stands in single quotes, and the quote in "it's" is written by closing
    // them, adding an escaped quote and opening them again. The "--" ends the options, so that a
    // path starting with a dash is not read as one.
    EXPECT_EQ(LSParser::command(ListingForm::epoch, QStringLiteral("~/it's")),
              QStringLiteral("LC_ALL=C ls -Aln --time-style=+%s -- \"$HOME\"/'it'\\''s'"));
    // The plain form carries neither of the long options, which is why it can still be used on a
    // server whose ls refuses them.
    EXPECT_EQ(LSParser::command(ListingForm::plain, QStringLiteral("/var/log")),
              QStringLiteral("LC_ALL=C ls -Aln -- '/var/log'"));
    // The quoting option is added only when escaped names are asked for. Text printed without it
    // must not be parsed as escaped, and the other way round.
    EXPECT_EQ(LSParser::command(ListingForm::epoch, QStringLiteral("/var/log"), ListingNames::escaped),
              QStringLiteral("LC_ALL=C ls -Aln --time-style=+%s --quoting-style=escape -- '/var/log'"));
}

TEST(LSParser, RecognisesARefusedTimeStyle)
{
    // Finding the words somewhere in the text is not enough. "ls: illegal option -- -" is a
    // refusal, while "ls: illegal option: No such file or directory" is about a path of that name.
    // In the case with "$'\n'" the backslash and the n are two printed characters, so the
    // complaint after them is still inside a quoted path and does not start a line.
    const std::pair<const char*, bool> cases[] = {
        {"ls: unrecognized option '--time-style=+%s'", true},
        {"ls: illegal option -- -", true},
        {"ls: invalid option -- 'e'", true},
        {"ls: invalid argument 'escape' for '--quoting-style'\nTry 'ls --help' for more information.", true},
        // busybox: the complaint, then its usage text.
        {"ls: unrecognized option '--quoting-style=escape'\nBusyBox v1.35.0 multi-call binary.", true},
        // A start-up file's warning may come first.
        {"bash: warning: setlocale: LC_ALL: cannot change locale\nls: illegal option -- -\nusage: ls", true},
        {"ls: cannot access '/x': No such file or directory", false},
        // A path ls quotes may hold the very words: GNU quotes it, BSD and busybox print it bare,
        // and a "~" path reaches ls with the home folder in front.
        {"ls: cannot access '/srv/illegal option': No such file or directory", false},
        {"ls: cannot access '/srv/an invalid option/x': No such file or directory", false},
        {"ls: cannot access '/srv/--time-style=+%s': No such file or directory", false},
        {"ls: cannot open directory '/srv/--quoting-style': Permission denied", false},
        {"ls: cannot access '/srv/a'$'\\n''ls: illegal option -- -': No such file or directory", false},
        {"ls: /srv/illegal option: No such file or directory", false},
        {"ls: /home/ops/invalid option: No such file or directory", false},
        // A relative path, which ls prints as it is.
        {"ls: cannot access '--time-style': No such file or directory", false},
        {"ls: illegal option: No such file or directory", false},
        {"", false},
    };
    // The text is handed over whole, with all its lines, since the complaint may stand after a
    // warning or in front of a usage text.
    for (const auto& [text, refuses] : cases)
        EXPECT_EQ(LSParser::refusesEpochForm(QString::fromUtf8(text)), refuses) << text;
}

// The result is the last part of the path, as the name would stand in a listing: "/srv/up/x" and
// "up/x" both give "x".
TEST(LSParser, NamesTheEntryAnErrorLineSaysWasGoneWhenLookedAt)
{
    const struct {
        const char* what;
        QString line;
        // Empty when the line does not clearly say that one named entry is gone: another reason,
        // another message, another program, a quote left open, or a path that ends in a slash and
        // so has no last part.
        std::optional<QString> gone;
    } cases[] = {
        {"plain", "ls: cannot access '/srv/up/.f00616.tavik-part-0EF5946A': No such file or directory",
         ".f00616.tavik-part-0EF5946A"},
        {"a quote: double quotes", "ls: cannot access \"/d/it's\": No such file or directory", "it's"},
        {"a quote beside a dollar", "ls: cannot access '/d/a'\\''$x': No such file or directory", "a'$x"},
        {"a line feed", "ls: cannot access '/d/a'$'\\n''b': No such file or directory", "a\nb"},
        {"a quote and a line feed", "ls: cannot access '/d/a'\\'''$'\\n''q': No such file or directory",
         "a'\nq"},
        {"bytes of UTF-8", "ls: cannot access '/d/caf'$'\\303\\251': No such file or directory",
         QString::fromUtf8("caf\xc3\xa9")},
        {"blanks and a colon", "ls: cannot access '/d/a b: c': No such file or directory", "a b: c"},
        {"a relative path", "ls: cannot access 'sub/x': No such file or directory", "x"},
        {"any other reason", "ls: cannot access '/d/x': Permission denied", std::nullopt},
        {"an I/O error", "ls: cannot access '/d/x': Input/output error", std::nullopt},
        {"another message", "ls: cannot open directory '/d/x': No such file or directory", std::nullopt},
        {"a bare word", "ls: cannot access /d/x: No such file or directory", std::nullopt},
        {"an open quote", "ls: cannot access '/d/x: No such file or directory", std::nullopt},
        {"a path ending in a slash", "ls: cannot access '/d/': No such file or directory", std::nullopt},
        {"nothing quoted", "ls: cannot access : No such file or directory", std::nullopt},
        // A later read of the entry (its extended attributes) found it gone: the path alone, quoted
        // only where the shell needs it. busybox words a look that found nothing the same way.
        {"later: a bare path", "ls: /srv/zu/.f05073.tavik-part-21036977: No such file or directory",
         ".f05073.tavik-part-21036977"},
        {"later: a relative path", "ls: sub/x: No such file or directory", "x"},
        {"later: a colon, quoted", "ls: '/d/a:b': No such file or directory", "a:b"},
        {"later: blanks, quoted", "ls: '/d/a b': No such file or directory", "a b"},
        {"later: a quote", "ls: \"/d/it's\": No such file or directory", "it's"},
        {"later: a line feed", "ls: '/d/a'$'\\n''b': No such file or directory", "a\nb"},
        {"later: blanks, unquoted", "ls: /d/a b: No such file or directory", std::nullopt},
        {"later: a dollar, unquoted", "ls: /d/$x: No such file or directory", std::nullopt},
        {"later: an open quote", "ls: '/d/x: No such file or directory", std::nullopt},
        {"later: any other reason", "ls: /d/x: Permission denied", std::nullopt},
        {"later: nothing named", "ls: : No such file or directory", std::nullopt},
        {"later: a folder's path", "ls: /d/: No such file or directory", std::nullopt},
        {"another program's words", "sh: /d/x: No such file or directory", std::nullopt},
    };
    // A quoted path can be made of several pieces that have to be joined before its last part is
    // taken. The text '/d/a'\''$x' is the piece /d/a, an escaped quote and the piece $x, which
    // gives "a'$x". A piece that starts with a dollar sign before its quote holds escapes: "\n" is
    // a line feed and "\303\251" are two bytes. Unquoted text is accepted only in the shorter
    // message and only without characters that would have needed quoting, so "ls: /d/a b" gives
    // nothing while "ls: '/d/a b'" gives "a b".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LSParser::goneEntry(c.line), c.gone);
    }
    // The name's bytes are the site's: decoded as its listing rows are.
    const RemoteTextCodec cp949(RemoteTextEncoding::cp949);
    // The octal escapes 307 and 321 are the bytes C7 and D1, one Korean character in CP949. The
    // expected text spells the same character in UTF-8, so the test passes only if the codec given
    // here is applied to the unescaped bytes; read as UTF-8 they would not form that character.
    EXPECT_EQ(LSParser::goneEntry(
                  QStringLiteral("ls: cannot access '/d/'$'\\307\\321': No such file or directory"), cp949),
              QString::fromUtf8("\xed\x95\x9c"));
}
