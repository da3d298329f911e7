// The catalogue sidebar and its rows: the tree, the filter, tags, drag and drop, menus, count.
#include "SiteViewsFixture.h"
#include "UI/CheckedModel.h"
#include "UI/ToolTipText.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Core/Memos/MemoStore.h"
#include "Tavik/Transport/TransportError.h"
#include "Tavik/UI/Sites/FolderRow.h"
#include "Tavik/UI/Sites/SelectedSiteCard.h"
#include "Tavik/UI/Sites/SidebarDelegate.h"
#include "Tavik/UI/Sites/SidebarListView.h"
#include "Tavik/UI/Sites/SidebarModel.h"
#include "Tavik/UI/Sites/SiteRow.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Sites/SitesSidebar.h"

#include <QDropEvent>
#include <QFile>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <type_traits>

using namespace tavik;
using namespace tavik::test;

namespace {

// The sidebar is built on first use, which lets a test choose when the list sees its data. Nodes
// added before the first sidebar() call are part of the initial fill, while nodes added after it
// have to arrive as changes. The helpers flush first, because the model catches up with the
// catalogue through posted work, and a row number or rectangle taken too early would belong to the
// old tree.
class SitesSidebarTest : public SiteViewsFixture {
protected:
    // Later calls return the same object until m_sidebar is reset, so a test that replaces the
    // state must reset it first to get a sidebar on the new one.
    SitesSidebar& sidebar()
    {
        if (!m_sidebar) {
            m_sidebar = std::make_unique<SitesSidebar>(*state);
            // The fixed size matters to tests that work with points: it decides which names are
            // cut, how many rows fit and whether the list has to scroll.
            m_sidebar->resize(260, 600);
            m_sidebar->show();
        }
        return *m_sidebar;
    }
    void TearDown() override
    {
        // The sidebar was built on *state, so it has to go before the base fixture tears down what
        // it set up.
        m_sidebar.reset();
        SiteViewsFixture::TearDown();
    }

    SidebarModel& model() { return *sidebar().model(); }
    SidebarListView& list() { return *sidebar().list(); }
    QWidget* viewport() { return list().viewport(); }

    // Row identities as "name@depth", in display order.
    QStringList rowNames()
    {
        // Work still queued from a store change is run here, so a test can change the catalogue
        // and compare rows in the next statement. Callers also rely on this flush to bring the
        // chips and the card up to date.
        flush();
        QStringList out;
        // The depth comes from the row's key and the name from the model's default data role. A
        // folder EU inside the top-level folder Prod reads "EU@1", so a wrong nesting shows up
        // even when the order is right.
        for (int row = 0; row < model().rowCount(); ++row) {
            const QString name = model().data(model().index(row)).toString();
            out.append(name + QLatin1Char('@') + QString::number(model().key(row).depth));
        }
        return out;
    }
    // The row of the node as the list shows it now.
    template <typename Row> std::optional<Row> rowFor(const QUuid& id)
    {
        // The flush must come before rowOf, since a pending rebuild can shift the row numbers.
        flush();
        const int row = model().rowOf(id);
        std::optional<Row> found;
        // The model has one accessor for folder rows and one for site rows, with different result
        // types, so the choice is made at compile time. A Row type other than FolderRow is looked
        // up as a site.
        if constexpr (std::is_same_v<Row, FolderRow>)
            found = model().folderRow(row);
        else
            found = model().siteRow(row);
        // A fatal ASSERT needs a function that returns void, so a missing row is recorded here as
        // a non-fatal failure.
        if (!found)
            ADD_FAILURE() << "no row";
        return found;
    }
    // Points on the node's row, in the list's viewport.
    QPoint onName(const QUuid& id)
    {
        // The point is the middle of the name's own rectangle, in viewport coordinates, and so
        // keeps clear of the chevron, which reacts differently to a click. It is valid only until
        // the rows move or scroll, so tests ask again after a change.
        flush();
        return list().nameRect(model().rowOf(id)).center();
    }
    QPoint onChevron(const QUuid& id)
    {
        flush();
        return list().chevronRect(model().rowOf(id)).center();
    }
    QRect itemRect(const QUuid& id)
    {
        // The rectangle is in viewport coordinates and can lie outside the visible part. The drag
        // scrolling test uses this to tell that a folder starts below the visible rows.
        flush();
        return list().visualRect(model().index(model().rowOf(id)));
    }
    // The list as it is painted now.
    QImage picture()
    {
        // Tests look up pixels in this image with widget coordinates, which matches as long as the
        // device pixel ratio is 1.
        flush();
        return viewport()->grab().toImage();
    }
    // The items of a plain-text drag carrying the text, as a drop hands them over.
    static QStringList dragItems(const QString& text)
    {
        // The text goes through SidebarRow::items, so the drop tests also cover how a payload is
        // split into items instead of handing over a ready-made list.
        QMimeData mime;
        mime.setText(text);
        return SidebarRow::items(mime);
    }

    // Null until sidebar() is first called, and null again after a reset.
    std::unique_ptr<SitesSidebar> m_sidebar;
};

TEST_F(SitesSidebarTest, EmptyCatalogueShowsOnlyTheDropZoneAndCountZero)
{
    // This call also builds the sidebar, on a catalogue that has no nodes.
    EXPECT_TRUE(rowNames().isEmpty());
    EXPECT_TRUE(sidebar().tagChips().isEmpty());
    EXPECT_FALSE(sidebar().card());
    EXPECT_EQ(sidebar().countLabel()->text(), QStringLiteral("0개"));
    EXPECT_EQ(sidebar().searchField()->placeholderText(), QStringLiteral("검색"));
    EXPECT_EQ(sidebar().addButton()->toolTip(), QStringLiteral("서버나 폴더를 추가한다"));
}

TEST_F(SitesSidebarTest, TreeShowsNestedFoldersFirstAndHidesCollapsedOnes)
{
    const SiteFolder prod = addFolder(QStringLiteral("Prod"));
    const SiteFolder eu = addFolder(QStringLiteral("EU"), prod.id);
    addFolder(QStringLiteral("Closed"), std::nullopt, {}, false);
    // The store keeps nodes in the order they were added, so the last folder is Closed, although
    // the sidebar sorts it before Prod.
    const SiteFolder closed = store->folders().last();
    addServer(QStringLiteral("web"), QStringLiteral("w"), eu.id);
    addServer(QStringLiteral("db"), QStringLiteral("d"), prod.id);
    addServer(QStringLiteral("hidden"), QStringLiteral("h"), closed.id);
    addServer(QStringLiteral("top"), QStringLiteral("t"));

    // On each level folders come before sites, and by name rather than by age: Closed stands
    // before Prod although it was added later, and inside Prod the folder EU with its site web
    // comes before the site db. The site in the collapsed folder has no row.
    EXPECT_EQ(rowNames(),
              (QStringList{QStringLiteral("Closed@0"), QStringLiteral("Prod@0"), QStringLiteral("EU@1"),
                           QStringLiteral("web@2"), QStringLiteral("db@1"), QStringLiteral("top@0")}));
    // The four are web, db, hidden and top. A site inside a collapsed folder counts, and folders
    // do not.
    EXPECT_EQ(sidebar().countLabel()->text(), QStringLiteral("4개"));
    EXPECT_TRUE(rowFor<FolderRow>(prod.id)->showsOpenFolder());
    EXPECT_FALSE(rowFor<FolderRow>(closed.id)->showsOpenFolder());
    EXPECT_EQ(rowFor<FolderRow>(closed.id)->chevronSymbol(), QStringLiteral("chevron.right"));

    // A double click flips the stored expanded flag; the tree follows. The platform sends a press
    // before the double click.
    const QPoint name = onName(closed.id);
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, name);
    QTest::mouseDClick(viewport(), Qt::LeftButton, Qt::NoModifier, name);
    // The first click selected the folder, and the double click then expanded it without losing
    // that selection.
    EXPECT_EQ(state->selectedFolderID(), closed.id);
    EXPECT_TRUE(store->folder(closed.id)->isExpanded);
    EXPECT_TRUE(rowNames().contains(QStringLiteral("hidden@1")));

    // The chevron toggles and leaves the selection alone.
    state->setSelectedFolderID(std::nullopt);
    // The double click above left the folder open, so the chevron points down, and the next click
    // has to collapse it.
    EXPECT_EQ(rowFor<FolderRow>(closed.id)->chevronSymbol(), QStringLiteral("chevron.down"));
    // The selection was cleared just before, so if a click on the chevron selected the folder as
    // well, the check below would see it.
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, onChevron(closed.id));
    EXPECT_FALSE(store->folder(closed.id)->isExpanded);
    EXPECT_FALSE(state->selectedFolderID().has_value());
    EXPECT_FALSE(rowNames().contains(QStringLiteral("hidden@1")));
    // The flag is stored with the catalogue.
    SiteStore reloaded(vault, store->fileURL());
    // The second store reads the same file afresh, so this passes only if the collapse was written
    // to disk and not just kept in memory.
    EXPECT_FALSE(reloaded.folder(closed.id)->isExpanded);
}

