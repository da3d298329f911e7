/*
 * Tests how a site catalogue travels through files: as a JSON bundle that is exported and read
 * back, and as sites taken from a FileZilla site manager. The bundle tests mostly start from
 * sample(), pass it through makeBundle and encode, and compare what decode returns. Tests that
 * need real files write them to a temporary folder and hand readAll or count an open QFile. The
 * FileZilla tests read a fixture, parse damaged texts from memory, and change XDG_CONFIG_HOME for
 * the whole process, so that value has to be put back afterwards.
 */
#include "Tavik/Core/Json/JsonDecodeError.h"
#include "Tavik/Features/Sites/FileZillaParser.h"
#include "Tavik/Features/Sites/SiteExchange.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace tavik;
using Imported = SiteExchange::ImportedSite;

namespace {

// The path is joined from adjacent literals, so the build has to define TAVIK_FIXTURES_DIR as a
// quoted string.
const QString kSiteManager = QStringLiteral(TAVIK_FIXTURES_DIR "/catalogue/filezilla/sitemanager.xml");

// Holds both lists together because a site's parentID refers to the id of a folder in the same
// catalogue.
struct Catalogue {
    QList<SiteFolder> folders;
    QList<Site> sites;
};

// Fills fields the export must remove next to fields it must keep. The key file and the password
// mark are set on the folder as well as on the site, so stripping only one of the two is noticed.
Catalogue sample()
{
    Catalogue c;
    SiteFolder folder;
    folder.name = QStringLiteral("운영");
    folder.isExpanded = false;
    folder.settings.identityFile = QStringLiteral("/home/me/.ssh/ops");
    folder.settings.storesPassword = true;
    folder.settings.risk = RiskLevel::production;
    c.folders.append(folder);
    Site site;
    site.parentID = folder.id;
    site.name = QStringLiteral("web");
    site.host = QStringLiteral("10.0.0.5");
    site.tags = {QStringLiteral("prod")};
    site.order = 3;
    site.settings.auth = AuthMethod::keyFile;
    site.settings.identityFile = QStringLiteral("/home/me/.ssh/web");
    site.settings.storesPassword = true;
    site.settings.pins = QStringList{QStringLiteral("/srv/www")};
    site.settings.uploadHook = QStringLiteral("systemctl reload app");
    site.expandedPaths = {QStringLiteral("/srv")};
    site.lastPath = QStringLiteral("/srv/www");
    site.importedFromSSHConfig = true;
    site.sshConfigAlias = QStringLiteral("web");
    c.sites.append(site);
    return c;
}

// The offset of nine hours and the 890 milliseconds are there to show in the exported time: it
// must be converted to UTC and cut to whole seconds.
const QDateTime kNow(QDate(2026, 3, 4), QTime(14, 6, 7, 890), QTimeZone(9 * 3600));

} // namespace

TEST(SiteExchange, BundleStripsKeysPasswordMarksAndWorkTraces)
{
    const Catalogue c = sample();
    const auto bundle = SiteExchange::makeBundle(c.folders, c.sites, kNow, std::nullopt);
    EXPECT_EQ(bundle.formatVersion, 1);
    // 14:06:07.890 at +09:00 is 05:06:07.890 in UTC, and the fraction is dropped, not rounded up
    // to 05:06:08.
    EXPECT_EQ(bundle.exportedAt, QStringLiteral("2026-03-04T05:06:07Z"));
    ASSERT_EQ(bundle.sites.size(), 1);
    const Site& s = bundle.sites[0];
    EXPECT_FALSE(s.settings.identityFile.has_value());
    EXPECT_FALSE(s.settings.storesPassword.has_value());
    EXPECT_TRUE(s.expandedPaths.isEmpty());
    EXPECT_FALSE(s.lastPath.has_value());
    EXPECT_EQ(s.settings.auth, AuthMethod::keyFile) << "the method stays, without its key";
    // The expectation is a copy of the source with just four fields cleared. Whatever else the
    // comparison of Site covers, such as tags, pins, the upload hook or the alias, must come
    // through unchanged.
    Site expected = c.sites[0];
    expected.settings.identityFile.reset();
    expected.settings.storesPassword.reset();
    expected.expandedPaths.clear();
    expected.lastPath.reset();
    EXPECT_EQ(s, expected);
    // A folder loses its key and password mark too, while its name, risk level and collapsed state
    // stay.
    SiteFolder expectedFolder = c.folders[0];
    expectedFolder.settings.identityFile.reset();
    expectedFolder.settings.storesPassword.reset();
    EXPECT_EQ(bundle.folders[0], expectedFolder);

    const QByteArray json = SiteExchange::encode(bundle);
    // The text is searched as well as the objects: a stripped field must have no key at all, not
    // even one with a null value. The same goes for memos when nullopt was given.
    EXPECT_FALSE(json.contains("identityFile"));
    EXPECT_FALSE(json.contains("storesPassword"));
    EXPECT_FALSE(json.contains("lastPath"));
    EXPECT_FALSE(json.contains("memos"));
    EXPECT_FALSE(json.contains("\\/")) << "slashes are not escaped";
    EXPECT_TRUE(json.contains("\"/srv/www\""));
}

