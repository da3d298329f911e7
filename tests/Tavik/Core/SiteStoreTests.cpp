/*
 * Drives a SiteStore through loading, changing and saving a catalogue of folders and sites, then
 * compares what it holds in memory with the bytes on disk and with a second store opened on the
 * same file. Refusable changes return an optional text, so EXPECT_FALSE on such a call means the
 * change was not refused. Several tests delete the file just before a call and take its
 * reappearance as proof of a save. Log captures start before the step whose messages they count,
 * and keyring work must be waited for before the vault is asked about it.
 */
#include "CatalogueFixture.h"
#include "LogCapture.h"
#include "Tavik/Core/UuidText.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <mutex>

using namespace tavik;
using tavik::test::CatalogueFixture;
using tavik::test::names;

// Adds nothing to the fixture but a suite name. GoogleTest builds a new object for each test, so
// nothing held in its members passes from one test to the next.
class SiteStoreTest : public CatalogueFixture {};

TEST_F(SiteStoreTest, MissingFileIsAnEmptyCatalogueAndLoadingWritesNothing)
{
    // The capture must exist before the store opens, since the messages looked for would come
    // during loading.
    test::LogCapture log;
    auto store = openStore();
    EXPECT_TRUE(store->folders().isEmpty());
    EXPECT_TRUE(store->sites().isEmpty());
    // Opening must not create the file either; it appears with the first save.
    EXPECT_FALSE(catalogueExists());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(SiteStoreTest, SavedFileIsPrettySortedAndReadsBack)
{
    auto store = openStore();
    SiteFolder f = folder(QStringLiteral("웹"));
    store->add(f);
    // The site is placed in the folder so that its record has a parentID, one of the nine keys
    // looked for below.
    Site s = site(QStringLiteral("web-1"), f.id);
    // The tags are given in reverse order to tell the two rules apart: keys are sorted, while list
    // values keep the order they were given.
    s.tags = {QStringLiteral("b"), QStringLiteral("a")};
    s.settings.pins = QStringList{QStringLiteral("/srv")};
    store->add(s);

    const QByteArray bytes = catalogueBytes();
    EXPECT_TRUE(bytes.startsWith("{\n    \"folders\": [\n")) << bytes.left(40).constData();
    EXPECT_LT(bytes.indexOf("\"folders\""), bytes.indexOf("\"sites\""));
    // Keys of each record in sorted order, UUIDs upper-case.
    const QList<QByteArray> siteKeys = {"expandedPaths", "host",  "id",       "importedFromSSHConfig",
                                        "name",          "order", "parentID", "settings",
                                        "tags"};
    // The search starts at the site list because folder records also have keys such as "id" and
    // "name". Each key is looked for from the position of the one before it, so a key that is
    // missing (-1) or comes too early fails the comparison.
    qsizetype last = bytes.indexOf("\"sites\"");
    for (const QByteArray& key : siteKeys) {
        const qsizetype at = bytes.indexOf("\"" + key + "\"", last);
        EXPECT_GT(at, last) << key.constData();
        last = at;
    }
    EXPECT_TRUE(bytes.contains(UuidText::format(s.id).toUtf8()));
    // The folder has no parent, and an unset value must be left out of its record, not written as
    // null.
    EXPECT_FALSE(bytes.contains("null"));
    QJsonArray folders, sites;
    for (const auto& x : store->folders())
        folders.append(x.toJson());
    for (const auto& x : store->sites())
        sites.append(x.toJson());
    // The file has to match, byte for byte, what Qt's own indented writer makes of the same
    // records. A change to how the text is built may therefore not alter spacing, escapes or the
    // order of keys.
    EXPECT_EQ(
        bytes,
        QJsonDocument(QJsonObject{{"folders", folders}, {"sites", sites}}).toJson(QJsonDocument::Indented));

    auto reloaded = openStore();
    EXPECT_EQ(reloaded->folders(), store->folders());
    EXPECT_EQ(reloaded->sites(), store->sites());
    EXPECT_EQ(reloaded->sites()[0].tags, (QStringList{"b", "a"}));
}

// A remote folder whose name is no UTF-8 (CP949 bytes B0 ED B1 DB) is held as one lone surrogate
// per byte; pinned, expanded or last visited, it must come back from the file as the same text, so
// that it names the same bytes on the server again.
TEST_F(SiteStoreTest, PathsOfBytesThatAreNoTextReadBackUnchanged)
{
    // Each byte is held as 0xDC00 plus its value, so B0 becomes U+DCB0 and FF becomes U+DCFF. The
    // text is built from UTF-16 because a lone surrogate has no valid UTF-8 form.
    const QString cp949 = QStringView(u"~/\xDCB0\xDCED\xDCB1\xDCDB").toString();
    // In UTF-16 this character is the pair D83D DE00. Its second half lies in the same range as
    // the lone surrogates above, so the writer has to look at pairs and not at single units.
    const QString emoji = QString::fromUtf8("/srv/\U0001F600");
    auto store = openStore();
    Site s = site(QStringLiteral("cp949"));
    s.settings.pins = QStringList{cp949, emoji};
    s.expandedPaths = {cp949, cp949 + QStringView(u"/\xDCFF").toString()};
    s.lastPath = cp949 + QStringView(u"/\xDCFF").toString();
    store->add(s);

    const QByteArray bytes = catalogueBytes();
    // In the file a lone surrogate is a six-character JSON escape in lower-case hex, which keeps
    // the file itself valid UTF-8.
    EXPECT_TRUE(bytes.contains(R"("~/\udcb0\udced\udcb1\udcdb")")) << bytes.constData();
    // Qt's plain conversion to UTF-8 puts a question mark where a lone surrogate stood, and the
    // original byte would be lost for good.
    EXPECT_FALSE(bytes.contains("?")) << bytes.constData();
    EXPECT_TRUE(bytes.contains(emoji.toUtf8())) << "a character outside the BMP stays UTF-8";
    auto reloaded = openStore();
    ASSERT_EQ(reloaded->sites().size(), 1);
    EXPECT_EQ(reloaded->sites()[0], store->sites()[0]);
    EXPECT_EQ(reloaded->sites()[0].settings.pins, (QStringList{cp949, emoji}));
    EXPECT_EQ(reloaded->sites()[0].lastPath, cp949 + QStringView(u"/\xDCFF").toString());

    // The next change writes the same bytes for them again.
    Site renamed = reloaded->sites()[0];
    // The new name differs from the old one by a fixed suffix, so taking that suffix out of the
    // new file must give the old bytes. An escape that was read as literal text and escaped again
    // would show up here.
    renamed.name = QStringLiteral("cp949 again");
    EXPECT_FALSE(reloaded->update(renamed));
    EXPECT_EQ(catalogueBytes().replace("cp949 again", "cp949"), bytes);
}

TEST_F(SiteStoreTest, UndecodableFileIsLoggedAndMovedAsideAtOnce)
{
    // This is well-formed JSON with a single bad record. One record that does not decode makes the
    // whole file count as unreadable; the rest is not loaded without it.
    const QByteArray damaged = R"({"folders": [], "sites": [{"id": "not-a-uuid"}]})";
    writeCatalogue(damaged);
    // Declared outside the block so that the store outlives the first capture. The second capture
    // then sees only what the later change logs.
    std::unique_ptr<SiteStore> store;
    {
        test::LogCapture log;
        store = openStore();
        // An assertion and not an expectation, because the two lines are indexed right after it.
        ASSERT_EQ(log.lines().size(), 2);
        EXPECT_EQ(log.lines()[0], "[Tavik] 사이트 목록을 읽지 못했다. 덮어쓰지 않고 비워 둔다.");
        EXPECT_TRUE(log.lines()[1].startsWith("[Tavik] "));
    }
    EXPECT_TRUE(store->sites().isEmpty());
    // Kept for repair under a name the application can tell the user.
    const QStringList entries = QDir(dir.path()).entryList({"sites.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(entries.size(), 1);
    ASSERT_TRUE(store->movedAsidePath().has_value());
    EXPECT_EQ(*store->movedAsidePath(), dir.filePath(entries[0]));
    QFile aside(dir.filePath(entries[0]));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), damaged);
    // The damaged file was moved, not copied: its old place is free before anything is saved.
    EXPECT_FALSE(QFile::exists(store->fileURL()));

    test::LogCapture log;
    // This save creates a fresh file. The list of files set aside must stay the same as before,
    // which shows that a store moves a damaged file once and not again at its next save.
    store->add(site(QStringLiteral("new")));
    EXPECT_TRUE(log.lines().isEmpty()) << "nothing left to protect";
    EXPECT_EQ(QDir(dir.path()).entryList({"sites.json.unreadable-*"}, QDir::Files), entries);
    EXPECT_EQ(openStore()->sites().size(), 1);
    EXPECT_FALSE(openStore()->movedAsidePath().has_value()) << "a readable file stays where it is";
}

TEST_F(SiteStoreTest, DocumentsThatDoNotDecode)
{
    // In turn: no text at all, an array at the top, a missing site list, a missing folder list, an
    // object where a list belongs, and text that breaks off after both lists. An empty file counts
    // as damaged, unlike a missing one, which is a normal empty catalogue.
    const QByteArray documents[] = {
        "",
        "[]",
        R"({"folders": []})",
        R"({"sites": []})",
        R"({"folders": {}, "sites": []})",
        R"({"folders": [], "sites": [], "x": )",
    };
    for (const QByteArray& doc : documents) {
        writeCatalogue(doc);
        test::LogCapture log;
        auto store = openStore();
        EXPECT_TRUE(store->sites().isEmpty() && store->folders().isEmpty()) << doc.constData();
        ASSERT_FALSE(log.lines().isEmpty()) << doc.constData();
        EXPECT_EQ(log.lines().first(), "[Tavik] 사이트 목록을 읽지 못했다. 덮어쓰지 않고 비워 둔다.");
        ASSERT_TRUE(store->movedAsidePath().has_value()) << doc.constData();
        // Removes the file set aside for this document, so that the next one starts without
        // leftovers.
        QFile::remove(*store->movedAsidePath());
    }
}

TEST_F(SiteStoreTest, LoadNormalisesLayersAndTheNextChangeWritesThemNormalised)
{
    // A port above 65535, a user name of blanks and a false storesPassword all normalise to unset,
    // which makes the folder's settings equal to a default-built value. The identifier is in lower
    // case to show that reading accepts it.
    writeCatalogue(R"({"folders": [{"id": "0f3a1c52-7b1e-4d0a-9c11-6a1e2b3c4d5e", "name": "f", "order": 0,
        "isExpanded": true, "settings": {"port": 70000, "username": "  ", "storesPassword": false}}],
        "sites": []})");
    auto store = openStore();
    ASSERT_EQ(store->folders().size(), 1);
    EXPECT_EQ(store->folders()[0].settings, InheritableSettings());
    // The correction lives in memory only for now: the file still has the old number.
    EXPECT_TRUE(catalogueBytes().contains("70000"));
    // The new site has nothing to do with the folder, yet its save rewrites the whole catalogue
    // and so replaces the folder's old values as well.
    store->add(site(QStringLiteral("s")));
    const QByteArray bytes = catalogueBytes();
    EXPECT_FALSE(bytes.contains("70000"));
    EXPECT_FALSE(bytes.contains("storesPassword"));
    // Identifiers are written in upper case whatever casing they were read in.
    EXPECT_TRUE(bytes.contains("0F3A1C52-7B1E-4D0A-9C11-6A1E2B3C4D5E"));
}