TEST_F(SitesSidebarTest, SearchAndTagFilterSitesButNeverFolders)
{
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    const SiteFolder shut = addFolder(QStringLiteral("Shut"), std::nullopt, {}, false);
    Site web = addServer(QStringLiteral("Web-1"), QStringLiteral("web.example"), lab.id);
    web.tags = {QStringLiteral("prod"), QStringLiteral("nginx")};
    // addServer returns a copy, so tags set on it reach the catalogue only through update.
    store->update(web);
    Site cache = addServer(QStringLiteral("cache"), QStringLiteral("10.0.0.5"));
    cache.tags = {QStringLiteral("Prod")};
    store->update(cache);
    addServer(QStringLiteral("web-shut"), QStringLiteral("x"), shut.id);
    addServer(QStringLiteral("my box"), QStringLiteral("box"));

    // An empty query means no text filter, and a tag of nullopt means no tag filter. The rows are
    // the full expected list, folders included.
    struct Case {
        QString query;
        std::optional<QString> tag;
        QStringList rows;
    };
    // "WEB" finds Web-1, so case does not matter to the search, and "10.0" finds cache by its
    // host. "nginx" finds no site, because the text search leaves tags out. A single space is not
    // trimmed and matches "my box". The tag filter does respect case: "prod" leaves out cache,
    // whose tag is "Prod". The site web-shut matches "WEB" but stays hidden in its collapsed
    // folder.
    const Case cases[] = {
        {QString(),
         std::nullopt,
         {QStringLiteral("Lab@0"), QStringLiteral("Web-1@1"), QStringLiteral("Shut@0"),
          QStringLiteral("cache@0"), QStringLiteral("my box@0")}},
        {QStringLiteral("WEB"),
         std::nullopt,
         {QStringLiteral("Lab@0"), QStringLiteral("Web-1@1"), QStringLiteral("Shut@0")}},
        {QStringLiteral("10.0"),
         std::nullopt,
         {QStringLiteral("Lab@0"), QStringLiteral("Shut@0"), QStringLiteral("cache@0")}},
        {QStringLiteral("nginx"), std::nullopt, {QStringLiteral("Lab@0"), QStringLiteral("Shut@0")}},
        {QStringLiteral(" "),
         std::nullopt,
         {QStringLiteral("Lab@0"), QStringLiteral("Shut@0"), QStringLiteral("my box@0")}},
        {QString(),
         QStringLiteral("prod"),
         {QStringLiteral("Lab@0"), QStringLiteral("Web-1@1"), QStringLiteral("Shut@0")}},
        {QStringLiteral("cache"),
         QStringLiteral("prod"),
         {QStringLiteral("Lab@0"), QStringLiteral("Shut@0")}},
        {QStringLiteral("zzz"), std::nullopt, {QStringLiteral("Lab@0"), QStringLiteral("Shut@0")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        // The cases share one sidebar and typed keys add to the text already there, so the field
        // is emptied first. With an empty query this clear is the whole action.
        sidebar().searchField()->clear();
        QTest::keyClicks(sidebar().searchField(), c.query);
        // toggleTag on the selected tag clears it, so it must not be called when the tag is
        // already right. Two cases in a row use "prod", and a second toggle would switch the
        // filter off. The last case wants no tag and gets there by toggling "prod" once more.
        if (sidebar().selectedTag() != c.tag) {
            if (sidebar().selectedTag())
                sidebar().toggleTag(*sidebar().selectedTag());
            if (c.tag)
                sidebar().toggleTag(*c.tag);
        }
        EXPECT_EQ(rowNames(), c.rows);
        // The count ignores the filter.
        EXPECT_EQ(sidebar().countLabel()->text(), QStringLiteral("4개"));
    }
}

TEST_F(SitesSidebarTest, SearchFindsNamesInEitherUnicodeComposition)
{
    // Form D splits a Hangul syllable into its jamo and an accented letter into base letter and
    // combining mark. The same visible text then has different code units, and a plain comparison
    // with the composed form fails.
    const auto nfd = [](const QString& text) { return text.normalized(QString::NormalizationForm_D); };
    // Names and hosts as some imports store them: Hangul and accents decomposed.
    addServer(nfd(QStringLiteral("한국 서버")), QStringLiteral("kr"));
    addServer(QStringLiteral("Café"), nfd(QStringLiteral("café.example")));
    addServer(QStringLiteral("서울"), QStringLiteral("seoul"));
    // The sidebar is built before the first query, so the queries below act on a list that is
    // already filled.
    sidebar();
    struct Case {
        QString query;
        QStringList rows;
    };
    // Query and stored text are mostly in opposite forms here. The decomposed "é.ex" can match
    // only the host café.example, as the name Café has no dot. The expected rows keep the form
    // that was stored, which shows that composition is evened out for the comparison and not in
    // the displayed name.
    const Case cases[] = {
        {QStringLiteral("한국"), {nfd(QStringLiteral("한국 서버")) + QStringLiteral("@0")}},
        {nfd(QStringLiteral("서울")), {QStringLiteral("서울@0")}},
        {QStringLiteral("CAFÉ"), {QStringLiteral("Café@0")}},
        {nfd(QStringLiteral("é.ex")), {QStringLiteral("Café@0")}},
        {QStringLiteral("한"), {nfd(QStringLiteral("한국 서버")) + QStringLiteral("@0")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        sidebar().setQuery(c.query);
        EXPECT_EQ(rowNames(), c.rows);
    }
    Site site;
    site.name = nfd(QStringLiteral("한국 서버"));
    // The filter is a static function of site, query and tag, so it can be asked about a site that
    // is in no catalogue. The query is composed, the name decomposed, and the match runs across
    // the space between the words.
    EXPECT_TRUE(SidebarModel::includes(site, QStringLiteral("국 서"), std::nullopt));
}

TEST_F(SitesSidebarTest, TagChipsToggleOneTagAtATime)
{
    Site a = addServer(QStringLiteral("a"), QStringLiteral("a"));
    a.tags = {QStringLiteral("web"), QStringLiteral("db")};
    store->update(a);
    Site b = addServer(QStringLiteral("b"), QStringLiteral("b"));
    b.tags = {QStringLiteral("db"), QStringLiteral("r&d")};
    store->update(b);
    // The chips follow the catalogue through deferred work, so they are read after a flush.
    flush();
    QStringList chips;
    for (QToolButton* chip : sidebar().tagChips())
        chips.append(chip->text());
    // The chips are sorted, and db appears once although both sites carry it. Qt reads a single &
    // in a button text as a mnemonic mark, so the tag r&d needs a doubled one to be shown as it
    // is. The raw tag is kept in the chip's "tag" property. The clicks below use this order:
    // position 2 is web and position 0 is db.
    EXPECT_EQ(chips, (QStringList{QStringLiteral("#db"), QStringLiteral("#r&&d"), QStringLiteral("#web")}));
    EXPECT_EQ(sidebar().tagChips().at(1)->property("tag").toString(), QStringLiteral("r&d"));

    sidebar().tagChips().at(2)->click();
    EXPECT_EQ(sidebar().selectedTag(), QStringLiteral("web"));
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("a@0")});
    // Choosing a second tag replaces the first. If the two were combined, only site a, which has
    // both, would be left, but b is listed too.
    sidebar().tagChips().at(0)->click();
    EXPECT_EQ(sidebar().selectedTag(), QStringLiteral("db"));
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("a@0"), QStringLiteral("b@0")}));
    sidebar().tagChips().at(0)->click();
    EXPECT_FALSE(sidebar().selectedTag().has_value());

    // A selected tag that no site carries any more still filters, and its chip stays, checked, as
    // the one way to see and clear it; the other tags' chips go with their last sites.
    sidebar().toggleTag(QStringLiteral("web"));
    a.tags.clear();
    store->update(a);
    b.tags.clear();
    store->update(b);
    // rowNames flushes, so the chip list read in the next lines is already the one for the cleared
    // tags.
    EXPECT_TRUE(rowNames().isEmpty());
    ASSERT_EQ(sidebar().tagChips().size(), 1);
    EXPECT_EQ(sidebar().tagChips().first()->property("tag").toString(), QStringLiteral("web"));
    EXPECT_TRUE(sidebar().tagChips().first()->isChecked());
    sidebar().tagChips().first()->click();
    EXPECT_FALSE(sidebar().selectedTag().has_value());
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("a@0"), QStringLiteral("b@0")}));
    EXPECT_TRUE(sidebar().tagChips().isEmpty());
}

TEST_F(SitesSidebarTest, TheTagBarIsOneChipHighAndTheListTakesTheRest)
{
    Site site = addServer(QStringLiteral("a"), QStringLiteral("a"));
    sidebar();
    flush();
    // No site has a tag yet, so the bar takes no room. The height lost after the update is
    // therefore exactly what the bar takes from the list.
    const int without = list().height();
    site.tags = {QStringLiteral("web")};
    store->update(site);
    flush();
    ASSERT_EQ(sidebar().tagChips().size(), 1);
    // The divider, then the strip: the chip and 6 points above and below.
    EXPECT_EQ(without - list().height(), 1 + sidebar().tagChips().first()->height() + 2 * 6);
}

