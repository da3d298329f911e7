/*
 * Drives the command palette through its static ranking function and through a live widget, and
 * checks both against the same site store and session manager. The ranking tests call the ranking
 * directly and look at titles, scores and order. The widget tests send keys to the search field or
 * choose a row, then read the selection, the work counters and a list of recorded callbacks. A
 * palette keeps following the store it was built over and the sessions, so both have to outlive
 * it. Roots of the remote file tree are listed only while their session is the active one.
 */
#include "Tavik/UI/Window/CommandPalette.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Core/SiteFolder.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Sessions/SessionManager.h"

#include "Tavik/Sessions/SessionTestSupport.h"
#include "UI/ToolTipText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QTest>

using namespace tavik;

namespace {

// The base fixture is built first, so its home directory and environment are ready when these
// members are initialised. The callbacks of a palette write into calls through this, so no palette
// may outlive the test object.
class CommandPaletteTest : public test::SessionFixture {
protected:
    SiteStore store{std::make_shared<MemoryPasswordVault>(), QString::fromStdString(home.file("sites.json"))};
    SessionManager sessions{environment()};
    QStringList calls;

    // Returns the site as it was stored, so a test can use its id to open a session or to build
    // the expected row.
    Site add(const QString& name, const QString& host = QString(), std::optional<QUuid> parent = std::nullopt)
    {
        Site site = test::serverSite(name, host);
        site.parentID = parent;
        store.add(site);
        return site;
    }

    std::unique_ptr<CommandPalette> palette() { return paletteOver(store); }

    std::unique_ptr<CommandPalette> paletteOver(const SiteStore& sites)
    {
        // Each callback only appends a line, which makes the order of the callbacks testable as
        // well: choosing a row is expected to give "close" first and then "open name" or "jump
        // path".
        CommandPalette::Actions actions;
        actions.open = [this](const Site& site) { calls << "open " + site.name; };
        actions.jumpToRemotePath = [this](const QString& path) { calls << "jump " + path; };
        actions.close = [this] { calls << "close"; };
        return std::make_unique<CommandPalette>(sites, sessions, actions);
    }

    // A store over a catalogue file of `count` sites, written whole.
    std::unique_ptr<SiteStore> catalogueOf(int count)
    {
        QJsonArray sites;
        for (int i = 0; i < count; ++i) {
            sites.append(test::serverSite(QStringLiteral("server-%1").arg(i),
                                          QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256))
                             .toJson());
        }
        const QString path =
            QString::fromStdString(home.file("catalogue-" + std::to_string(count) + ".json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"folders", QJsonArray()}, {"sites", sites}}).toJson());
        // Closing flushes what is still buffered; the store made next reads the same path and
        // needs the whole document there.
        file.close();
        return std::make_unique<SiteStore>(std::make_shared<MemoryPasswordVault>(), path);
    }

    // Ranks without a widget, from the current state of the store and the sessions, so a test can
    // change either and simply ask again.
    QList<PaletteItem> results(const QString& query = QString()) const
    {
        return CommandPalette::results(store, sessions, query);
    }

    static int rowCount(const CommandPalette& view) { return view.list()->model()->rowCount(); }

    QStringList titles(const QString& query = QString()) const
    {
        QStringList out;
        for (const PaletteItem& item : results(query)) {
            out << item.title;
        }
        return out;
    }
};

TEST_F(CommandPaletteTest, SitesRankBySessionThenScoreThenDescendingTitle)
{
    const Site alpha = add("alpha");
    add("beta");
    add("gamma");
    // With no query and no session each site scores 0, which leaves the descending title as the
    // deciding rule.
    EXPECT_EQ(titles(), (QStringList{"gamma", "beta", "alpha"}));

    // An open session adds 25 and the bolt, connected or not.
    const auto session = sessions.open(alpha, {}, false, false);
    EXPECT_EQ(session->state(), ConnectionState::idle());
    sessions.setActiveID(std::nullopt); // no remote roots in this list
    const QList<PaletteItem> items = results();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0],
              (PaletteItem{"site-" + alpha.id.toString(QUuid::WithoutBraces).toUpper(),
                           PaletteItem::Kind::site(alpha.id), "alpha", "", "bolt.horizontal.circle", 25}));
    // The prefix "site-" has 5 characters; a UUID without braces has 32 hex digits and 4 hyphens,
    // 36 in all.
    EXPECT_EQ(items[0].id.size(), 5 + 36);
    EXPECT_EQ(items[0].id.mid(5), items[0].id.mid(5).toUpper()) << "UUIDs are written upper-case";
    EXPECT_EQ(items[1].symbol, QStringLiteral("server.rack"));
    EXPECT_EQ(items[1].score, 0);
}