TEST(SiteExchange, EncodedBundleHasSortedTopLevelKeysAndDecodesBack)
{
    const Catalogue c = sample();
    const MemoMap memos{{c.sites[0].id, QStringLiteral("restart: /etc/init.d/app\n")}};
    const auto bundle = SiteExchange::makeBundle(c.folders, c.sites, kNow, memos);
    const QByteArray json = SiteExchange::encode(bundle);
    // Starting at -1 makes one comparison catch two faults: a key out of order gives a smaller
    // position, and an absent key gives -1, which is not greater than -1 either.
    qsizetype last = -1;
    for (const char* key : {"\"exportedAt\"", "\"folders\"", "\"formatVersion\"", "\"memos\"", "\"sites\""}) {
        // A line break, four spaces and then the quote match only the first level of indentation.
        // A key of the same name deeper down has more spaces before its quote and is passed over.
        const qsizetype at = json.indexOf(QByteArray("\n    ") + key);
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_EQ(SiteExchange::decode(json), bundle);
    EXPECT_EQ(SiteExchange::decode(json).memos, memos);

    // Another export of the same catalogue differs only in its time.
    const auto later = SiteExchange::makeBundle(c.folders, c.sites, kNow.addSecs(60), memos);
    // Each copy gets its own time replaced by the same letter, so the remaining bytes can be
    // compared directly. Any ordering that changed from one export to the next would show here.
    QByteArray a = json;
    QByteArray b = SiteExchange::encode(later);
    a.replace(bundle.exportedAt.toUtf8(), "T");
    b.replace(later.exportedAt.toUtf8(), "T");
    EXPECT_EQ(a, b);
    // Without a real difference in time, 05:06:07 against 05:07:07, the comparison above would
    // prove nothing.
    EXPECT_NE(bundle.exportedAt, later.exportedAt);
}

TEST(SiteExchange, DecodingAcceptsAnyVersionAndRejectsMalformedBundles)
{
    // The site has no parentID, lastPath or sshConfigAlias, so decoding it also shows that these
    // may be absent.
    const QByteArray site = R"({"id":"A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF","name":"w","host":"h","tags":[],
        "settings":{},"order":0,"expandedPaths":[],"importedFromSSHConfig":false})";
    // Adds the outer braces last, so that a case can append further members to the good ones.
    const auto bundle = [&](const QByteArray& members) { return QByteArray("{") + members + "}"; };
    const QByteArray good =
        R"("formatVersion": 2, "exportedAt": "yesterday", "folders": [], "sites": [)" + site + "]";
    // The version and the time are held to their type, not their value: 2 and "yesterday" pass,
    // while 1.5 and the number 5 are refused further down.
    const auto decoded = SiteExchange::decode(bundle(good));
    EXPECT_EQ(decoded.formatVersion, 2);
    EXPECT_EQ(decoded.exportedAt, QStringLiteral("yesterday"));
    EXPECT_EQ(decoded.sites.size(), 1);
    EXPECT_FALSE(decoded.memos.has_value());
    // A null reads like an absent member, and an unknown member is ignored.
    EXPECT_FALSE(SiteExchange::decode(bundle(good + R"(, "memos": null, "extra": 1)")).memos.has_value());
    // An empty array is different from null: it gives a map that is present and has no memos.
    EXPECT_EQ(SiteExchange::decode(bundle(good + R"(, "memos": [])")).memos, MemoMap());

    // Each text breaks one rule: a required member is absent, a value has the wrong type, a folder
    // is empty, a memo id is no UUID, memos come as an object even though its id is valid, the top
    // level is an array, or the text is cut off.
    const QByteArray bad[] = {
        bundle(R"("formatVersion": 1, "exportedAt": "x", "folders": [])"),
        bundle(R"("exportedAt": "x", "folders": [], "sites": [])"),
        bundle(R"("formatVersion": 1.5, "exportedAt": "x", "folders": [], "sites": [])"),
        bundle(R"("formatVersion": 1, "exportedAt": 5, "folders": [], "sites": [])"),
        bundle(R"("formatVersion": 1, "exportedAt": "x", "folders": [{}], "sites": [])"),
        bundle(good + R"(, "memos": ["not-a-uuid", "x"])"),
        bundle(good + R"(, "memos": {"A1B2C3D4-E5F6-4711-8899-AABBCCDDEEFF": "x"})"),
        "[]",
        "{",
    };
    for (const QByteArray& doc : bad)
        EXPECT_THROW(SiteExchange::decode(doc), JsonDecodeError) << doc.constData();
}