// The chips follow a font step and a click where they stand, and a change of the tags with the
// selected tag's chip checked: each chip shows its tag in the font of the scale, the selected
// tag's chip alone is checked and filled with the accent, and the bar stays one chip high.
TEST_F(SitesSidebarTest, TagChipsFollowTheFontTheSelectionAndTheTags)
{
    // The font scale is shared by the whole process. Restoring it in a destructor also works when
    // an ASSERT leaves the test early, so that later tests do not run with larger fonts.
    struct ScaleBack {
        ~ScaleBack() { Typography::shared().setScale(1.0); }
    } scaleBack;
    Site a = addServer(QStringLiteral("a"), QStringLiteral("a"));
    a.tags = {QStringLiteral("web"), QStringLiteral("db")};
    store->update(a);
    Site b = addServer(QStringLiteral("b"), QStringLiteral("b"));
    b.tags = {QStringLiteral("ops")};
    store->update(b);
    flush();
    // A chip is looked up by its text at the moment of use, because a change of the tags may
    // replace the buttons, and a pointer kept from an earlier step could then be stale.
    const auto chipOf = [&](const QString& text) -> QToolButton* {
        for (QToolButton* chip : sidebar().tagChips()) {
            if (chip->text() == text)
                return chip;
        }
        return nullptr;
    };
    // The chips as "#tag", with "*" when checked.
    const auto shown = [&] {
        flush();
        QStringList out;
        for (QToolButton* chip : sidebar().tagChips())
            out.append(chip->text() + (chip->isChecked() ? "*" : ""));
        return out;
    };
    // One pixel near the left edge at mid height stands for the chip's fill. The comparison relies
    // on the text not reaching that spot.
    const auto fill = [](QToolButton* chip) {
        return chip->grab().toImage().pixelColor(3, chip->height() / 2);
    };
    // The pointers are kept to tell chips that were changed in place from chips that were made
    // anew.
    const QList<QToolButton*> made = sidebar().tagChips();
    ASSERT_EQ(made.size(), 3);

    // Steps build on each other and change a, b and the selection for the steps after them.
    // sameChips asks for the very same button objects in the same order; false leaves that open
    // and does not require new ones.
    struct Step {
        const char* name;
        std::function<void()> act;
        QStringList chips;
        bool sameChips;
    };
    // When the selected tag goes, a keeps only db, yet the web chip stays because it is selected.
    // When web comes back it replaces db on a, and since b carries just ops and api, the db chip
    // disappears. The last click clears the selection, and web stays because a carries it again.
    const Step steps[] = {
        {"a font step", [] { Typography::shared().setScale(1.35); }, {"#db", "#ops", "#web"}, true},
        {"a click", [&] { chipOf("#ops")->click(); }, {"#db", "#ops*", "#web"}, true},
        {"a click on another chip", [&] { chipOf("#web")->click(); }, {"#db", "#ops", "#web*"}, true},
        {"a font step back", [] { Typography::shared().setScale(1.0); }, {"#db", "#ops", "#web*"}, true},
        {"a new tag",
         [&] {
             b.tags.append(QStringLiteral("api"));
             store->update(b);
         },
         {"#api", "#db", "#ops", "#web*"},
         false},
        // No site carries it, and its chip stays, checked, as the way to clear it.
        {"the selected tag gone",
         [&] {
             a.tags = {QStringLiteral("db")};
             store->update(a);
         },
         {"#api", "#db", "#ops", "#web*"},
         false},
        {"the selected tag back",
         [&] {
             a.tags = {QStringLiteral("web")};
             store->update(a);
         },
         {"#api", "#ops", "#web*"},
         false},
        {"a click on the selected chip", [&] { chipOf("#web")->click(); }, {"#api", "#ops", "#web"}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(shown(), step.chips);
        if (step.sameChips) {
            EXPECT_EQ(sidebar().tagChips(), made) << "the chips are changed where they stand";
        }
        // The expected font is asked for after the step has run, so it already reflects the new
        // scale.
        const QFont font = SiteViewStyle::font(11);
        for (QToolButton* chip : sidebar().tagChips())
            EXPECT_DOUBLE_EQ(chip->font().pointSizeF(), font.pointSizeF()) << chip->text().toStdString();
        QToolButton* first = sidebar().tagChips().first();
        // A scroll area puts its content widget inside a viewport, so three parents up from the
        // chip are content widget, viewport and scroll area. Another container around the chips
        // would break this climb, and the check below it would say so.
        auto* bar = qobject_cast<QScrollArea*>(first->parentWidget()->parentWidget()->parentWidget());
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->height(), first->sizeHint().height() + 2 * 6) << "one chip high";
        // The checked chip is filled with the accent, the others alike with the plain fill.
        QList<QColor> fills;
        for (QToolButton* chip : sidebar().tagChips()) {
            if (!chip->isChecked())
                fills.append(fill(chip));
        }
        // There are at least three chips in each step and at most one is checked, so fills has an
        // entry to compare with.
        for (const QColor& plain : fills)
            EXPECT_EQ(plain, fills.first());
        for (QToolButton* chip : sidebar().tagChips()) {
            if (chip->isChecked()) {
                EXPECT_NE(fill(chip), fills.first()) << "the selected chip's fill";
            }
        }
    }
    EXPECT_FALSE(sidebar().selectedTag().has_value());
}

TEST_F(SitesSidebarTest, DropsMoveNodesWhereTheCatalogueAllows)
{
    const SiteFolder prod = addFolder(QStringLiteral("Prod"));
    const SiteFolder eu = addFolder(QStringLiteral("EU"), prod.id);
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"));
    const Site twin = addServer(QStringLiteral("web"), QStringLiteral("w2"), eu.id);
    const Site db = addServer(QStringLiteral("db"), QStringLiteral("d"));
    sidebar();

    // The drop is a function that looks its row up when the case runs, because earlier cases move
    // nodes and may change the rows.
    struct Case {
        const char* what;
        std::function<bool(const QStringList&)> drop;
        QString payload;
        bool accepted;
        QString banner;
    };
    // The cases run in order on one catalogue. A payload that names no node, and a folder dropped
    // on itself, are refused without a banner, while a cycle or a name clash explains itself. In
    // the two-item case db moves into EU and web is ignored; had web been tried, it would have
    // clashed with its twin there. db then returns to the top, and dropping it there again still
    // counts as accepted.
    const Case cases[] = {
        {"not a UUID", [&](const QStringList& items) { return rowFor<FolderRow>(prod.id)->drop(items); },
         QStringLiteral("hello"), false, QString()},
        {"empty", [&](const QStringList& items) { return rowFor<FolderRow>(prod.id)->drop(items); },
         QString(), false, QString()},
        {"unknown node", [&](const QStringList& items) { return rowFor<FolderRow>(prod.id)->drop(items); },
         SidebarRow::payload(QUuid::createUuid()), false, QString()},
        {"folder onto itself",
         [&](const QStringList& items) { return rowFor<FolderRow>(prod.id)->drop(items); },
         SidebarRow::payload(prod.id), false, QString()},
        {"folder into its child",
         [&](const QStringList& items) { return rowFor<FolderRow>(eu.id)->drop(items); },
         SidebarRow::payload(prod.id), false, QStringLiteral("폴더를 자기 안으로 옮길 수 없다")},
        {"name clash", [&](const QStringList& items) { return rowFor<FolderRow>(eu.id)->drop(items); },
         SidebarRow::payload(web.id), false, QStringLiteral("옮길 곳에 web 서버가 이미 있다")},
        {"site into folder, first item only",
         [&](const QStringList& items) { return rowFor<FolderRow>(eu.id)->drop(items); },
         SidebarRow::payload(db.id) + QLatin1Char('\n') + SidebarRow::payload(web.id), true, QString()},
        {"back to the top", [&](const QStringList& items) { return sidebar().dropOnRoot(items); },
         SidebarRow::payload(db.id), true, QString()},
        {"already at the top", [&](const QStringList& items) { return sidebar().dropOnRoot(items); },
         SidebarRow::payload(db.id), true, QString()},
        {"top-level clash", [&](const QStringList& items) { return sidebar().dropOnRoot(items); },
         SidebarRow::payload(twin.id), false, QStringLiteral("옮길 곳에 web 서버가 이미 있다")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the banner keeps a message of an earlier case from passing as this one's.
        state->showBanner(QString());
        // No case may alter the folders, not even those that try to move one, so the whole list is
        // compared before and after.
        const auto foldersBefore = store->folders();
        EXPECT_EQ(c.drop(dragItems(c.payload)), c.accepted);
        EXPECT_EQ(banner(), c.banner);
        EXPECT_EQ(store->folders(), foldersBefore);
    }
    // db went into EU and came back, while both refused web sites are still where they began.
    EXPECT_FALSE(store->site(db.id)->parentID.has_value());
    EXPECT_EQ(store->site(web.id)->parentID, std::nullopt);
    EXPECT_EQ(store->site(twin.id)->parentID, eu.id);
}

TEST_F(SitesSidebarTest, ADragNearAnEdgeScrollsTheList)
{
    // The name sorts first, so its 40 sites push "Z last" far below the visible rows. That one is
    // collapsed, so a site dropped on it disappears from the list.
    const SiteFolder many = addFolder(QStringLiteral("A many"));
    for (int i = 0; i < 40; ++i)
        addServer(QStringLiteral("site %1").arg(i), QStringLiteral("h"), many.id);
    const SiteFolder last = addFolder(QStringLiteral("Z last"), std::nullopt, {}, false);
    const Site moved = addServer(QStringLiteral("moved"), QStringLiteral("m"));
    sidebar();
    // A short interval keeps the waits below brief. With 5 milliseconds per step, 150 milliseconds
    // leave room for about 30 scroll steps, enough to notice scrolling that should have stopped.
    list().setDragScrollInterval(std::chrono::milliseconds(5));
    flush();
    QScrollBar* bar = list().verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    // Without this the test could pass with no scrolling at all.
    ASSERT_GT(itemRect(last.id).top(), viewport()->height()) << "the folder starts off screen";

    QMimeData mime;
    // The drag events keep a pointer to this object, so it has to outlive all of them.
    mime.setText(SidebarRow::payload(moved.id));
    const auto dragTo = [&](const QPoint& point) {
        QDragMoveEvent move(point, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &move);
    };
    // No real drag runs here. The events are sent to the viewport by hand, in the order a drag
    // delivers them, with the enter event first.
    QDragEnterEvent enter(QPoint(40, 40), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &enter);

    // Held at the bottom edge, the list scrolls until the folder comes on screen and on to the end.
    dragTo(QPoint(40, viewport()->height() - 2));
    // A single move event was sent, so reaching the end shows that the list goes on scrolling by
    // itself while the pointer rests at the edge.
    ASSERT_TRUE(processEventsUntil([&] { return bar->value() == bar->maximum(); }));
    // The rectangle is asked for after the scrolling, since the earlier one was relative to the
    // old position.
    const QRect target = itemRect(last.id);
    ASSERT_GE(target.top(), 0);
    ASSERT_LE(target.bottom(), viewport()->height());

    // Away from the edges it stays; at the top edge it goes back.
    dragTo(target.center());
    const int held = bar->value();
    // The condition is never met, so this simply runs the event loop for the full time and gives a
    // scroll timer the chance to fire.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(bar->value(), held);
    EXPECT_EQ(list().targetedFolder(), last.id);
    dragTo(QPoint(40, 1));
    ASSERT_TRUE(processEventsUntil([&] { return bar->value() < held; }));
    // Moving off the edge stops the scrolling before the drop point is taken. The list has moved
    // since the last lookup, so the old centre no longer lies on the folder.
    dragTo(itemRect(last.id).center());
    const QPoint drop = itemRect(last.id).center();
    QDropEvent dropped(drop, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &dropped);
    EXPECT_TRUE(dropped.isAccepted());
    EXPECT_EQ(store->site(moved.id)->parentID, last.id);
    // A drop ends the scrolling (the list first settles to its row fewer).
    flush();
    // The position is read after the flush because the dropped site leaves the visible rows, which
    // shortens the scroll range and may move the bar without any drag scrolling.
    const int after = bar->value();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(150));
    EXPECT_EQ(bar->value(), after);
}