TEST_F(CommandPaletteTest, ScoresNameAndHostAndKeepsCatalogueOrderOnTies)
{
    // Both sites have the same host, so the two points between 29 and 27 come from the "0" in the
    // name web-01. The third site has no "0" in name or host and must drop out.
    add("db", "10.0.0.5");
    add("web-01", "10.0.0.5");
    add("mail", "mx.example");
    const QList<PaletteItem> zero = results("0");
    ASSERT_EQ(zero.size(), 2);
    EXPECT_EQ(zero[0].title, QStringLiteral("web-01"));
    EXPECT_EQ(zero[0].score, 29) << "the name scores better than the host";
    EXPECT_EQ(zero[1].title, QStringLiteral("db"));
    EXPECT_EQ(zero[1].score, 27) << "only the host matches";
    EXPECT_TRUE(results("zzz").isEmpty());

    // Same name, same score, different folders: catalogue order stays.
    SiteFolder left;
    left.name = "left";
    SiteFolder right;
    right.name = "right";
    store.add(left);
    store.add(right);
    const Site first = add("twin", "a", left.id);
    const Site second = add("twin", "b", right.id);
    // The expected order is read back from the store instead of being assumed from the order of
    // the add calls, because the sites sit in different folders.
    QList<QUuid> catalogueOrder;
    for (const Site& site : store.sites()) {
        if (site.name == QLatin1String("twin")) {
            catalogueOrder << site.id;
        }
    }
    QList<QUuid> listed;
    for (const PaletteItem& item : results("twin")) {
        listed << item.kind.siteID();
    }
    EXPECT_EQ(listed, catalogueOrder);
    // Two empty lists would also compare equal above, so the count shows that both twins were
    // really listed.
    EXPECT_EQ(listed.size(), 2);
}

TEST_F(CommandPaletteTest, RemoteRootsOfTheActiveSessionOnly)
{
    const Site web = add("web");
    const auto session = sessions.open(web, {}, false, false);
    // Opening made this session the active one, so its roots join the list at once. A root's title
    // is its last path component, /var/www giving "www", while "/" has none and stands for itself.
    session->remoteTree()->setRoots({"/var/www", "/etc/nginx", "/"});
    const QList<PaletteItem> all = results();
    QStringList ids;
    QStringList rootTitles;
    for (const PaletteItem& item : all) {
        ids << item.id;
        if (item.kind.isPinnedPath()) {
            rootTitles << item.title;
            EXPECT_EQ(item.symbol, QStringLiteral("pin.fill"));
            EXPECT_EQ(item.subtitle, item.kind.path());
        }
    }
    // Score 25 for the site first, then the roots by descending title.
    EXPECT_EQ(rootTitles, (QStringList{"www", "nginx", "/"}));
    EXPECT_TRUE(ids.contains("pin-/etc/nginx"));
    EXPECT_TRUE(all.front().kind.isSite());

    // The whole path is scored, not just the last component.
    const QList<PaletteItem> etc = results("etc");
    // "etc" occurs in /etc/nginx but not in the title "nginx", so a match here can only come from
    // the directory part.
    ASSERT_EQ(etc.size(), 1);
    EXPECT_EQ(etc.front().title, QStringLiteral("nginx"));

    // The session stays open and only stops being the active one: its site is still listed, its
    // roots are not.
    sessions.setActiveID(std::nullopt);
    EXPECT_EQ(titles(), QStringList{"web"});
}

