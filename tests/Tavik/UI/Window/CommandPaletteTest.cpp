#include "Tavik/UI/Window/CommandPalette.h"

#include "Tavik/Core/MemoryPasswordVault.h"
#include "Tavik/Core/SiteFolder.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Files/FileTreeModel.h"
#include "Tavik/Sessions/SessionManager.h"

#include "Tavik/Sessions/SessionTestSupport.h"
#include "UI/ToolTipText.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTest>

using namespace tavik;

namespace {

class CommandPaletteTest : public test::SessionFixture {
protected:
    SiteStore store{std::make_shared<MemoryPasswordVault>(), QString::fromStdString(home.file("sites.json"))};
    SessionManager sessions{environment()};
    QStringList calls;

    Site add(const QString& name, const QString& host = QString(), std::optional<QUuid> parent = std::nullopt)
    {
        Site site = test::serverSite(name, host);
        site.parentID = parent;
        store.add(site);
        return site;
    }

    std::unique_ptr<CommandPalette> palette()
    {
        CommandPalette::Actions actions;
        actions.open = [this](const Site& site) { calls << "open " + site.name; };
        actions.jumpToRemotePath = [this](const QString& path) { calls << "jump " + path; };
        actions.close = [this] { calls << "close"; };
        return std::make_unique<CommandPalette>(store, sessions, actions);
    }

    QList<PaletteItem> results(const QString& query = QString()) const
    {
        return CommandPalette::results(store, sessions, query);
    }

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
    EXPECT_EQ(items[0].id.size(), 5 + 36);
    EXPECT_EQ(items[0].id.mid(5), items[0].id.mid(5).toUpper()) << "UUIDs are written upper-case";
    EXPECT_EQ(items[1].symbol, QStringLiteral("server.rack"));
    EXPECT_EQ(items[1].score, 0);
}

TEST_F(CommandPaletteTest, ScoresNameAndHostAndKeepsCatalogueOrderOnTies)
{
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
    EXPECT_EQ(listed.size(), 2);
}

TEST_F(CommandPaletteTest, RemoteRootsOfTheActiveSessionOnly)
{
    const Site web = add("web");
    const auto session = sessions.open(web, {}, false, false);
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
    ASSERT_EQ(etc.size(), 1);
    EXPECT_EQ(etc.front().title, QStringLiteral("nginx"));

    sessions.setActiveID(std::nullopt);
    EXPECT_EQ(titles(), QStringList{"web"});
}

TEST_F(CommandPaletteTest, KeysMoveTheSelectionAndRunActs)
{
    add("alpha");
    add("beta");
    add("gamma");
    auto view = palette();
    QLineEdit* field = view->field();
    EXPECT_EQ(view->list()->count(), 3);

    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(view->selection(), 0) << "up on the first row stays";
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(field, Qt::Key_Down);
    }
    EXPECT_EQ(view->selection(), 2) << "down on the last row stays";
    EXPECT_EQ(view->list()->currentRow(), 2);
    QTest::keyClicks(field, "a");
    EXPECT_EQ(view->selection(), 0) << "typing resets the highlight";
    EXPECT_TRUE(calls.isEmpty());

    QTest::keyClick(field, Qt::Key_Down); // all three hold an "a", ranked by where
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(calls, (QStringList{"close", "open " + titles("a")[1]}));
}

// A row's help shows the host or path as it stands, markup and all.
TEST_F(CommandPaletteTest, RowHelpIsPlainText)
{
    add("alpha", "<b>db</b> & <i>x</i>");
    auto view = palette();
    ASSERT_EQ(view->list()->count(), 1);
    EXPECT_EQ(test::shownToolTip(view->list()->item(0)->toolTip()), QStringLiteral("<b>db</b> & <i>x</i>"));
}

TEST_F(CommandPaletteTest, NothingToListShowsAMessageAndReturnDoesNothing)
{
    auto empty = palette();
    EXPECT_EQ(empty->emptyMessage(), QStringLiteral("사이트·세션·핀 경로를 찾는다"));
    add("alpha");
    EXPECT_EQ(empty->list()->count(), 1) << "the list follows the catalogue";
    EXPECT_TRUE(empty->emptyMessage().isEmpty());

    auto view = palette();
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
    view->setQuery("data");
    ASSERT_EQ(view->list()->count(), 1);
    view->choose(0);
    EXPECT_EQ(calls, (QStringList{"close", "jump /srv/data"}));
}

} // namespace