TEST_F(SitesSidebarTest, DragHoverHighlightsTheFolderRow)
{
    const SiteFolder prod = addFolder(QStringLiteral("Prod"));
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"));
    rowFor<FolderRow>(prod.id)->click();
    EXPECT_TRUE(rowFor<FolderRow>(prod.id)->isSelected());
    // The first argument stands for a drag over the row and the second for the selection. When
    // both hold, the drag's stronger tint wins and the two are not added up.
    EXPECT_EQ(SidebarDelegate::highlightOpacity(true, true), 0.25);
    EXPECT_EQ(SidebarDelegate::highlightOpacity(false, true), 0.22);
    EXPECT_EQ(SidebarDelegate::highlightOpacity(false, false), 0);
    // The highlight as painted, in the leading inset where nothing else is drawn, over the
    // background that an unselected row shows there.
    const QRect row = itemRect(prod.id);
    const QPoint inset(row.left() + 2, row.center().y());
    // The sample is taken from the unselected web row at the same distance from the left, so it
    // shows what lies under the tint.
    const QColor background = picture().pixelColor(inset.x(), itemRect(web.id).center().y());
    const QColor accent = SiteViewStyle::color(SiteViewStyle::Tone::accent);
    const auto expectTint = [&](double opacity) {
        const QColor shown = picture().pixelColor(inset);
        // This is plain alpha blending per channel: an accent value of 0 over a background of 255
        // at 0.22 gives 198.9. The tolerance of 2 absorbs rounding but has to stay small, as 0.22
        // and 0.25 differ by less than 8 levels even at full contrast.
        const auto blend = [&](int under, int over) { return under + (over - under) * opacity; };
        EXPECT_NEAR(shown.red(), blend(background.red(), accent.red()), 2);
        EXPECT_NEAR(shown.green(), blend(background.green(), accent.green()), 2);
        EXPECT_NEAR(shown.blue(), blend(background.blue(), accent.blue()), 2);
    };
    expectTint(0.22);

    QMimeData mime;
    // The text is no node's identifier, and the folder is highlighted all the same. Hovering does
    // not look at the payload; that is decided at the drop.
    mime.setText(QStringLiteral("x"));
    QDragEnterEvent enter(onName(prod.id), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &enter);
    EXPECT_EQ(list().targetedFolder(), prod.id);
    expectTint(0.25);
    // A site row takes no drop and shows no drop highlight.
    QDragMoveEvent overSite(onName(web.id), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &overSite);
    // A refused move over a site also clears the folder targeted before, and it does not fall back
    // to the top level.
    EXPECT_FALSE(overSite.isAccepted());
    EXPECT_FALSE(list().targetedFolder().has_value());
    EXPECT_FALSE(sidebar().isRootTargeted());
    // Below the rows lies the top-level zone.
    QDragMoveEvent overZone(list().rootZoneRect().center(), Qt::MoveAction, &mime, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(viewport(), &overZone);
    EXPECT_TRUE(overZone.isAccepted());
    EXPECT_TRUE(sidebar().isRootTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(viewport(), &leave);
    EXPECT_FALSE(list().targetedFolder().has_value());
    EXPECT_FALSE(sidebar().isRootTargeted());
    // The folder is still selected, so the row goes back to the selection's tint and not to the
    // bare background.
    expectTint(0.22);
}

TEST_F(SitesSidebarTest, RowInsetsAndIconsFollowTheScale)
{
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    // Icon and risk are set on the folder, not on the console inside it, so the checks further
    // down show which of the two the console takes over.
    InheritableSettings boardIcon;
    boardIcon.icon = SiteIcon::board;
    boardIcon.risk = RiskLevel::production;
    const SiteFolder boards = addFolder(QStringLiteral("Boards"), lab.id, boardIcon);
    const Site console = addConsole(QStringLiteral("uart"), boards.id);
    const Site top = addServer(QStringLiteral("top"), QStringLiteral("t"));

    // A level adds 12 at normal scale. The folder at depth 1 starts at 4 + 12 = 16, and the
    // console, two levels down, at 19 + 2 * 12 = 43.
    EXPECT_EQ(rowFor<FolderRow>(lab.id)->leadingInset(), 4);
    EXPECT_EQ(rowFor<FolderRow>(boards.id)->leadingInset(), 16);
    EXPECT_EQ(rowFor<SiteRow>(top.id)->leadingInset(), 19);
    EXPECT_EQ(rowFor<SiteRow>(console.id)->leadingInset(), 19 + 24);
    // As painted: the chevron of a folder and the icon of a site start there.
    EXPECT_EQ(list().chevronRect(model().rowOf(lab.id)).left() - itemRect(lab.id).left(), 4);
    EXPECT_EQ(list().chevronRect(model().rowOf(boards.id)).left() - itemRect(boards.id).left(), 16);
    // The icon's position is measured from the row's own left edge, in the layout the delegate
    // computes for the row.
    const auto iconLeft = [&](const QUuid& id) {
        return list().sidebarDelegate().layout(model(), model().rowOf(id), itemRect(id)).icon.left() -
               itemRect(id).left();
    };
    EXPECT_EQ(iconLeft(top.id), 19);
    EXPECT_EQ(iconLeft(console.id), 19 + 24);
    // The metrics are a function of the scale passed in, so the shared font scale stays as it is.
    // The indent is rounded to a whole number: 12 * 1.7 = 20.4 becomes 20.
    const auto large = SidebarRow::metrics(1.7);
    EXPECT_EQ(large.textSize, 22);
    EXPECT_EQ(large.smallSize, 15.5);
    EXPECT_EQ(large.indentStep, 20);
    EXPECT_EQ(large.chevronColumn, 18);
    EXPECT_EQ(large.iconColumn, 29);

    // A console shows the cable unless it sets an icon of its own; production shows "운영".
    EXPECT_EQ(rowFor<SiteRow>(console.id)->iconSymbol(), QStringLiteral("cable.connector"));
    EXPECT_EQ(rowFor<SiteRow>(console.id)->riskTitle(), QStringLiteral("운영"));
    // An icon in the site's own settings wins over the cable, whereas the folder's board icon
    // above did not.
    Site own = *store->site(console.id);
    own.settings.icon = SiteIcon::network;
    store->update(own);
    EXPECT_EQ(rowFor<SiteRow>(console.id)->iconSymbol(), QStringLiteral("network"));
}

TEST_F(SitesSidebarTest, FolderMenuReachesTheApplicationState)
{
    const SiteFolder prod = addFolder(QStringLiteral("Prod"));
    const SiteFolder eu = addFolder(QStringLiteral("EU"), prod.id);
    addServer(QStringLiteral("web"), QStringLiteral("w"), eu.id);

    auto topMenu = rowFor<FolderRow>(prod.id)->makeContextMenu();
    EXPECT_EQ(actionTexts(*topMenu),
              (QStringList{QStringLiteral("이 폴더의 서버 전부 접속"), QStringLiteral("—"),
                           QStringLiteral("서버 추가"), QStringLiteral("직렬 콘솔 추가"),
                           QStringLiteral("폴더 추가"), QStringLiteral("—"), QStringLiteral("설정…"),
                           QStringLiteral("이 폴더 삭제")}));
    // Only a nested folder offers the move to the top level; the list for Prod, which is already
    // there, lacks that entry.
    auto menu = rowFor<FolderRow>(eu.id)->makeContextMenu();
    EXPECT_TRUE(actionTexts(*menu).contains(QStringLiteral("최상위로 꺼내기")));

    // Triggering an entry runs its handler directly, so no menu has to be opened on screen.
    action(*menu, QStringLiteral("설정…"))->trigger();
    EXPECT_EQ(state->inspectorTarget(), SiteInspectorTarget::folder(eu.id));

    // EU still contains web, so the deletion is refused with a banner and the folder stays.
    action(*menu, QStringLiteral("이 폴더 삭제"))->trigger();
    EXPECT_EQ(banner(), QStringLiteral("빈 폴더만 삭제할 수 있습니다."));
    EXPECT_TRUE(store->folder(eu.id).has_value());

    action(*menu, QStringLiteral("이 폴더의 서버 전부 접속"))->trigger();
    EXPECT_EQ(state->sessions().sessions().size(), 1);
    EXPECT_EQ(banner(), QStringLiteral("EU · 서버 1개"));

    // The new server goes into the folder whose menu was used. The store appends it, so it is the
    // last site, and the state remembers it as a creation still in draft.
    action(*menu, QStringLiteral("서버 추가"))->trigger();
    EXPECT_EQ(store->sites().last().parentID, eu.id);
    EXPECT_EQ(state->draftCreation(), SiteInspectorTarget::site(store->sites().last().id));

    // The menu was made before the server was added, and its entry still acts on EU.
    action(*menu, QStringLiteral("최상위로 꺼내기"))->trigger();
    EXPECT_FALSE(store->folder(eu.id)->parentID.has_value());
}

TEST_F(SitesSidebarTest, SiteMenusByKind)
{
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), lab.id);
    const Site uart = addConsole(QStringLiteral("uart"), lab.id);
    const Site top = addServer(QStringLiteral("top"), QStringLiteral("t"));

    // A server offers an additional session and the key registration, which a console's menu
    // lacks, and the wording of the last two entries follows the kind of site.
    auto serverMenu = rowFor<SiteRow>(web.id)->makeContextMenu();
    EXPECT_EQ(
        actionTexts(*serverMenu),
        (QStringList{QStringLiteral("접속"), QStringLiteral("추가 세션으로 접속"), QStringLiteral("—"),
                     QStringLiteral("이 서버에 공개키 등록…"), QStringLiteral("설정…"), QStringLiteral("—"),
                     QStringLiteral("이 서버를 최상위로 꺼내기"), QStringLiteral("이 서버 삭제")}));
    auto consoleMenu = rowFor<SiteRow>(uart.id)->makeContextMenu();
    EXPECT_EQ(actionTexts(*consoleMenu),
              (QStringList{QStringLiteral("접속"), QStringLiteral("—"), QStringLiteral("설정…"),
                           QStringLiteral("—"), QStringLiteral("이 직렬 콘솔을 최상위로 꺼내기"),
                           QStringLiteral("이 직렬 콘솔 삭제")}));
    auto topMenu = rowFor<SiteRow>(top.id)->makeContextMenu();
    EXPECT_FALSE(actionTexts(*topMenu).contains(QStringLiteral("이 서버를 최상위로 꺼내기")));

    action(*serverMenu, QStringLiteral("이 서버에 공개키 등록…"))->trigger();
    EXPECT_EQ(state->keyInstallSiteID(), web.id);
    // Connecting twice leaves one session, because the second request finds the site open already.
    // Only the entry for an additional session brings the number to two.
    action(*serverMenu, QStringLiteral("접속"))->trigger();
    action(*serverMenu, QStringLiteral("접속"))->trigger();
    EXPECT_EQ(state->sessions().sessions().size(), 1);
    action(*serverMenu, QStringLiteral("추가 세션으로 접속"))->trigger();
    EXPECT_EQ(state->sessions().sessions().size(), 2);
    EXPECT_TRUE(rowFor<SiteRow>(web.id)->isOpen());
    EXPECT_TRUE(model().isOpen(web.id));

    // Deleting asks nothing; the key and the memo go with the site.
    vault->save(QStringLiteral("pw"), top.id, QStringLiteral("label"));
    state->memoStore().set(QStringLiteral("note"), top.id);
    // This makes sure the memo was really there; otherwise the emptiness checked after the
    // deletion would prove nothing.
    ASSERT_EQ(state->memoStore().memo(top.id), QStringLiteral("note"));
    action(*topMenu, QStringLiteral("이 서버 삭제"))->trigger();
    EXPECT_FALSE(store->site(top.id).has_value());
    // Removing the key is work that may still be running when the site is already gone, so the
    // test waits for it before it looks into the vault.
    store->keyring().waitForDone();
    EXPECT_FALSE(vault->item(top.id).has_value());
    EXPECT_TRUE(state->memoStore().memo(top.id).isEmpty());
}