// A root reads as its name reads everywhere else, and is found by what is shown; choosing it still
// hands on the path itself.
TEST_F(CommandPaletteTest, RootsReadAndAreFoundAsTheirNamesAreShown)
{
    // Lone low surrogates stand for bytes that are not valid UTF-8, each being 0xDC00 plus the
    // byte: 0xDCEC is shown as \xEC and 0xDC80 as \x80.
    const QString stray =
        QString(QChar(char16_t(0xDCEC))) + QChar(char16_t(0xDC80)) + QChar(char16_t(0xDC80));
    struct Case {
        QString path;
        QString title;
        QString subtitle;
    };
    // The first two paths are twins: one holds undecodable bytes, the other the literal characters
    // an escaped byte is shown with. Doubling the backslashes of the second keeps the two apart on
    // screen. A newline is shown as a backslash and an n, while the backslash before the Hangul
    // letter in the last path stays single.
    const Case cases[] = {
        {"/srv/" + stray + "dir", "\\xEC\\x80\\x80dir", "/srv/\\xEC\\x80\\x80dir"},
        {"/srv/\\xEC\\x80\\x80dir", "\\\\xEC\\\\x80\\\\x80dir", "/srv/\\\\xEC\\\\x80\\\\x80dir"},
        {"/srv/new\nline", "new\\nline", "/srv/new\\nline"},
        {"/srv/운영\\로그", "운영\\로그", "/srv/운영\\로그"},
    };
    const Site web = add("web");
    const auto session = sessions.open(web, {}, false, false);
    QStringList paths;
    for (const Case& c : cases)
        paths << c.path;
    session->remoteTree()->setRoots(paths);
    const QList<PaletteItem> all = results();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Rows are looked up by the raw path, which the kind carries unescaped. The assertion
        // after it leaves the test before a missing row could be dereferenced.
        const auto item = std::find_if(all.begin(), all.end(), [&](const PaletteItem& entry) {
            return entry.kind.isPinnedPath() && entry.kind.path() == c.path;
        });
        ASSERT_NE(item, all.end());
        EXPECT_EQ(item->title.toStdString(), c.title.toStdString());
        EXPECT_EQ(item->subtitle.toStdString(), c.subtitle.toStdString());
        EXPECT_EQ(item->id, "pin-" + c.path);
    }

    // Typing what the names show finds them: both twins hold "x80" as they read.
    QStringList found;
    // The first twin's path has no "x80" in it, only surrogates, so finding it proves that the
    // query is matched against the escaped text.
    for (const PaletteItem& item : results("x80"))
        found << item.kind.path();
    EXPECT_EQ(found.size(), 2);
    EXPECT_TRUE(found.contains(cases[0].path));
    EXPECT_TRUE(found.contains(cases[1].path));
    const QList<PaletteItem> newline = results("w\\nl");
    ASSERT_EQ(newline.size(), 1);
    EXPECT_EQ(newline.front().kind.path(), cases[2].path);

    auto view = palette();
    view->setQuery("x80");
    ASSERT_EQ(rowCount(*view), 2);
    view->choose(0);
    // Either twin may be ranked first, so both are accepted. The size is tested first, which keeps
    // calls[1] from being read when fewer than two callbacks ran.
    EXPECT_TRUE(calls.size() == 2 &&
                (calls[1] == "jump " + cases[0].path || calls[1] == "jump " + cases[1].path))
        << calls.join(" | ").toStdString();
}

TEST_F(CommandPaletteTest, KeysMoveTheSelectionAndRunActs)
{
    add("alpha");
    add("beta");
    add("gamma");
    auto view = palette();
    QLineEdit* field = view->field();
    EXPECT_EQ(rowCount(*view), 3);

    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(view->selection(), 0) << "up on the first row stays";
    // Two presses reach the last of the three rows; the other three have to leave the selection
    // there instead of wrapping round.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(field, Qt::Key_Down);
    }
    EXPECT_EQ(view->selection(), 2) << "down on the last row stays";
    EXPECT_EQ(view->list()->currentIndex().row(), 2);
    QTest::keyClicks(field, "a");
    EXPECT_EQ(view->selection(), 0) << "typing resets the highlight";
    EXPECT_TRUE(calls.isEmpty());

    QTest::keyClick(field, Qt::Key_Down); // all three hold an "a", ranked by where
    QTest::keyClick(field, Qt::Key_Return);
    // The expected name is taken from a fresh ranking for "a" at index 1, the row one Down below
    // the top, so the test does not depend on the exact scores.
    EXPECT_EQ(calls, (QStringList{"close", "open " + titles("a")[1]}));
}