TEST_F(SiteStoreTest, AddGivesFreeNamesAmongSiblingsOfTheSameKind)
{
    auto store = openStore();
    const SiteFolder web = folder(QStringLiteral("Servers"));
    store->add(web);
    store->add(site(QStringLiteral("web"), web.id));
    // The name is trimmed to "Web", which clashes with "web" regardless of case. It keeps its own
    // casing and takes the first free number, giving "Web 2".
    store->add(site(QStringLiteral("  Web  "), web.id));
    EXPECT_EQ(store->childSites(web.id).last().name, QStringLiteral("Web 2"));
    // "WEB" clashes with "web" and "WEB 2" would clash with "Web 2", so the next free name is "WEB
    // 3".
    store->add(site(QStringLiteral("WEB"), web.id));
    EXPECT_EQ(names(store->childSites(web.id)), (QStringList{"web", "Web 2", "WEB 3"}));

    // Another parent, or the other kind of node, does not clash.
    store->add(site(QStringLiteral("web")));
    store->add(folder(QStringLiteral("web"), web.id));
    EXPECT_EQ(store->childSites(std::nullopt)[0].name, QStringLiteral("web"));
    EXPECT_EQ(store->childFolders(web.id)[0].name, QStringLiteral("web"));
}

// A list of sites comes in as the same sites added one by one would: names made free in order,
// settings normalised, the catalogue's sites first, lookups by identifier still finding the first
// record; whichever way the list's block is placed.
TEST_F(SiteStoreTest, AddingAListStoresWhatAddingEachInTurnStores)
{
    // The number of sites the catalogue holds beforehand, and the capacity the incoming list keeps
    // beyond its own size. Together they decide whether the list's block could hold everything.
    struct Case {
        const char* label;
        int present;
        qsizetype room;
    };
    const Case cases[] = {
        {"into an empty catalogue", 0, 0},
        {"list keeps room for the catalogue", 3, 3},
        {"list keeps more room than needed", 2, 40},
        {"list keeps too little room", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const SiteFolder web = folder(QStringLiteral("web"));
        QList<Site> present;
        for (int i = 0; i < c.present; ++i)
            present.append(site(QStringLiteral("web"), web.id));
        // The names are chosen to clash with the catalogue and with each other. With three sites
        // present ("web", "web 2", "web 3"), "WEB" becomes "WEB 4" and " web " becomes "web 5",
        // while the two "db" sites at the top become "db" and "db 2".
        QList<Site> incoming = {site(QStringLiteral("WEB"), web.id), site(QStringLiteral("db")),
                                site(QStringLiteral(" web "), web.id), site(QStringLiteral("db"))};
        // Port 0 must end as unset and the user name must lose its blanks, which shows that a list
        // is normalised as a single site is.
        incoming[1].settings.port = 0;
        incoming[1].settings.username = QStringLiteral("  deploy ");
        // An identifier the catalogue has, and one the list repeats.
        if (!present.isEmpty())
            incoming[2].id = present[0].id;
        incoming[3].id = incoming[1].id;

        // Builds a store with the folder and the present sites already in it, in a file named
        // after the way of adding and the case. Both stores start from the same steps, so a later
        // difference can come only from how the sites were added.
        const auto filled = [&](const QString& name) {
            const QString file = dir.filePath(name + QLatin1String(c.label) + QStringLiteral(".json"));
            auto store = std::make_unique<SiteStore>(vault, file);
            store->add(web);
            for (const Site& s : present)
                store->add(s);
            // Lookups already made keep being answered as the sites come in.
            if (!present.isEmpty()) {
                EXPECT_TRUE(store->site(present.last().id));
            }
            return store;
        };
        auto oneByOne = filled(QStringLiteral("one-by-one "));
        for (const Site& s : incoming)
            oneByOne->add(s);
        auto together = filled(QStringLiteral("together "));
        int announced = 0;
        // Connected after the filling, so the count covers the list alone. A whole list must
        // announce itself once, however many sites it has.
        QObject::connect(together.get(), &SiteStore::sitesChanged, [&] { ++announced; });
        QList<Site> list;
        // The list has 4 sites. With 3 present, room for 3 more makes 7, exactly enough for all;
        // room for 2 makes 6, one too few.
        list.reserve(incoming.size() + c.room);
        list.append(incoming);
        // Moved so that the store receives the very block with its reserved capacity. The list is
        // not used after this.
        together->add(std::move(list));

        EXPECT_EQ(announced, 1);
        EXPECT_EQ(together->sites(), oneByOne->sites());
        ASSERT_EQ(together->sites().size(), c.present + incoming.size());
        // New sites go behind those present, so this index is the incoming "db" whose settings
        // were untidy.
        EXPECT_EQ(together->sites()[c.present + 1].settings.username, QStringLiteral("deploy"));
        EXPECT_FALSE(together->sites()[c.present + 1].settings.port);
        // Repeated identifiers make this more than a formality: an index built for the list as a
        // whole has to pick the same record as one extended site by site.
        for (const Site& s : together->sites())
            EXPECT_EQ(together->site(s.id), oneByOne->site(s.id)) << s.name.toStdString();
        QFile a(together->fileURL()), b(oneByOne->fileURL());
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // Equal bytes also cover what the comparison of records might miss, such as the order in
        // which they are written.
        EXPECT_EQ(a.readAll(), b.readAll());
    }
}

TEST_F(SiteStoreTest, NamesClashByComparisonForm)
{
    struct Case {
        const char* label;
        QString stored;
        QString candidate;
        bool clash;
    };
    // Two names clash when they agree after trimming, ignoring case and treating composed and
    // decomposed characters as equal. U+D55C and the sequence U+1112 U+1161 U+11AB are the same
    // syllable. Blanks inside a name still count, so "Web 1" and "Web  1" are different names.
    const Case cases[] = {
        {"case", QStringLiteral("Web"), QStringLiteral("wEB"), true},
        {"surrounding blanks and line breaks", QStringLiteral("Web"), QStringLiteral(" \tWeb\n"), true},
        {"precomposed vs decomposed Hangul", QStringLiteral("\uD55C\uAE00"),
         QStringLiteral("\u1112\u1161\u11AB\u1100\u1173\u11AF"), true},
        {"precomposed vs combining accent", QStringLiteral("Caf\u00E9"), QStringLiteral("Cafe\u0301"), true},
        {"inner space differs", QStringLiteral("Web 1"), QStringLiteral("Web  1"), false},
        {"different name", QStringLiteral("Web"), QStringLiteral("Web2"), false},
    };
    for (const Case& c : cases) {
        // A new store for each row, on a file that is removed at the end of the row, so names from
        // earlier rows cannot clash.
        auto store = std::make_unique<SiteStore>(vault, dir.filePath(QStringLiteral("clash.json")));
        const Site stored = site(c.stored);
        store->add(stored);
        EXPECT_EQ(store->isSiteNameTaken(c.candidate, std::nullopt), c.clash) << c.label;
        // A site is no obstacle to its own name. Without this exclusion a rename that merely
        // changes the casing would be refused.
        EXPECT_FALSE(store->isSiteNameTaken(c.candidate, std::nullopt, stored.id))
            << c.label << " (excluded)";
        EXPECT_FALSE(store->isFolderNameTaken(c.candidate, std::nullopt)) << c.label;
        // A free name comes back trimmed but otherwise as given, so "Web2" stays "Web2". A taken
        // one has to come back changed.
        EXPECT_EQ(store->availableSiteName(c.candidate, std::nullopt) != c.candidate.trimmed(), c.clash)
            << c.label;
        QFile::remove(store->fileURL());
    }
}

TEST_F(SiteStoreTest, RefusalsCarryTheirTextAndLeaveTheFileUnwritten)
{
    auto store = openStore();
    const SiteFolder a = folder(QStringLiteral("A"));
    const SiteFolder b = folder(QStringLiteral("B"), a.id);
    const SiteFolder c = folder(QStringLiteral("C"), b.id);
    // Stands at the top under a name that clashes with B inside A, so it is fine here and refused
    // when moved into A. The top-level site WEB plays the same part for web.
    const SiteFolder other = folder(QStringLiteral("b"));
    for (const auto& f : {a, b, c, other})
        store->add(f);
    const Site web = site(QStringLiteral("web"), a.id);
    const Site db = site(QStringLiteral("db"), a.id);
    const Site topWeb = site(QStringLiteral("WEB"));
    for (const auto& s : {web, db, topWeb})
        store->add(s);
    const auto foldersBefore = store->folders();
    const auto sitesBefore = store->sites();

    Site renamed = db;
    renamed.name = QStringLiteral("Web");
    SiteFolder renamedFolder = other;
    renamedFolder.name = QStringLiteral("A");
    // The action to run, kept as a callable so that the file can be deleted just before it, and
    // the exact text it must be refused with.
    struct Case {
        const char* label;
        std::function<std::optional<QString>()> run;
        QString message;
    };
    const Case cases[] = {
        {"remove non-empty folder", [&] { return store->removeFolder(a.id); },
         "빈 폴더만 삭제할 수 있습니다."},
        {"remove folder holding only a folder", [&] { return store->removeFolder(b.id); },
         "빈 폴더만 삭제할 수 있습니다."},
        {"move site onto a clash", [&] { return store->moveSite(topWeb.id, a.id); },
         "옮길 곳에 WEB 서버가 이미 있다"},
        {"move folder into itself", [&] { return store->moveFolder(a.id, a.id); },
         "폴더를 자기 안으로 옮길 수 없다"},
        {"move folder into its child", [&] { return store->moveFolder(a.id, b.id); },
         "폴더를 자기 안으로 옮길 수 없다"},
        {"move folder into its grandchild", [&] { return store->moveFolder(a.id, c.id); },
         "폴더를 자기 안으로 옮길 수 없다"},
        {"move folder onto a clash", [&] { return store->moveFolder(other.id, a.id); },
         "옮길 곳에 b 폴더가 이미 있다"},
        {"rename site onto a sibling", [&] { return store->update(renamed); },
         "같은 폴더에 Web 서버가 이미 있다"},
        {"rename folder onto a sibling", [&] { return store->update(renamedFolder); },
         "같은 자리에 A 폴더가 이미 있다"},
    };
    for (const Case& c : cases) {
        // With the file gone, any save made by a refused change would bring it back and be
        // noticed.
        deleteCatalogue();
        const auto message = c.run();
        ASSERT_TRUE(message.has_value()) << c.label;
        EXPECT_EQ(message->toUtf8(), c.message.toUtf8()) << c.label;
        EXPECT_FALSE(catalogueExists()) << c.label << ": the file was written";
        EXPECT_EQ(store->folders(), foldersBefore) << c.label;
        EXPECT_EQ(store->sites(), sitesBefore) << c.label;
    }
    // A refused folder removal must stop before the vault: nothing may be deleted there for a
    // folder that stays.
    EXPECT_TRUE(vault->removedIDs().isEmpty());
}

// However deep the catalogue, a folder never goes below itself: its parent links would run in a
// loop and every folder of the loop, with all it holds, would leave the sidebar. A folder from
// elsewhere still goes to the bottom of a deep chain.
TEST_F(SiteStoreTest, AFolderNeverMovesBelowItselfHoweverDeep)
{
    // A check that gave up after a fixed number of parents, 64 for instance, would still refuse
    // the shallow moves but let a loop form in the deeper chains.
    for (const int depth : {2, 63, 64, 65, 100}) {
        SCOPED_TRACE(depth);
        deleteCatalogue();
        QList<SiteFolder> chain;
        {
            auto store = openStore();
            std::optional<QUuid> parent;
            // Runs up to and including depth, which makes depth + 1 folders, each inside the one
            // before.
            for (int i = 0; i <= depth; ++i) {
                SiteFolder f = folder(QStringLiteral("D%1").arg(i), parent);
                f.isExpanded = true;
                store->add(f);
                chain.append(f);
                parent = f.id;
            }
            store->add(site(QStringLiteral("bottom"), chain.last().id));
            const SiteFolder elsewhere = folder(QStringLiteral("elsewhere"));
            store->add(elsewhere);
            const QByteArray before = catalogueBytes();

            EXPECT_EQ(store->moveFolder(chain.first().id, chain.last().id),
                      "폴더를 자기 안으로 옮길 수 없다");
            EXPECT_FALSE(store->folder(chain.first().id)->parentID.has_value());
            EXPECT_TRUE(catalogueBytes() == before) << "the file was written";
            // A target halfway down is refused too: anything below the moved folder counts, not
            // just the end of the chain.
            EXPECT_EQ(store->moveFolder(chain.first().id, chain[depth / 2].id),
                      "폴더를 자기 안으로 옮길 수 없다");

            // The same deep target is fine for a folder outside the chain, so depth alone must not
            // be a reason to refuse.
            EXPECT_EQ(store->moveFolder(elsewhere.id, chain.last().id), std::nullopt);
            EXPECT_EQ(store->folder(elsewhere.id)->parentID, chain.last().id);
        }
        // Every row is still in the tree, also as the file reads again.
        const auto reopened = openStore();
        // The store that made the changes is gone by now, so these rows come from the file alone.
        const auto rows = reopened->flattenedTree(std::nullopt, 0, {});
        // The chain has depth + 1 folders, and elsewhere and the site add two. For depth 2 that is
        // 5 rows. Folders caught in a loop would be missing from the count.
        EXPECT_EQ(rows.size(), depth + 3) << "folders D0 to D" << depth << ", elsewhere and the site";
    }
}

// A file whose parent links already run in a loop (written by an earlier version, or by hand) shows
// every folder: the first of the loop in the file stands at the top, the rest below it as linked.
// Nothing is written until the next change.
TEST_F(SiteStoreTest, AFolderLoopInTheFileIsShownFromItsFirstFolder)
{
    // Pads the number to twelve digits, so 3 gives an identifier ending in 000000000003. Fixed
    // identifiers let the records refer to each other before any store exists.
    const auto id = [](int n) {
        return QStringLiteral("AAAAAAAA-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    };
    const auto folderJson = [](const QString& folderID, const QString& parent, const char* name) {
        QJsonObject f{{"id", folderID},
                      {"name", name},
                      {"order", 0},
                      {"isExpanded", true},
                      {"settings", QJsonObject{}}};
        // A folder at the top has no parentID key at all, which is how the store writes it as
        // well.
        if (!parent.isEmpty())
            f.insert("parentID", parent);
        return f;
    };
    const auto siteJson = [](const QString& parent, const char* name) {
        return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                           {"parentID", parent},
                           {"name", name},
                           {"host", ""},
                           {"tags", QJsonArray{}},
                           {"settings", QJsonObject{}},
                           {"order", 0},
                           {"expandedPaths", QJsonArray{}},
                           {"importedFromSSHConfig", false}};
    };
    // top; C in B, B in D and D in C again (C first in the file), E in C; and F in itself.
    const QByteArray file =
        QJsonDocument(
            QJsonObject{{"folders", QJsonArray{folderJson(id(1), {}, "top"), folderJson(id(3), id(2), "C"),
                                               folderJson(id(2), id(4), "B"), folderJson(id(4), id(3), "D"),
                                               folderJson(id(5), id(3), "E"), folderJson(id(6), id(6), "F")}},
                        {"sites", QJsonArray{siteJson(id(4), "in D"), siteJson(id(5), "in E")}}})
            .toJson();
    writeCatalogue(file);
    // Started before the store opens, because loops are found and logged while loading.
    const test::LogCapture log;
    auto store = openStore();
    QStringList shown;
    for (const auto& row : store->flattenedTree(std::nullopt, 0, {})) {
        const QString name = std::visit([](const auto& node) { return node.name; }, row.node);
        // One blank for each level, so the expected text shows nesting and order at once.
        shown.append(QString(row.depth, QLatin1Char(' ')) + name);
    }
    // C comes first of its loop in the file, so its link to B is dropped and it stands at the top.
    // D is in C and B in D, as linked, with folders shown before sites. F, which was its own
    // parent, stands at the top too. All orders are 0, and the top level comes out as C, F, top
    // although the file begins with top.
    EXPECT_EQ(shown.join(QLatin1Char('|')).toStdString(), "C| D|  B|  in D| E|  in E|F|top");
    // Just the one link that closes the loop is cleared; the check after it shows that B keeps its
    // parent D.
    EXPECT_FALSE(store->folder(*UuidText::parse(id(3)))->parentID.has_value());
    EXPECT_EQ(store->folder(*UuidText::parse(id(2)))->parentID, UuidText::parse(id(4)));
    EXPECT_TRUE(catalogueBytes() == file) << "loading writes nothing";
    // C, D and B make one loop and F by itself the other.
    EXPECT_EQ(log.lines().size(), 2) << "one line for each loop: "
                                     << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(SiteStoreTest, MovesThatPass)
{
    auto store = openStore();
    const SiteFolder a = folder(QStringLiteral("A"));
    const SiteFolder b = folder(QStringLiteral("B"), a.id);
    store->add(a);
    store->add(b);
    const Site s = site(QStringLiteral("web"), a.id);
    store->add(s);

    deleteCatalogue();
    // The site's own name is already in the target folder, and it must not clash with itself.
    EXPECT_FALSE(store->moveSite(s.id, a.id)) << "into its own parent";
    EXPECT_TRUE(catalogueExists()) << "re-saved";
    EXPECT_FALSE(store->moveSite(s.id, std::nullopt));
    EXPECT_FALSE(store->site(s.id)->parentID.has_value());
    // Has to come before the next move: while B is inside A, moving A into B is refused.
    EXPECT_FALSE(store->moveFolder(b.id, std::nullopt)) << "to the top never fails the descendant check";
    EXPECT_FALSE(store->moveFolder(a.id, b.id)) << "A is no longer above B";
    EXPECT_EQ(store->folder(a.id)->parentID, b.id);

    deleteCatalogue();
    // An unknown identifier is neither refused nor saved, so a caller cannot tell from the result
    // that nothing was there.
    EXPECT_FALSE(store->moveSite(QUuid::createUuid(), a.id));
    EXPECT_FALSE(store->moveFolder(QUuid::createUuid(), a.id));
    EXPECT_FALSE(store->update(site(QStringLiteral("ghost"))));
    EXPECT_FALSE(catalogueExists()) << "unknown identifiers save nothing";
}

TEST_F(SiteStoreTest, UpdateKeepsPlaceAndOrderAndAllowsRecasingItsOwnName)
{
    // Two sites of one form can come from a file; renaming one to another casing of its own name
    // is not a clash.
    writeCatalogue(R"({"folders": [], "sites": [
        {"id": "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEF1", "name": "web", "host": "", "tags": [], "settings": {},
         "order": 5, "expandedPaths": [], "importedFromSSHConfig": false},
        {"id": "A1B2C3D4-E5F6-4711-8899-AABBCCDDEEF2", "name": "WEB", "host": "", "tags": [], "settings": {},
         "order": 0, "expandedPaths": [], "importedFromSSHConfig": false}]})");
    auto store = openStore();
    Site first = store->sites()[0];
    first.name = QStringLiteral("Web");
    first.host = QStringLiteral("10.0.0.1");
    // Parent and order are changed here to values that update must ignore, since place is the
    // business of the move functions. The paths set below are kept, unlike these two.
    first.parentID = QUuid::createUuid();
    first.order = 99;
    first.expandedPaths = {QStringLiteral("/srv")};
    first.lastPath = QStringLiteral("/srv");
    // The other site "WEB" has the same comparison form, yet this passes because the new name
    // "Web" also matches the site's own old name.
    EXPECT_FALSE(store->update(first));
    const Site stored = store->sites()[0];
    EXPECT_EQ(stored.name, QStringLiteral("Web"));
    EXPECT_EQ(stored.host, QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(stored.parentID.has_value());
    EXPECT_EQ(stored.order, 5);
    EXPECT_EQ(stored.expandedPaths, QStringList{"/srv"});
    EXPECT_EQ(openStore()->sites()[0], stored);

    // A name is stored as given, blanks included.
    first = stored;
    first.name = QStringLiteral(" Web ");
    // Unlike add, which trims "  Web  " before storing it, update leaves the blanks in place.
    EXPECT_FALSE(store->update(first));
    EXPECT_EQ(store->sites()[0].name, QStringLiteral(" Web "));
}

TEST_F(SiteStoreTest, RemovalsDeleteVaultItemsCallBackAndSave)
{
    auto store = openStore();
    const SiteFolder outer = folder(QStringLiteral("outer"));
    const SiteFolder inner = folder(QStringLiteral("inner"), outer.id);
    store->add(outer);
    store->add(inner);
    const Site s = site(QStringLiteral("s"));
    store->add(s);
    // Put straight into the vault, so there is a real password for the removal to delete.
    vault->save(QStringLiteral("pw"), s.id, PasswordVault::label(s.name, false));
    QList<QUuid> removed;
    store->setOnDidRemoveSite([&](const QUuid& id) { removed.append(id); });

    deleteCatalogue();
    store->removeSite(s.id);
    EXPECT_TRUE(store->sites().isEmpty());
    // The vault is emptied on another thread, so asking it before this wait could still find the
    // password.
    store->keyring().waitForDone();
    EXPECT_FALSE(vault->password(s.id).has_value());
    EXPECT_EQ(removed, QList<QUuid>{s.id});
    EXPECT_TRUE(catalogueExists());

    // Removing an unknown site still runs the callback, cleans the vault and saves, unlike moving
    // or updating one.
    const QUuid unknown = QUuid::createUuid();
    deleteCatalogue();
    store->removeSite(unknown);
    EXPECT_EQ(removed.last(), unknown);
    EXPECT_TRUE(catalogueExists());

    // Refused while inner is inside. Once inner is gone the same call passes, so removal goes from
    // the innermost folder outwards.
    EXPECT_TRUE(store->removeFolder(outer.id).has_value());
    EXPECT_FALSE(store->removeFolder(inner.id));
    EXPECT_FALSE(store->removeFolder(outer.id));
    EXPECT_TRUE(store->folders().isEmpty());
    deleteCatalogue();
    EXPECT_FALSE(store->removeFolder(unknown));
    EXPECT_TRUE(catalogueExists());
    store->keyring().waitForDone();
    // The order is that of the calls. Outer appears once, since its refused removal never reached
    // the vault, and the unknown identifier appears twice, once as a site and once as a folder.
    EXPECT_EQ(vault->removedIDs(), (QList<QUuid>{s.id, unknown, inner.id, outer.id, unknown}));
    EXPECT_EQ(removed.size(), 2) << "folder removals do not call the site callback";
}

// Remembers on which thread each call came.
class ThreadWatchingVault final : public PasswordVault {
public:
    // Like the other two overrides, it records the thread and stores nothing. An empty result
    // means that nothing was refused.
    Refusal save(const QString&, const QUuid&, const QString&) override
    {
        note();
        return std::nullopt;
    }
    std::optional<QString> password(const QUuid&) override
    {
        note();
        return std::nullopt;
    }
    Refusal remove(const QUuid&) override
    {
        note();
        return std::nullopt;
    }

    // Hands out a copy made under the lock, so the caller can read it while other calls are still
    // being recorded.
    QList<bool> onMainThread() const
    {
        std::lock_guard lock(mutex);
        return calls;
    }

private:
    // Compares the calling thread with the one the application object belongs to, which is the
    // main thread here. A QCoreApplication must exist, since its instance is used without a check.
    bool note()
    {
        std::lock_guard lock(mutex);
        calls.append(QThread::currentThread() == QCoreApplication::instance()->thread());
        return true;
    }
    // Guards the list below, which is filled from the keyring's thread and read from the test's.
    // It is mutable because the const reader has to lock it too.
    mutable std::mutex mutex;
    QList<bool> calls;
};

TEST_F(SiteStoreTest, KeyringCallsNeverBlockTheMainThread)
{
    // Unlocking the keyring may wait on a prompt: the window's thread must not be the one waiting.
    const auto watching = std::make_shared<ThreadWatchingVault>();
    SiteStore store(watching, dir.filePath(QStringLiteral("sites.json")));
    const Site s = site(QStringLiteral("s"));
    store.add(s);
    const SiteFolder f = folder(QStringLiteral("f"));
    store.add(f);
    store.removeSite(s.id);
    EXPECT_FALSE(store.removeFolder(f.id).has_value());
    store.keyring().save(QStringLiteral("pw"), s.id, QStringLiteral("l"));
    // Without this wait the list could be read before all three calls have arrived.
    store.keyring().waitForDone();
    // One entry each for the removed site, the removed folder and the saved password. The exact
    // length also shows that adding a site or folder does not touch the vault.
    EXPECT_EQ(watching->onMainThread(), (QList<bool>{false, false, false}));
}

TEST_F(SiteStoreTest, ObserversHearRealChangesOnly)
{
    auto store = openStore();
    int folders = 0;
    int sites = 0;
    QObject::connect(store.get(), &SiteStore::foldersChanged, [&] { ++folders; });
    QObject::connect(store.get(), &SiteStore::sitesChanged, [&] { ++sites; });
    const Site s = site(QStringLiteral("s"));
    store->add(s);
    EXPECT_EQ(sites, 1);
    // Handing back an unchanged copy is accepted without a signal, so observers do not redraw for
    // nothing.
    EXPECT_FALSE(store->update(*store->site(s.id)));
    EXPECT_EQ(sites, 1) << "an equal record is stored silently";
    Site changed = *store->site(s.id);
    changed.host = QStringLiteral("h");
    store->update(changed);
    EXPECT_EQ(sites, 2);
    store->add(folder(QStringLiteral("f")));
    EXPECT_EQ(folders, 1);
    // The call still saves and runs the removal callback, but no site left the list, so no signal
    // is due.
    store->removeSite(QUuid::createUuid());
    EXPECT_EQ(sites, 2);
}

TEST_F(SiteStoreTest, FailedSaveIsLoggedAndTheChangeKept)
{
    // The file's folder does not exist, so the save has to fail when it tries to write there.
    auto store =
        std::make_unique<SiteStore>(vault, dir.filePath(QStringLiteral("missing-folder/sites.json")));
    test::LogCapture log;
    store->add(site(QStringLiteral("kept")));
    // The site stays in memory although it could not be written, so a later save can still include
    // it.
    EXPECT_EQ(store->sites().size(), 1);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[Tavik] 사이트 목록 저장 실패: "));
}

TEST_F(SiteStoreTest, DefaultLocationIsTheApplicationDataFolder)
{
    const QString path = SiteStore::defaultFileURL();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Tavik/sites.json")));
    // Asking for the path also has to leave its folder in place: a save into a missing folder
    // fails, as the test above shows.
    EXPECT_TRUE(QDir(QFileInfo(path).path()).exists());
}

// A large catalogue's text is built and written off the main thread (once, a 100 MB catalogue held
// the window for most of a second at every change). The saves still reach the file in the order they
// were asked for, a small one too while a large one is under way; what waits is written before the
// store goes; and a file that could not be read is still set aside, never overwritten.
TEST_F(SiteStoreTest, ALargeCatalogueIsWrittenOffTheMainThreadInOrder)
{
    writeCatalogue("{\"broken\": ");
    // Lives outside the block so that it also catches anything logged while the store is being
    // destroyed and its last save written.
    test::LogCapture log;
    {
        auto store = openStore();
        QList<Site> many;
        // Counts up to and including the limit, which gives one site more than
        // backgroundSaveNodes.
        for (qsizetype i = 0; i <= SiteStore::backgroundSaveNodes; ++i)
            many.append(site(QStringLiteral("node-%1").arg(i)));
        store->add(std::move(many));
        // The rename and the removal are asked for right after the large save, without waiting. If
        // an older text reached the file last, the old name or the removed site would come back.
        Site renamed = store->sites().first();
        renamed.name = QStringLiteral("renamed");
        ASSERT_EQ(store->update(renamed), std::nullopt);
        store->removeSite(store->sites().last().id);
        // Needed before the file is read: until then it may hold an earlier state.
        store->finishSaving();
        EXPECT_FALSE(store->isSaving());
        const SiteStore readBack(vault, path());
        EXPECT_EQ(readBack.sites(), store->sites());
        EXPECT_EQ(readBack.sites().first().name, QStringLiteral("renamed"));
        // Going with a save asked for: it is written before the store is gone.
        store->add(site(QStringLiteral("last")));
    }
    const SiteStore readBack(vault, path());
    // The limit plus one were added, one was removed and "last" was added, which leaves the limit
    // plus one.
    ASSERT_EQ(readBack.sites().size(), SiteStore::backgroundSaveNodes + 1);
    EXPECT_EQ(readBack.sites().last().name, QStringLiteral("last"));
    const QStringList aside = QDir(dir.path()).entryList({"sites.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{\"broken\": "));
    // Messages about the unreadable file are expected here, so just those reporting a failed save
    // are ruled out.
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("저장 실패"))) << line.toStdString();
}