TEST_F(SitesSidebarTest, ClicksSelectAndTheCardFollowsTheSelection)
{
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"));
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, onName(web.id));
    EXPECT_EQ(state->selectedSiteID(), web.id);
    EXPECT_FALSE(state->selectedFolderID().has_value());
    EXPECT_TRUE(rowFor<SiteRow>(web.id)->isSelected());
    ASSERT_TRUE(sidebar().card());
    EXPECT_EQ(sidebar().card()->site().id, web.id);

    // The card stays while the filter hides the row.
    QTest::keyClicks(sidebar().searchField(), QStringLiteral("nothing"));
    // The card belongs to the selection and not to a visible row, so an empty list does not take
    // it away.
    EXPECT_TRUE(rowNames().isEmpty());
    EXPECT_TRUE(sidebar().card());

    // Removing the site itself ends the selection's card, in contrast to hiding its row.
    store->removeSite(web.id);
    flush();
    EXPECT_FALSE(sidebar().card());
}

TEST_F(SitesSidebarTest, TheCardFollowsTheSelectionAndTheCatalogue)
{
    InheritableSettings deep;
    deep.defaultRemotePath = QStringLiteral("/srv/app");
    Site rich = addServer(QStringLiteral("rich"), QStringLiteral("rich.example"), std::nullopt, deep);
    rich.sshConfigAlias = QStringLiteral("r1");
    rich.tags = {QStringLiteral("web"), QStringLiteral("db")};
    store->update(rich);
    const Site bare = addServer(QStringLiteral("bare"));
    sidebar();
    // The card's visible lines from top to bottom, left to right.
    const auto shown = [&] {
        flush();
        // The labels are collected from the widgets rather than from texts(), so this shows what a
        // user would see. The card is looked up on each call in case it was replaced.
        SelectedSiteCard* card = sidebar().card();
        QList<QLabel*> labels;
        for (QLabel* label : card->findChildren<QLabel*>())
            if (label->isVisibleTo(card) && !label->text().isEmpty())
                labels.append(label);
        // findChildren returns labels in order of the object tree, which need not be their order
        // on screen. Positions are mapped to the card because labels may sit in nested widgets.
        // Comparing y before x reads line by line, with the name before the risk title beside it.
        std::sort(labels.begin(), labels.end(), [card](const QLabel* a, const QLabel* b) {
            const QPoint pa = a->mapTo(card, QPoint()), pb = b->mapTo(card, QPoint());
            return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
        });
        QStringList out;
        for (const QLabel* label : labels)
            out.append(label->text());
        return out;
    };

    state->setSelectedSiteID(rich.id);
    ASSERT_TRUE(sidebar().card());
    const QStringList richLines{QStringLiteral("rich"),         QStringLiteral("개발"),
                                QStringLiteral("rich.example"), QStringLiteral("~/.ssh/config · r1"),
                                QStringLiteral("/srv/app"),     QStringLiteral("#web #db"),
                                QStringLiteral("자동 인증")};
    // Both views of the card are compared: the lines it reports and the labels that are visible.
    EXPECT_EQ(sidebar().card()->texts(), richLines);
    EXPECT_EQ(shown(), richLines);

    // Another site in the same card: none of the first one's lines stay behind.
    state->setSelectedSiteID(bare.id);
    // The alias, path and tag lines have no counterpart here, so the seven lines shrink to four. A
    // missing host is shown as a text of its own and not as an empty line.
    const QStringList bareLines{QStringLiteral("bare"), QStringLiteral("개발"), QStringLiteral("주소 없음"),
                                QStringLiteral("자동 인증")};
    EXPECT_EQ(sidebar().card()->site().id, bare.id);
    EXPECT_EQ(sidebar().card()->texts(), bareLines);
    EXPECT_EQ(shown(), bareLines);

    // A change in the catalogue and an open session reach it.
    Site renamed = *store->site(bare.id);
    renamed.name = QStringLiteral("bare-2");
    renamed.host = QStringLiteral("10.0.0.9");
    store->update(renamed);
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("bare-2"), QStringLiteral("개발"),
                                    QStringLiteral("10.0.0.9"), QStringLiteral("자동 인증")}));
    EXPECT_EQ(sidebar().card()->connectButton()->text(), QStringLiteral("접속"));
    state->open(*store->site(bare.id), false);
    flush();
    // With a session open for the site, the button offers to go to that session instead of
    // connecting.
    EXPECT_EQ(sidebar().card()->connectButton()->text(), QStringLiteral("이 세션으로"));
    sidebar().card()->settingsButton()->click();
    EXPECT_EQ(state->inspectorTarget(), SiteInspectorTarget::site(bare.id));
}