// A row's help shows the host or path as it stands, markup and all.
TEST_F(CommandPaletteTest, RowHelpIsPlainText)
{
    add("alpha", "<b>db</b> & <i>x</i>");
    auto view = palette();
    ASSERT_EQ(rowCount(*view), 1);
    // Qt treats tool tip text that looks like markup as rich text, so the role's string has to be
    // such that the tags come out as characters and not as formatting.
    EXPECT_EQ(test::shownToolTip(view->list()->model()->index(0, 0).data(Qt::ToolTipRole).toString()),
              QStringLiteral("<b>db</b> & <i>x</i>"));
}

TEST_F(CommandPaletteTest, NothingToListShowsAMessageAndReturnDoesNothing)
{
    // Created while the store is empty and kept while a site is added: the row has to appear and
    // the message has to vanish without a new query.
    auto empty = palette();
    EXPECT_EQ(empty->emptyMessage(), QStringLiteral("사이트·세션·핀 경로를 찾는다"));
    add("alpha");
    EXPECT_EQ(rowCount(*empty), 1) << "the list follows the catalogue";
    EXPECT_TRUE(empty->emptyMessage().isEmpty());

    auto view = palette();
    // A query without matches has a message of its own, different from the one for a palette with
    // nothing to list.
    view->setQuery("zzz");
    EXPECT_EQ(view->emptyMessage(), QStringLiteral("맞는 것이 없다"));
    QTest::keyClick(view->field(), Qt::Key_Down);
    QTest::keyClick(view->field(), Qt::Key_Return);
    EXPECT_TRUE(calls.isEmpty()) << "the palette stays open";

    QTest::keyClick(view->field(), Qt::Key_Escape);
    EXPECT_EQ(calls, QStringList{"close"});
    EXPECT_EQ(view->query(), QStringLiteral("zzz")) << "escape only asks to close";
}

TEST_F(CommandPaletteTest, ChoosingARootJumpsToItsPath)
{
    const Site web = add("web");
    const auto session = sessions.open(web, {}, false, false);
    session->remoteTree()->setRoots({"/srv/data"});
    auto view = palette();
    // "data" matches the root but not the site "web", so row 0 is certain to be the root.
    view->setQuery("data");
    ASSERT_EQ(rowCount(*view), 1);
    view->choose(0);
    EXPECT_EQ(calls, (QStringList{"close", "jump /srv/data"}));
}