// A file is read a piece at a time: whatever its size against the pieces, it comes back whole, with
// nothing repeated or left out, and one past the bound is still refused.
TEST(SiteExchange, AFileIsReadWholeWhateverItsSize)
{
    QTemporaryDir folder;
    // The sizes below lie just under, on and just over one piece of 1048576 bytes, and the last
    // ends with a partial piece after three full ones.
    constexpr qint64 piece = 1024 * 1024;
    for (const qint64 size : {qint64(0), qint64(1), piece - 1, piece, piece + 1, 3 * piece + 7}) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, Qt::Uninitialized);
        // The array starts uninitialized, so every byte is set here. The values do not simply
        // follow the index: byte 127 is 129 and byte 128 is 131.
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 131) >> 7);
        const QString path = folder.filePath(QStringLiteral("bundle-%1.json").arg(size));
        {
            // The inner scope closes the writer, which flushes its data before the same path is
            // opened for reading.
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(bytes), size);
        }
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(SiteExchange::readAll(in), bytes);
    }
    const QString large = folder.filePath(QStringLiteral("large.json"));
    {
        QFile out(large);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Resizing gives the file its length without building the content in memory. One byte past
        // the bound is enough, and the error has to be Refused, not a decoding error.
        ASSERT_TRUE(out.resize(SiteExchange::maxBundleBytes + 1));
    }
    QFile in(large);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_THROW(SiteExchange::readAll(in), SiteExchange::Refused);
}