TEST_F(SitesSidebarTest, CutNamesShowThemselvesAsTheyStand)
{
    // Qt treats a tool tip that looks like markup as rich text. An unescaped first name would lose
    // its tags, and in the second one the entity could turn into a plain < sign. Both are long
    // enough to be cut at the sidebar's width, which is what brings up a tool tip.
    const QString names[] = {
        QStringLiteral("<b>prod</b> & <i>db</i> behind the front proxy, the long way round"),
        QStringLiteral("&lt;not an entity&gt; in a folder name that goes on and on and on"),
    };
    const SiteFolder folder = addFolder(names[1]);
    const Site site = addServer(names[0], QStringLiteral("h"));
    const Site shortName = addServer(QStringLiteral("<b>x</b>"), QStringLiteral("h"));
    state->setSelectedSiteID(site.id);
    sidebar();
    struct Case {
        QUuid id;
        QString name;
    };
    for (const Case& c : {Case{site.id, names[0]}, Case{folder.id, names[1]}}) {
        SCOPED_TRACE(c.name.toStdString());
        const QPoint point = onName(c.id);
        // The help event is sent straight to the viewport, so the test does not wait for the hover
        // delay.
        QHelpEvent help(QEvent::ToolTip, point, viewport()->mapToGlobal(point));
        QApplication::sendEvent(viewport(), &help);
        ASSERT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(shownToolTip(QToolTip::text()), c.name);
        // Hiding a tool tip takes effect with a delay, so the test waits until it is gone.
        // Otherwise the next case, or the check that a short name has none, could see the old one.
        QToolTip::hideText();
        ASSERT_TRUE(processEventsUntil([] { return !QToolTip::isVisible(); }));
    }
    // A name that fits has no help.
    const QPoint point = onName(shortName.id);
    QHelpEvent help(QEvent::ToolTip, point, viewport()->mapToGlobal(point));
    QApplication::sendEvent(viewport(), &help);
    EXPECT_FALSE(QToolTip::isVisible());

    // The card's name, cut as well.
    sidebar().resize(200, 600);
    flush();
    QLabel* cut = nullptr;
    for (QLabel* label : sidebar().card()->findChildren<QLabel*>())
        if (label->text() == names[0])
            cut = label;
    ASSERT_TRUE(cut);
    // Grabbing makes the label paint at its new, narrower width before its tool tip is read.
    cut->grab();
    EXPECT_EQ(shownToolTip(cut->toolTip()), names[0]);
}

TEST_F(SitesSidebarTest, DoubleClickOnASiteConnects)
{
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"));
    // The double click is preceded by a click, as on the platform. Together they must open one
    // session and leave the site selected.
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, onName(web.id));
    QTest::mouseDClick(viewport(), Qt::LeftButton, Qt::NoModifier, onName(web.id));
    EXPECT_EQ(state->selectedSiteID(), web.id);
    EXPECT_EQ(state->sessions().sessions().size(), 1);
}

TEST_F(SitesSidebarTest, ImportsReportTheirCounts)
{
    sidebar().importSSHConfig();
    // Nothing to import is still a result for the SSH configuration, reported as a count of zero.
    EXPECT_EQ(banner(), QStringLiteral("사이트 0개를 가져왔다"));
    sidebar().importFileZilla();
    EXPECT_EQ(banner(), QStringLiteral("FileZilla 사이트 목록을 찾지 못했다"));
    // The list is there and names no server: found, with nothing to bring.
    test::writeFile((dataDir() + QStringLiteral("/sitemanager.xml")).toStdString(),
                    "<?xml version=\"1.0\"?>\n<FileZilla3><Servers/></FileZilla3>\n");
    // The same call now finds the file in the data folder, and the message tells an empty list
    // from a missing one.
    sidebar().importFileZilla();
    EXPECT_EQ(banner(), QStringLiteral("FileZilla 사이트 목록에 서버가 없다"));

    // The menu of the empty area is a shorter form of the add button's menu: it leaves out the
    // FileZilla import and the export and import of the site list.
    auto root = sidebar().makeRootMenu();
    EXPECT_EQ(actionTexts(*root), (QStringList{QStringLiteral("서버 추가"), QStringLiteral("직렬 콘솔 추가"),
                                               QStringLiteral("폴더 만들기"), QStringLiteral("—"),
                                               QStringLiteral("~/.ssh/config에서 가져오기")}));
    action(*root, QStringLiteral("폴더 만들기"))->trigger();
    EXPECT_EQ(store->folders().size(), 1);
    EXPECT_FALSE(store->folders().first().parentID.has_value());
    EXPECT_EQ(
        actionTexts(*sidebar().addButton()->menu()),
        (QStringList{QStringLiteral("서버 추가"), QStringLiteral("직렬 콘솔 추가"),
                     QStringLiteral("폴더 만들기"), QStringLiteral("—"),
                     QStringLiteral("~/.ssh/config에서 가져오기"), QStringLiteral("FileZilla에서 가져오기"),
                     QStringLiteral("—"), QStringLiteral("사이트 목록 내보내기…"),
                     QStringLiteral("사이트 목록 들여오기…")}));
}

TEST_F(SitesSidebarTest, DropEventsReachTheRowUnderThePointer)
{
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), lab.id);
    const Site db = addServer(QStringLiteral("db"), QStringLiteral("d"));
    sidebar();

    struct Case {
        const char* what;
        // The point is worked out when the case runs, because a successful drop in an earlier case
        // moves the rows and the zone below them.
        std::function<QPoint()> where;
        QString payload;
        bool accepted;
        std::optional<QUuid> webParent;
        std::optional<QUuid> dbParent;
    };
    // The expected parents add up over the cases. The first two leave web in Lab and db at the
    // top, the third moves db into Lab, and the last takes web out while db stays in Lab.
    const Case cases[] = {
        {"onto a site row", [&] { return onName(db.id); }, SidebarRow::payload(web.id), false, lab.id,
         std::nullopt},
        {"not a UUID onto a folder", [&] { return onName(lab.id); }, QStringLiteral("web"), false, lab.id,
         std::nullopt},
        {"a site onto a folder", [&] { return onName(lab.id); }, SidebarRow::payload(db.id), true, lab.id,
         lab.id},
        {"a site below the rows", [&] { return list().rootZoneRect().center(); }, SidebarRow::payload(web.id),
         true, std::nullopt, lab.id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMimeData mime;
        mime.setText(c.payload);
        const QPoint point = c.where();
        QDragEnterEvent enter(point, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &enter);
        QDropEvent drop(point, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &drop);
        EXPECT_EQ(drop.isAccepted(), c.accepted);
        EXPECT_EQ(store->site(web.id)->parentID, c.webParent);
        EXPECT_EQ(store->site(db.id)->parentID, c.dbParent);
        // Refused drops are checked as well: the highlight has to end with the drag, whatever came
        // of it.
        EXPECT_FALSE(list().targetedFolder().has_value());
        EXPECT_FALSE(sidebar().isRootTargeted());
    }
}