// A key costs the rows in view, whatever the size of the catalogue: the catalogue is ranked once per
// query, the arrows and Return reuse that ranking, and a symbol is drawn once.
TEST_F(CommandPaletteTest, AKeyCostsTheRowsInViewNotTheCatalogue)
{
    // The limits below come from the height of the list and not from the size, so meeting them at
    // 4000 sites as well as at 3 shows that the cost does not grow with the catalogue.
    for (const int size : {3, 400, 4000}) {
        SCOPED_TRACE(std::to_string(size) + " sites");
        const auto catalogue = catalogueOf(size);
        ASSERT_EQ(catalogue->sites().size(), size);
        const Site withSession = catalogue->sites().front();
        const auto session = sessions.open(withSession, {}, false, false);
        // These two roots are the "+ 2" in the row count expected below.
        session->remoteTree()->setRoots({"/srv/www", "/etc"});
        calls.clear();

        auto view = paletteOver(*catalogue);
        const auto painted = [&] {
            // Whatever the change left to the event loop (a layout), then one drawing of what shows.
            QApplication::processEvents();
            view->grab();
        };
        painted();
        ASSERT_EQ(rowCount(*view), size + 2);
        const int rowHeight = view->list()->sizeHintForRow(0);
        // The height is a divisor just below, so a row without height has to end the test here.
        ASSERT_GT(rowHeight, 0);
        // The rows in view, a row cut at each edge, and the few the view measures its rows by.
        const int inView = view->list()->height() / rowHeight + 4;
        EXPECT_EQ(view->work().scoringPasses, 1) << "opening ranks the catalogue once";
        EXPECT_LE(view->work().rowsLaidOut, inView) << "opening lays out the rows in view";
        // Three symbols occur: the bolt for the site with a session, the rack for the other sites
        // and the pin for the roots.
        EXPECT_LE(view->work().iconsMade, 3) << "a symbol is drawn once";

        // Here scoringPasses is the increase expected from this one key, and selection the row
        // expected after it.
        struct Key {
            const char* name;
            std::function<void()> press;
            int scoringPasses;
            int selection;
        };
        // The keys build on one another, so their order matters: the query goes "s", "se" and back
        // to "s", and each change of it returns the selection to 0. Two Downs need at least three
        // matches for "se", which the smallest catalogue just provides with server-0 to server-2.
        const Key keys[] = {
            {"a letter", [&] { QTest::keyClicks(view->field(), "s"); }, 1, 0},
            {"a second letter", [&] { QTest::keyClicks(view->field(), "e"); }, 1, 0},
            {"down", [&] { QTest::keyClick(view->field(), Qt::Key_Down); }, 0, 1},
            {"down again", [&] { QTest::keyClick(view->field(), Qt::Key_Down); }, 0, 2},
            {"up", [&] { QTest::keyClick(view->field(), Qt::Key_Up); }, 0, 1},
            {"backspace", [&] { QTest::keyClick(view->field(), Qt::Key_Backspace); }, 1, 0},
            {"down after it", [&] { QTest::keyClick(view->field(), Qt::Key_Down); }, 0, 1},
        };
        for (const Key& key : keys) {
            SCOPED_TRACE(key.name);
            // Taken before the press, so that the differences below count the work of this key
            // alone.
            const CommandPalette::Work before = view->work();
            key.press();
            painted();
            const CommandPalette::Work& after = view->work();
            EXPECT_EQ(after.scoringPasses - before.scoringPasses, key.scoringPasses);
            EXPECT_EQ(after.iconsMade, before.iconsMade) << "no symbol is drawn again";
            EXPECT_LE(after.rowsLaidOut - before.rowsLaidOut, inView);
            EXPECT_EQ(view->selection(), key.selection);
            EXPECT_EQ(view->list()->currentIndex().row(), key.selection);
            EXPECT_EQ(view->shown(), CommandPalette::results(*catalogue, sessions, view->query()))
                << "the ranking shown is the query's";
        }

        // Return acts on the highlighted entry of the ranking already made.
        const PaletteItem chosen = view->shown().at(view->selection());
        const int passes = view->work().scoringPasses;
        QTest::keyClick(view->field(), Qt::Key_Return);
        EXPECT_EQ(view->work().scoringPasses, passes);
        ASSERT_TRUE(chosen.kind.isSite());
        EXPECT_EQ(calls, (QStringList{"close", "open " + chosen.title}));

        // The view goes before the session and the catalogue it draws on, and closing the session
        // lets the next size start with none open.
        view.reset();
        sessions.close(session->id());
    }
}

// A new font scale lays the same rows out at their new height without ranking them again.
TEST_F(CommandPaletteTest, ANewScaleLaysTheRowsOutAgainWithoutRanking)
{
    // The scale is shared by the whole process, so it is put back however the test ends. Being
    // declared before the view, this object is destroyed after it, and the reset no longer reaches
    // a live palette.
    struct ScaleBack {
        ~ScaleBack() { Typography::shared().setScale(1.0); }
    } scaleBack;
    for (int i = 0; i < 30; ++i) {
        add(QStringLiteral("server-%1").arg(i));
    }
    auto view = palette();
    view->show();
    QApplication::processEvents();
    // The index is used again after the scale changes, which works only as long as the model keeps
    // its rows.
    const QModelIndex second = view->list()->model()->index(1, 0);
    const int smallRow = view->list()->sizeHintForRow(0);
    // Without spacing or scrolling, the second row starts exactly where the first ends, so its top
    // equals one row height.
    EXPECT_EQ(view->list()->visualRect(second).top(), smallRow);

    Typography::shared().setScale(1.5);
    QApplication::processEvents();
    const int largeRow = view->list()->sizeHintForRow(0);
    // Unless the height really grew, the next check would also pass on the old layout.
    EXPECT_GT(largeRow, smallRow);
    EXPECT_EQ(view->list()->visualRect(second).top(), largeRow) << "the rows take their new height";
    EXPECT_EQ(view->work().scoringPasses, 1) << "the ranking stays";
}

} // namespace