// A small file asked to be kept is counted and kept in the same reading: the kept text is the file's,
// and it decodes to what the file's bytes decode to, across the chunks it was read in. A larger file,
// one that does not read, or a count not asked to keep, keeps nothing.
TEST(SiteExchange, ASmallFileIsKeptAsItWasCounted)
{
    QTemporaryDir folder;
    const Catalogue c = sample();
    const MemoMap memos{{c.sites[0].id, QStringLiteral("restart: /etc/init.d/app\n")}};
    QList<Site> many;
    for (int i = 0; i < 500; ++i) {
        Site site = c.sites[0];
        // Each copy needs an id of its own, otherwise 500 sites would share one.
        site.id = QUuid::createUuid();
        site.name = QStringLiteral("web-%1").arg(i);
        many.append(site);
    }
    const QByteArray small = SiteExchange::encode(SiteExchange::makeBundle(c.folders, c.sites, kNow, memos));
    const QByteArray chunks = SiteExchange::encode(SiteExchange::makeBundle(c.folders, many, kNow, {}));
    // Guards the case itself: if the encoding ever shrank to 196608 bytes or less, the row would
    // no longer span the chunks it is named for.
    ASSERT_GT(chunks.size(), 3 * 64 * 1024);
    // The first list holds a 1, which is no site, and the second is empty. The row passes only if
    // the later list replaces the earlier one, in decode and in count alike, giving 0 sites.
    const QByteArray repeated = QByteArray(R"({"sites": [1], "folders": [], "formatVersion": 1, )") +
                                R"("exportedAt": "x", "sites": [])" + "}";
    // JSON allows blanks after the closing brace, so this padding pushes the file past the limit
    // without changing what it decodes to.
    const QByteArray padding(SiteExchange::maxKeptBytes, ' ');
    const struct {
        const char* name;
        QByteArray text;
        // Whether count is given a place to put the text; with a null pointer it only counts.
        bool keep;
        // Whether the text is expected to be there afterwards.
        bool kept;
    } cases[] = {
        {"small, with memos", small, true, true},
        {"a byte order mark", "\xEF\xBB\xBF" + small, true, true},
        {"over many chunks", chunks, true, true},
        {"a list given twice", repeated, true, true},
        {"no sites", R"({"formatVersion": 1, "exportedAt": "x", "folders": [], "sites": []})", true, true},
        {"past the size kept", small + padding, true, false},
        {"not asked to keep", small, false, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const QString path = folder.filePath(QStringLiteral("bundle.json"));
        {
            QFile out(path);
            // The rows share one path, and a short text follows a long one, so the old content has
            // to be cut away first.
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(out.write(row.text), row.text.size());
        }
        // Decoding the text in memory gives the numbers that count must reach from the file on its
        // own.
        const SiteExchange::Bundle expected = SiteExchange::decode(row.text);
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        // Declared inside the loop so that a text kept for one row cannot pass for the result of
        // the next.
        std::optional<SiteExchange::Outlined> kept;
        const SiteExchange::Size size = SiteExchange::count(in, {}, row.keep ? &kept : nullptr);
        // The count must be right in every row, also where the file is too large to be kept.
        EXPECT_EQ(size, (SiteExchange::Size{expected.folders.size(), expected.sites.size()}));
        ASSERT_EQ(kept.has_value(), row.kept);
        if (kept) {
            // The kept text is compared byte for byte, so a byte order mark stays in it and decode
            // has to accept it there.
            EXPECT_EQ(kept->json, row.text);
            EXPECT_EQ(SiteExchange::decode(*kept), expected);
        }
    }

    // A text that is no bundle is refused by the count, and nothing is kept.
    const QString path = folder.filePath(QStringLiteral("bad.json"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Half of the text ends before the outer object is closed, so the fault only comes to
        // light after part of it has been read.
        out.write(small.left(small.size() / 2));
    }
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    std::optional<SiteExchange::Outlined> kept;
    EXPECT_THROW(SiteExchange::count(in, {}, &kept), JsonDecodeError);
    EXPECT_FALSE(kept.has_value());
}

TEST(FileZillaParser, ReadsServersWithFolderPathsAndNeverPasswords)
{
    const auto reading = SiteExchange::readFileZillaSites(kSiteManager);
    EXPECT_TRUE(reading.found);
    EXPECT_EQ(reading.error, QString());
    const auto& sites = reading.sites;
    // Folder paths run from the outermost folder inwards and are empty for a server outside any
    // folder. An absent port or user is nullopt, whereas the port -1 is passed on as a number. The
    // ampersand is expected as plain text, already unescaped.
    const QList<Imported> expected{
        {QStringLiteral("Top level"), QStringLiteral("top.example"), 22, QStringLiteral("root"), {}},
        {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.5"), 22, std::nullopt, {QStringLiteral("회사")}},
        {QStringLiteral("DB main"),
         QStringLiteral("db.example"),
         std::nullopt,
         QStringLiteral("dba"),
         {QStringLiteral("회사"), QStringLiteral("운영 & 배포")}},
        {QStringLiteral("Under a blank folder"),
         QStringLiteral("blank-folder.example"),
         std::nullopt,
         std::nullopt,
         {QStringLiteral("회사")}},
        {QStringLiteral("Last"), QStringLiteral("last.example"), -1, std::nullopt, {}},
    };
    // Stops the test on a different length, since the loop below indexes both lists by the
    // expected size.
    ASSERT_EQ(sites.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(sites[i], expected[i]) << "server " << i << " " << expected[i].name.toStdString();
    // Looks through every text an imported site carries, folder names included, because a password
    // could also end up in the wrong field.
    for (const Imported& s : sites) {
        for (const QString& text : QStringList{s.name, s.host, s.user.value_or(QString())} + s.folderPath) {
            EXPECT_FALSE(text.contains(QStringLiteral("secret")) ||
                         text.contains(QStringLiteral("c2VjcmV0")) ||
                         text.contains(QStringLiteral("plain-password")));
        }
    }
}

// A file that does not read to its end yields nothing, and says where and why: the servers before
// a cut, a broken tag or an entity that expands without bound were once imported as the whole file.
TEST(FileZillaParser, DamagedFilesYieldNothingAndSayWhy)
{
    QFile file(kSiteManager);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    QByteArray bomb =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE FileZilla3 [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    // Each entity is ten references to the one before it, so b is ten times a, and k, ten levels
    // up, stands for 10^10 copies of a's text, from a document that is itself small.
    for (char level = 'b'; level <= 'k'; ++level) {
        bomb += "<!ENTITY ";
        bomb += level;
        bomb += " \"";
        for (int i = 0; i < 10; ++i)
            bomb += QByteArray("&") + char(level - 1) + ";";
        bomb += "\">\n";
    }
    bomb +=
        "]>\n<FileZilla3><Servers><Server><Host>a</Host><Name>&k;</Name></Server></Servers></FileZilla3>\n";
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"cut inside the third server", xml.left(xml.indexOf("db.example"))},
        {"a broken tag", "<Servers><Server><Host>a</Host></Server><Server><Host>b</Host></Bad>"},
        {"an entity bomb", bomb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser for each row keeps sites or an error of an earlier text out of the result.
        FileZillaParser parser;
        EXPECT_FALSE(parser.parse(c.text));
        // Complete servers come before the damage in the first two texts, so an empty list shows
        // that they were discarded.
        EXPECT_TRUE(parser.sites().isEmpty());
        EXPECT_TRUE(parser.error().contains(QStringLiteral("번째 줄"))) << parser.error().toStdString();
    }

    QTemporaryDir dir;
    // A missing file is reported through found, which tells it apart from a site manager that has
    // no servers.
    const auto missing = SiteExchange::readFileZillaSites(dir.filePath("missing.xml"));
    EXPECT_FALSE(missing.found);
    EXPECT_TRUE(missing.sites.isEmpty());
}

TEST(FileZillaParser, SiteManagerLocationFollowsTheConfigFolder)
{
    QTemporaryDir home;
    // A folder separate from home, so the returned path shows which of the two was chosen.
    QTemporaryDir config;
    // The variable belongs to the process and outlives this test. The checks use EXPECT, which
    // carries on after a failure, so the restoring code at the end is still reached.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    const QString legacy = home.filePath(".filezilla/sitemanager.xml");

    // With neither the variable nor any file there, the answer is still a path, under .config in
    // the given home.
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SiteExchange::fileZillaSiteManagerPath(home.path()),
              home.filePath(".config/filezilla/sitemanager.xml"));
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    EXPECT_EQ(SiteExchange::fileZillaSiteManagerPath(home.path()),
              config.filePath("filezilla/sitemanager.xml"));

    // Only the legacy file exists: that one is read.
    QDir(home.path()).mkpath(".filezilla");
    // Opening for writing creates an empty file, and the temporary closes it at the end of the
    // statement. That the file exists is enough for the choice.
    QFile(legacy).open(QIODevice::WriteOnly);
    EXPECT_EQ(SiteExchange::fileZillaSiteManagerPath(home.path()), legacy);
    // Both exist: the configuration folder wins.
    QDir(config.path()).mkpath("filezilla");
    QFile(config.filePath("filezilla/sitemanager.xml")).open(QIODevice::WriteOnly);
    EXPECT_EQ(SiteExchange::fileZillaSiteManagerPath(home.path()),
              config.filePath("filezilla/sitemanager.xml"));

    // qgetenv returns a null array for an unset variable and an empty one for a variable set to
    // nothing, so isNull restores either state exactly.
    if (saved.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", saved);
}