TEST_F(SitesSidebarTest, SecondaryClicksOpenTheMenuOfWhatLiesThere)
{
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"));
    sidebar();
    // A popup menu is a top-level widget of its own, not a child of the list. The visibility test
    // skips menus that were closed but not yet deleted.
    const auto shownMenu = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
                return menu;
        // The return type of the lambda is deduced, so both returns must have the type QMenu*,
        // which a bare nullptr has not.
        return static_cast<QMenu*>(nullptr);
    };
    struct Case {
        const char* what;
        std::function<QPoint()> where;
        QString firstEntry;
    };
    const Case cases[] = {
        {"folder row", [&] { return onName(lab.id); }, QStringLiteral("이 폴더의 서버 전부 접속")},
        {"site row", [&] { return onName(web.id); }, QStringLiteral("접속")},
        {"below the rows", [&] { return list().rootZoneRect().center(); }, QStringLiteral("서버 추가")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint point = c.where();
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, viewport()->mapToGlobal(point));
        QApplication::sendEvent(viewport(), &event);
        // The menu can be looked up right after the event because opening it does not block until
        // it is closed.
        QMenu* menu = shownMenu();
        ASSERT_TRUE(menu);
        EXPECT_EQ(actionTexts(*menu).first(), c.firstEntry);
        // Closing the menu and running deferred deletions keeps it from being found again in the
        // next case.
        menu->close();
        flush();
    }
}

TEST_F(SitesSidebarTest, RowsPaintTheirMarks)
{
    InheritableSettings production;
    production.risk = RiskLevel::production;
    production.color = SiteColor::blue;
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), std::nullopt, production);
    InheritableSettings teal;
    teal.color = SiteColor::teal;
    const Site db = addServer(QStringLiteral("db"), QStringLiteral("d"), std::nullopt, teal);
    sidebar();
    const auto layoutOf = [&](const QUuid& id) {
        return list().sidebarDelegate().layout(model(), model().rowOf(id), itemRect(id));
    };
    // A production site's dot is red whatever colour it sets; the others show their own.
    EXPECT_EQ(picture().pixelColor(layoutOf(web.id).dot.center()).rgb(), color(SiteColor::red).rgb());
    // A layout rectangle is in viewport coordinates, so its centre can be used directly as a pixel
    // in the picture.
    EXPECT_EQ(picture().pixelColor(layoutOf(db.id).dot.center()).rgb(), color(SiteColor::teal).rgb());

    // The green dot comes with an open session and goes with it; nothing else moves.
    EXPECT_TRUE(layoutOf(web.id).openDot.isEmpty());
    const QRect riskBefore = layoutOf(web.id).risk;
    state->open(*store->site(web.id), false);
    flush();
    // The rectangle is kept because the layout no longer has one once the session is closed, and
    // the last check needs to know where the dot was.
    const QRect openDot = layoutOf(web.id).openDot;
    ASSERT_FALSE(openDot.isEmpty());
    const QColor green = picture().pixelColor(openDot.center());
    EXPECT_GT(green.green(), 150);
    EXPECT_LT(green.red(), 100);
    EXPECT_EQ(layoutOf(web.id).risk, riskBefore);
    state->sessions().close(state->sessions().sessions().first()->id());
    flush();
    EXPECT_TRUE(layoutOf(web.id).openDot.isEmpty());
    const QImage after = picture();
    // The pixel is compared with the row's own background at the same height, so a dot that is
    // gone from the layout but still painted would be noticed.
    EXPECT_EQ(after.pixelColor(openDot.center()),
              after.pixelColor(itemRect(web.id).left() + 2, openDot.center().y()));
}

TEST_F(SitesSidebarTest, TheOpenDotFollowsTheSessionsConnection)
{
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"));
    const Site db = addServer(QStringLiteral("db"), QStringLiteral("d"));
    sidebar();
    // The layout is computed again on each call, and the dot must exist in whatever state the
    // session is: an open session that is not connected keeps its dot and changes the colour.
    const auto dotColour = [&](const QUuid& id) {
        const QRect dot = list().sidebarDelegate().layout(model(), model().rowOf(id), itemRect(id)).openDot;
        EXPECT_FALSE(dot.isEmpty());
        return picture().pixelColor(dot.center());
    };
    // The limits are loose, so a slightly different shade passes, but a colour cannot count as
    // green and red at once. Grey means that neighbouring channels differ by less than 30.
    const auto green = [](const QColor& c) { return c.green() > 150 && c.red() < 100; };
    const auto red = [](const QColor& c) { return c.red() > 150 && c.green() < 100; };
    const auto grey = [](const QColor& c) {
        return std::abs(c.red() - c.green()) < 30 && std::abs(c.green() - c.blue()) < 30;
    };

    // Connected: green.
    state->open(*store->site(web.id), false);
    ASSERT_TRUE(processEventsUntil([&] { return state->sessions().active()->state().isConnected(); }));
    // The session is kept in a variable because it is used after the connection drops, and further
    // down another session becomes the active one.
    const auto session = state->sessions().active();
    flush();
    EXPECT_TRUE(green(dotColour(web.id)));
    // The shell's connection dropped: the session failed, and so does its dot.
    transports.last()->lastShell()->closeNow(QStringLiteral("연결이 닫혔습니다."));
    ASSERT_TRUE(session->state().isFailed());
    flush();
    EXPECT_TRUE(red(dotColour(web.id)));
    // Disconnected on purpose: open, but not connected.
    session->disconnect();
    flush();
    EXPECT_TRUE(grey(dotColour(web.id)));

    // A session whose connection never came about is no open connection either.
    state->open(*store->site(db.id), false);
    // The error is set after open and before the event loop runs. This works because the
    // connection is attempted later, from the event loop; an attempt inside open would miss it.
    transports.last()->connectError =
        std::make_exception_ptr(TransportError::commandFailed(QStringLiteral("연결이 거부되었습니다.")));
    ASSERT_TRUE(processEventsUntil([&] { return state->sessions().active()->state().isFailed(); }));
    flush();
    EXPECT_TRUE(red(dotColour(db.id)));
}

TEST_F(SitesSidebarTest, TheTopLevelZoneFollowsTheLastRowAndScrollsWithThem)
{
    for (int i = 0; i < 40; ++i)
        addServer(QStringLiteral("site %1").arg(i), QStringLiteral("h%1").arg(i));
    sidebar();
    flush();
    QScrollBar* bar = list().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // At the end of the range the last row is on screen and the zone follows directly below it.
    bar->setValue(bar->maximum());
    const QRect last = list().visualRect(model().index(model().rowCount() - 1));
    const QRect zone = list().rootZoneRect();
    // QRect::bottom is the last pixel inside the rectangle, so the next free one is bottom + 1. By
    // the same rule a viewport 600 pixels high ends at 599, hence the - 1 further down.
    EXPECT_EQ(zone.top(), last.bottom() + 1);
    EXPECT_GE(zone.height(), SidebarListView::rootZoneMinimumHeight);
    EXPECT_EQ(zone.bottom(), viewport()->height() - 1);
    // The zone holds no row, which is how a drop or a click there can mean the top level.
    EXPECT_FALSE(list().indexAt(zone.center()).isValid());
}

TEST_F(SitesSidebarTest, ALargeCatalogueMakesNoWidgetPerRow)
{
    sidebar();
    flush();
    // The number of widgets with no rows is the yardstick. The large catalogue has no tags and no
    // selection, so neither chips nor a card add to it.
    const qsizetype empty = sidebar().findChildren<QWidget*>().size();
    // This sidebar was built on the state that is replaced below, so it must be gone before that.
    m_sidebar.reset();

    // Written as one file: a store adding them one by one would save the catalogue each time.
    SiteFolder lab;
    lab.name = QStringLiteral("Lab");
    QJsonArray sites;
    for (int i = 0; i < 2000; ++i) {
        Site site;
        site.name = QStringLiteral("site %1").arg(i);
        // Odd numbers go into the folder, which puts 1000 sites at each of the two levels.
        if (i % 2)
            site.parentID = lab.id;
        sites.append(site.toJson());
    }
    const QString path = dataDir() + QStringLiteral("/large.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("folders"), QJsonArray{lab.toJson()}},
                                         {QStringLiteral("sites"), sites}})
                   .toJson());
    file.close();
    store = std::make_shared<SiteStore>(vault, path);
    // The state must be made again to use the new store; the next sidebar() call then builds on
    // it.
    makeViewState();
    ASSERT_EQ(store->sites().size(), 2000);
    flush();
    // 2000 sites and one folder. The sum also depends on the folder being expanded, as otherwise
    // its 1000 sites would have no rows.
    EXPECT_EQ(model().rowCount(), 2001);
    EXPECT_EQ(sidebar().findChildren<QWidget*>().size(), empty);
}