// A room handed over becomes the catalogue's block when it is empty and holds the catalogue and
// what is to come; any other is left with the caller as it was.
TEST_F(SiteStoreTest, ARoomThatFitsBecomesTheCatalogueBlock)
{
    constexpr qsizetype more = 20;
    {
        auto store = openStore();
        const SiteFolder top = folder(QStringLiteral("top"));
        store->add(top);
        for (int i = 0; i < 3; ++i)
            store->add(site(QStringLiteral("present-%1").arg(i), top.id));
    }
    // Whether the offered room is taken depends on two things: its capacity beyond the catalogue's
    // own nodes, and whether it is empty.
    struct Case {
        const char* what;
        qsizetype spare; // beyond the catalogue's own nodes
        bool holdsOne;
        bool taken;
    };
    const Case cases[] = {
        {"room for the catalogue and what is to come", more, false, true},
        {"more room than that", more + 30, false, true},
        {"one short", more - 1, false, false},
        {"a room already holding a node", more + 30, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = openStore();
        const QList<Site> before = store->sites();
        const QList<SiteFolder> foldersBefore = store->folders();
        // If the store's own block were already large enough, a change of block would prove
        // nothing, so this is checked first.
        ASSERT_LT(store->sites().capacity(), before.size() + more);
        ASSERT_LT(store->folders().capacity(), foldersBefore.size() + more);

        QList<Site> room;
        // With 3 sites present and 20 to come, 23 places are needed. A spare of 20 gives just
        // that; a spare of 19 gives 22 and is turned down.
        room.reserve(before.size() + c.spare);
        QList<SiteFolder> folderRoom;
        folderRoom.reserve(foldersBefore.size() + c.spare);
        if (c.holdsOne) {
            room.append(site(QStringLiteral("held")));
            folderRoom.append(folder(QStringLiteral("held")));
        }
        // The address identifies the block, so comparing it later shows who ended up with it. It
        // has to be taken before the room is handed over.
        const Site* const block = room.constData();
        const SiteFolder* const folderBlock = folderRoom.constData();
        store->reserveSites(more, room);
        store->reserveFolders(more, folderRoom);
        EXPECT_EQ(store->sites().constData() == block, c.taken);
        EXPECT_EQ(store->folders().constData() == folderBlock, c.taken);
        if (!c.taken) {
            EXPECT_EQ(room.constData(), block);
            EXPECT_EQ(folderRoom.constData(), folderBlock);
        }
        EXPECT_EQ(room.size(), c.holdsOne ? 1 : 0);
        EXPECT_EQ(store->sites(), before);
        EXPECT_EQ(store->folders(), foldersBefore);

        // What comes then goes into the room made for it.
        QList<Site> added;
        for (int i = 0; i < more; ++i)
            added.append(site(QStringLiteral("new-%1").arg(i)));
        const QList<Site> expected = before + added;
        // Read after the room was made, so an equal address below means that adding did not
        // allocate again. This holds for the refused rooms too, where the store had to make room
        // of its own.
        const Site* const kept = store->sites().constData();
        store->add(std::move(added));
        EXPECT_EQ(store->sites().constData(), kept);
        EXPECT_EQ(store->sites(), expected);
        EXPECT_EQ(SiteStore(vault, path()).sites(), expected);
        // Back to the catalogue the next case starts from.
        for (const Site& site : expected.mid(before.size()))
            store->removeSite(site.id);
    }
}

// A save that still shares the catalogue's list keeps what it was given: the room takes copies.
TEST_F(SiteStoreTest, ARoomTakenWhileTheListIsSharedLeavesTheSharedOneWhole)
{
    auto store = openStore();
    for (int i = 0; i < 4; ++i)
        store->add(site(QStringLiteral("present-%1").arg(i)));
    // A second handle on the same list, as a save under way would hold. Moving the nodes out of it
    // into the new block would leave this one hollow.
    const QList<Site> shared = store->sites();
    QList<Site> room;
    room.reserve(64);
    const Site* const block = room.constData();
    // 4 sites present and 60 to come fill the 64 reserved places exactly, so the room is taken.
    store->reserveSites(60, room);
    EXPECT_EQ(store->sites().constData(), block);
    EXPECT_EQ(store->sites(), shared);
    EXPECT_EQ(shared.size(), 4);
}

// Sites added in many lists, one after another, end as they would added at once.
TEST_F(SiteStoreTest, ListsAddedOneAfterAnotherAfterMakingRoom)
{
    auto store = openStore();
    store->add(site(QStringLiteral("present")));
    // An empty list without capacity cannot serve as the block, so the store has to make room for
    // the 15 sites itself.
    QList<Site> noRoom;
    store->reserveSites(5 * 3, noRoom);
    QList<Site> expected = store->sites();
    for (int list = 0; list < 5; ++list) {
        QList<Site> sites;
        for (int i = 0; i < 3; ++i)
            sites.append(site(QStringLiteral("s-%1-%2").arg(list).arg(i)));
        // Must come before the list is moved into the store, since its content is not to be relied
        // on afterwards.
        expected.append(sites);
        store->add(std::move(sites));
    }
    EXPECT_EQ(store->sites(), expected);
    EXPECT_EQ(SiteStore(vault, path()).sites(), expected);
}