TEST_F(SitesSidebarTest, ChangesReachTheListAsSmallSteps)
{
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    for (int i = 0; i < 5; ++i)
        addServer(QStringLiteral("in %1").arg(i), QStringLiteral("h"), lab.id);
    const Site top = addServer(QStringLiteral("top"), QStringLiteral("t"));
    addServer(QStringLiteral("zeta"), QStringLiteral("z"));
    sidebar();
    // The initial fill is done before the spies are attached, so it is not counted.
    flush();
    // The checker follows the model through the whole test and is asked for problems at the end,
    // so a signal that does not fit the rows would show up there.
    CheckedModel checked(&model());
    QSignalSpy removed(&model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy relaid(&model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy reset(&model(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    const auto counts = [&] {
        // The order is removed, inserted, layout changed, reset. Data changes are left out because
        // only the rename below makes a claim about them.
        return QList<qsizetype>{removed.size(), inserted.size(), relaid.size(), reset.size()};
    };
    const auto clearSpies = [&] {
        for (QSignalSpy* spy : {&removed, &inserted, &relaid, &reset, &changed})
            spy->clear();
    };

    // Collapsing removes the folder's rows in one step; expanding puts them back in one.
    rowFor<FolderRow>(lab.id)->toggleExpand();
    flush();
    EXPECT_EQ(counts(), (QList<qsizetype>{1, 0, 0, 0}));
    // The arguments of rowsRemoved are parent, first and last. The folder is row 0 and its five
    // sites are rows 1 to 5, so one signal covers the whole block.
    EXPECT_EQ(removed.first().at(1).toInt(), 1);
    EXPECT_EQ(removed.first().at(2).toInt(), 5);
    clearSpies();
    rowFor<FolderRow>(lab.id)->toggleExpand();
    flush();
    EXPECT_EQ(counts(), (QList<qsizetype>{0, 1, 0, 0}));
    clearSpies();

    // A search letter keeps the rows that still match and the views' place on them.
    QTest::keyClicks(sidebar().searchField(), QStringLiteral("t"));
    // The sites in the folder have neither a name nor a host with a "t", while "top" and "zeta"
    // both match. How many steps the filter takes is left open; what must not happen is a reset,
    // which would lose the view's selection and scroll position.
    EXPECT_EQ(rowNames(),
              (QStringList{QStringLiteral("Lab@0"), QStringLiteral("top@0"), QStringLiteral("zeta@0")}));
    EXPECT_EQ(reset.size(), 0);
    clearSpies();
    sidebar().searchField()->clear();
    // The folder, its five sites and the two at the top make eight. There is no flush before this
    // line, so a change of the filter takes effect at once, unlike a change in the catalogue.
    EXPECT_EQ(model().rowCount(), 8);
    EXPECT_EQ(reset.size(), 0);
    clearSpies();

    // A rename that keeps the order changes the row's data only; several changes in one turn
    // reach the list once.
    Site renamed = *store->site(top.id);
    renamed.name = QStringLiteral("top-1");
    store->update(renamed);
    renamed.name = QStringLiteral("top-2");
    store->update(renamed);
    flush();
    EXPECT_EQ(counts(), (QList<qsizetype>{0, 0, 0, 0}));
    // Two updates without a flush between them end in one signal, and the row shows the later
    // name.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(model().data(model().index(model().rowOf(top.id))).toString(), QStringLiteral("top-2"));
    clearSpies();

    // A new site is one inserted row.
    addServer(QStringLiteral("new"), QStringLiteral("n"));
    flush();
    EXPECT_EQ(counts(), (QList<qsizetype>{0, 1, 0, 0}));

    // This covers the signals of all the steps above.
    EXPECT_EQ(checked.problems(), QString());
}

TEST_F(SitesSidebarTest, RowsAlwaysMatchTheCatalogueTreeAfterAnyChange)
{
    // Whatever the catalogue goes through, one change or several in a turn, the rows are the tree
    // query's rows for the filter in force.
    std::mt19937 random(20240611);
    // Gives 0 to count - 1, and count must not be 0, which is why picks from the store's lists are
    // guarded by isEmpty. The generator's numbers are fixed by the C++ standard, and a plain
    // remainder keeps a failing step repeatable, whereas the library's distributions may differ
    // between implementations.
    const auto pick = [&](int count) { return int(random() % unsigned(count)); };
    // The names mix upper and lower case, numbers of different length and Hangul, so that renames
    // and additions move rows about.
    const QString names[] = {QStringLiteral("alpha"),  QStringLiteral("Beta"), QStringLiteral("web 2"),
                             QStringLiteral("web 10"), QStringLiteral("db"),   QStringLiteral("한국")};
    for (int i = 0; i < 4; ++i)
        addFolder(QStringLiteral("folder %1").arg(i));
    for (int i = 0; i < 8; ++i)
        addServer(names[i % 6] + QString::number(i), QStringLiteral("h%1").arg(i));
    sidebar();
    // The empty query is listed twice, so about half of the picks take the filter away and the
    // full tree is compared often enough.
    const QString queries[] = {QString(), QStringLiteral("w"), QStringLiteral("2"), QString()};
    for (int step = 0; step < 160; ++step) {
        SCOPED_TRACE(step);
        // One to three changes are made before the list gets to catch up, so steps that overlap,
        // such as adding a folder and then moving it, reach the model together.
        const int changes = 1 + pick(3);
        for (int c = 0; c < changes; ++c) {
            // The lists are read again for each change, because an earlier change in the same step
            // may have removed a node.
            const QList<SiteFolder> folders = store->folders();
            const QList<Site> sites = store->sites();
            // About one pick in four is the top level, and it is always the top level when there
            // are no folders.
            const auto someFolder = [&]() -> std::optional<QUuid> {
                if (folders.isEmpty() || pick(4) == 0)
                    return std::nullopt;
                return folders[pick(int(folders.size()))].id;
            };
            switch (pick(9)) {
            case 0:
                addServer(names[pick(6)] + QString::number(step), QStringLiteral("h"), someFolder());
                break;
            case 1:
                addFolder(QStringLiteral("new %1").arg(step), someFolder(), {}, pick(2) == 0);
                break;
            case 2:
                if (!sites.isEmpty())
                    store->removeSite(sites[pick(int(sites.size()))].id);
                break;
            case 3:
                if (!folders.isEmpty())
                    store->removeFolder(folders[pick(int(folders.size()))].id);
                break;
            case 4:
                if (!sites.isEmpty())
                    store->moveSite(sites[pick(int(sites.size()))].id, someFolder());
                break;
            case 5:
                if (!folders.isEmpty())
                    store->moveFolder(folders[pick(int(folders.size()))].id, someFolder());
                break;
            case 6:
                if (!sites.isEmpty()) {
                    Site site = sites[pick(int(sites.size()))];
                    site.name = names[pick(6)] + QString::number(step);
                    site.host = QStringLiteral("host%1").arg(pick(30));
                    store->update(site);
                }
                break;
            case 7:
                if (!folders.isEmpty()) {
                    SiteFolder folder = folders[pick(int(folders.size()))];
                    // Half of the folder changes flip the expanded flag, which shows or hides a
                    // whole subtree, and the other half rename, which can move it.
                    if (pick(2) == 0)
                        folder.isExpanded = !folder.isExpanded;
                    else
                        folder.name = names[pick(6)] + QString::number(step);
                    store->update(folder);
                }
                break;
            case 8:
                sidebar().setQuery(queries[pick(4)]);
                break;
            }
        }
        QStringList expected;
        const QString query = sidebar().query();
        // The expected rows come from a full walk of the store with the same filter function the
        // model offers. The test therefore compares the model's stepwise updates with a fresh
        // result; whether the filter itself is right is covered by the search tests.
        for (const auto& row : store->flattenedTree(std::nullopt, 0, [&](const Site& site) {
                 return SidebarModel::includes(site, query, std::nullopt);
             })) {
            const QString name = row.folder() ? row.folder()->name : row.site()->name;
            expected.append(name + QLatin1Char('@') + QString::number(row.depth));
        }
        // The flush inside rowNames is where the list catches up with the step's changes. The
        // check is fatal, since after one mismatch the following steps would mostly repeat it.
        ASSERT_EQ(rowNames(), expected);
    }
}

TEST_F(SitesSidebarTest, ANewFontScaleLaysTheRowsOutAgain)
{
    const Site a = addServer(QStringLiteral("a"), QStringLiteral("a"));
    const Site b = addServer(QStringLiteral("b"), QStringLiteral("b"));
    sidebar();
    // The distance between the tops of two neighbouring rows is the row height, as there is no gap
    // between rows.
    const int before = itemRect(b.id).top() - itemRect(a.id).top();
    EXPECT_EQ(before, list().sidebarDelegate().itemHeight());
    Typography::shared().setScale(1.7);
    const int after = itemRect(b.id).top() - itemRect(a.id).top();
    // The shared scale is put back before the checks, and no fatal check lies between the two
    // calls that could skip this line.
    Typography::shared().setScale(1.0);
    EXPECT_GT(after, before);
    EXPECT_EQ(itemRect(a.id).width(), viewport()->width());
}

} // namespace
