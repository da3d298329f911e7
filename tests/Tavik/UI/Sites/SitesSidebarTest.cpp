// The catalogue sidebar and its rows: the tree, the filter, tags, drag and drop, menus, count.
#include "SiteViewsFixture.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Core/MemoStore.h"
#include "Tavik/UI/Sites/FolderRow.h"
#include "Tavik/UI/Sites/SelectedSiteCard.h"
#include "Tavik/UI/Sites/SiteRow.h"
#include "Tavik/UI/Sites/SitesSidebar.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

using namespace tavik;
using namespace tavik::test;

namespace {

class SitesSidebarTest : public SiteViewsFixture {
protected:
    SitesSidebar& sidebar()
    {
        if (!m_sidebar) {
            m_sidebar = std::make_unique<SitesSidebar>(*state);
            m_sidebar->resize(260, 600);
            m_sidebar->show();
        }
        return *m_sidebar;
    }
    void TearDown() override
    {
        m_sidebar.reset();
        SiteViewsFixture::TearDown();
    }

    // Row identities as "name@depth", in display order.
    QStringList rowNames()
    {
        flush();
        QStringList out;
        for (SidebarRow* row : sidebar().rows()) {
            const QString name = row->findChild<QLabel*>(QStringLiteral("name"))->text();
            out.append(name + QLatin1Char('@') + QString::number(row->depth()));
        }
        return out;
    }
    template <typename Row> Row* rowFor(const QUuid& id)
    {
        flush();
        for (SidebarRow* row : sidebar().rows())
            if (row->nodeID() == id)
                if (auto* typed = qobject_cast<Row*>(row))
                    return typed;
        ADD_FAILURE() << "no row";
        return nullptr;
    }
    // The items of a plain-text drag carrying the text, as a drop hands them over.
    static QStringList dragItems(const QString& text)
    {
        QMimeData mime;
        mime.setText(text);
        return SidebarRow::items(mime);
    }

    std::unique_ptr<SitesSidebar> m_sidebar;
};

TEST_F(SitesSidebarTest, EmptyCatalogueShowsOnlyTheDropZoneAndCountZero)
{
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
    const SiteFolder closed = store->folders().last();
    addServer(QStringLiteral("web"), QStringLiteral("w"), eu.id);
    addServer(QStringLiteral("db"), QStringLiteral("d"), prod.id);
    addServer(QStringLiteral("hidden"), QStringLiteral("h"), closed.id);
    addServer(QStringLiteral("top"), QStringLiteral("t"));

    EXPECT_EQ(rowNames(),
              (QStringList{QStringLiteral("Closed@0"), QStringLiteral("Prod@0"), QStringLiteral("EU@1"),
                           QStringLiteral("web@2"), QStringLiteral("db@1"), QStringLiteral("top@0")}));
    EXPECT_EQ(sidebar().countLabel()->text(), QStringLiteral("4개"));
    EXPECT_TRUE(rowFor<FolderRow>(prod.id)->findChild<QWidget*>(QStringLiteral("openFolderIcon")));
    EXPECT_FALSE(rowFor<FolderRow>(closed.id)->findChild<QWidget*>(QStringLiteral("openFolderIcon")));
    EXPECT_EQ(rowFor<FolderRow>(closed.id)->chevronSymbol(), QStringLiteral("chevron.right"));

    // A double click flips the stored expanded flag; the tree follows.
    auto* row = rowFor<FolderRow>(closed.id);
    // The platform sends a press before the double click.
    const QPoint onName(row->width() - 40, row->height() / 2);
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, onName);
    QTest::mouseDClick(row, Qt::LeftButton, Qt::NoModifier, onName);
    EXPECT_EQ(state->selectedFolderID(), closed.id);
    EXPECT_TRUE(store->folder(closed.id)->isExpanded);
    EXPECT_TRUE(rowNames().contains(QStringLiteral("hidden@1")));

    // The chevron toggles and leaves the selection alone.
    state->setSelectedFolderID(std::nullopt);
    auto* again = rowFor<FolderRow>(closed.id);
    EXPECT_EQ(again->chevronSymbol(), QStringLiteral("chevron.down"));
    QTest::mouseClick(again, Qt::LeftButton, Qt::NoModifier,
                      QPoint(again->leadingInset() + 3, again->height() / 2));
    EXPECT_FALSE(store->folder(closed.id)->isExpanded);
    EXPECT_FALSE(state->selectedFolderID().has_value());
    EXPECT_FALSE(rowNames().contains(QStringLiteral("hidden@1")));
    // The flag is stored with the catalogue.
    SiteStore reloaded(vault, store->fileURL());
    EXPECT_FALSE(reloaded.folder(closed.id)->isExpanded);
}

TEST_F(SitesSidebarTest, SearchAndTagFilterSitesButNeverFolders)
{
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    const SiteFolder shut = addFolder(QStringLiteral("Shut"), std::nullopt, {}, false);
    Site web = addServer(QStringLiteral("Web-1"), QStringLiteral("web.example"), lab.id);
    web.tags = {QStringLiteral("prod"), QStringLiteral("nginx")};
    store->update(web);
    Site cache = addServer(QStringLiteral("cache"), QStringLiteral("10.0.0.5"));
    cache.tags = {QStringLiteral("Prod")};
    store->update(cache);
    addServer(QStringLiteral("web-shut"), QStringLiteral("x"), shut.id);
    addServer(QStringLiteral("my box"), QStringLiteral("box"));

    struct Case {
        QString query;
        std::optional<QString> tag;
        QStringList rows;
    };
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
        sidebar().searchField()->clear();
        QTest::keyClicks(sidebar().searchField(), c.query);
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

TEST_F(SitesSidebarTest, TagChipsToggleOneTagAtATime)
{
    Site a = addServer(QStringLiteral("a"), QStringLiteral("a"));
    a.tags = {QStringLiteral("web"), QStringLiteral("db")};
    store->update(a);
    Site b = addServer(QStringLiteral("b"), QStringLiteral("b"));
    b.tags = {QStringLiteral("db"), QStringLiteral("r&d")};
    store->update(b);
    flush();
    QStringList chips;
    for (QToolButton* chip : sidebar().tagChips())
        chips.append(chip->text());
    EXPECT_EQ(chips, (QStringList{QStringLiteral("#db"), QStringLiteral("#r&&d"), QStringLiteral("#web")}));
    EXPECT_EQ(sidebar().tagChips().at(1)->property("tag").toString(), QStringLiteral("r&d"));

    sidebar().tagChips().at(2)->click();
    EXPECT_EQ(sidebar().selectedTag(), QStringLiteral("web"));
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("a@0")});
    sidebar().tagChips().at(0)->click();
    EXPECT_EQ(sidebar().selectedTag(), QStringLiteral("db"));
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("a@0"), QStringLiteral("b@0")}));
    sidebar().tagChips().at(0)->click();
    EXPECT_FALSE(sidebar().selectedTag().has_value());

    // A selected tag that no site carries any more still filters.
    sidebar().toggleTag(QStringLiteral("web"));
    a.tags.clear();
    store->update(a);
    b.tags.clear();
    store->update(b);
    EXPECT_TRUE(rowNames().isEmpty());
    EXPECT_TRUE(sidebar().tagChips().isEmpty());
}

TEST_F(SitesSidebarTest, DropsMoveNodesWhereTheCatalogueAllows)
{
    const SiteFolder prod = addFolder(QStringLiteral("Prod"));
    const SiteFolder eu = addFolder(QStringLiteral("EU"), prod.id);
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"));
    const Site twin = addServer(QStringLiteral("web"), QStringLiteral("w2"), eu.id);
    const Site db = addServer(QStringLiteral("db"), QStringLiteral("d"));
    sidebar();

    struct Case {
        const char* what;
        std::function<bool(const QStringList&)> drop;
        QString payload;
        bool accepted;
        QString banner;
    };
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
        state->showBanner(QString());
        const auto foldersBefore = store->folders();
        EXPECT_EQ(c.drop(dragItems(c.payload)), c.accepted);
        EXPECT_EQ(banner(), c.banner);
        EXPECT_EQ(store->folders(), foldersBefore);
    }
    EXPECT_FALSE(store->site(db.id)->parentID.has_value());
    EXPECT_EQ(store->site(web.id)->parentID, std::nullopt);
    EXPECT_EQ(store->site(twin.id)->parentID, eu.id);
}

TEST_F(SitesSidebarTest, DragHoverHighlightsTheFolderRow)
{
    const SiteFolder prod = addFolder(QStringLiteral("Prod"));
    auto* row = rowFor<FolderRow>(prod.id);
    row->click();
    EXPECT_TRUE(row->isSelected());
    QMimeData mime;
    mime.setText(QStringLiteral("x"));
    QDragEnterEvent enter(QPoint(3, 3), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(row->isTargeted());
    QDragLeaveEvent leave;
    QApplication::sendEvent(row, &leave);
    EXPECT_FALSE(row->isTargeted());
}

TEST_F(SitesSidebarTest, RowInsetsAndIconsFollowTheScale)
{
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    InheritableSettings boardIcon;
    boardIcon.icon = SiteIcon::board;
    boardIcon.risk = RiskLevel::production;
    const SiteFolder boards = addFolder(QStringLiteral("Boards"), lab.id, boardIcon);
    const Site console = addConsole(QStringLiteral("uart"), boards.id);
    const Site top = addServer(QStringLiteral("top"), QStringLiteral("t"));

    EXPECT_EQ(rowFor<FolderRow>(lab.id)->leadingInset(), 4);
    EXPECT_EQ(rowFor<FolderRow>(boards.id)->leadingInset(), 16);
    EXPECT_EQ(rowFor<SiteRow>(top.id)->leadingInset(), 19);
    EXPECT_EQ(rowFor<SiteRow>(console.id)->leadingInset(), 19 + 24);
    const auto large = SidebarRow::metrics(1.7);
    EXPECT_EQ(large.textSize, 22);
    EXPECT_EQ(large.smallSize, 15.5);
    EXPECT_EQ(large.indentStep, 20);
    EXPECT_EQ(large.chevronColumn, 18);
    EXPECT_EQ(large.iconColumn, 29);

    // A console shows the cable unless it sets an icon of its own; production shows "운영".
    auto* consoleRow = rowFor<SiteRow>(console.id);
    EXPECT_EQ(consoleRow->findChild<QLabel*>(QStringLiteral("icon"))->accessibleName(),
              QStringLiteral("cable.connector"));
    EXPECT_EQ(consoleRow->findChild<QLabel*>(QStringLiteral("risk"))->text(), QStringLiteral("운영"));
    Site own = *store->site(console.id);
    own.settings.icon = SiteIcon::network;
    store->update(own);
    EXPECT_EQ(rowFor<SiteRow>(console.id)->findChild<QLabel*>(QStringLiteral("icon"))->accessibleName(),
              QStringLiteral("network"));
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
    auto menu = rowFor<FolderRow>(eu.id)->makeContextMenu();
    EXPECT_TRUE(actionTexts(*menu).contains(QStringLiteral("최상위로 꺼내기")));

    action(*menu, QStringLiteral("설정…"))->trigger();
    EXPECT_EQ(state->inspectorTarget(), SiteInspectorTarget::folder(eu.id));

    action(*menu, QStringLiteral("이 폴더 삭제"))->trigger();
    EXPECT_EQ(banner(), QStringLiteral("빈 폴더만 삭제할 수 있습니다."));
    EXPECT_TRUE(store->folder(eu.id).has_value());

    action(*menu, QStringLiteral("이 폴더의 서버 전부 접속"))->trigger();
    EXPECT_EQ(state->sessions().sessions().size(), 1);
    EXPECT_EQ(banner(), QStringLiteral("EU · 서버 1개"));

    action(*menu, QStringLiteral("서버 추가"))->trigger();
    EXPECT_EQ(store->sites().last().parentID, eu.id);
    EXPECT_EQ(state->draftCreation(), SiteInspectorTarget::site(store->sites().last().id));

    action(*menu, QStringLiteral("최상위로 꺼내기"))->trigger();
    EXPECT_FALSE(store->folder(eu.id)->parentID.has_value());
}

TEST_F(SitesSidebarTest, SiteMenusByKind)
{
    const SiteFolder lab = addFolder(QStringLiteral("Lab"));
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"), lab.id);
    const Site uart = addConsole(QStringLiteral("uart"), lab.id);
    const Site top = addServer(QStringLiteral("top"), QStringLiteral("t"));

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
    action(*serverMenu, QStringLiteral("접속"))->trigger();
    action(*serverMenu, QStringLiteral("접속"))->trigger();
    EXPECT_EQ(state->sessions().sessions().size(), 1);
    action(*serverMenu, QStringLiteral("추가 세션으로 접속"))->trigger();
    EXPECT_EQ(state->sessions().sessions().size(), 2);
    EXPECT_FALSE(rowFor<SiteRow>(web.id)->findChild<QWidget*>(QStringLiteral("openDot"))->isHidden());

    // Deleting asks nothing; the key and the memo go with the site.
    vault->save(QStringLiteral("pw"), top.id, QStringLiteral("label"));
    state->memoStore().set(QStringLiteral("note"), top.id);
    ASSERT_EQ(state->memoStore().memo(top.id), QStringLiteral("note"));
    action(*topMenu, QStringLiteral("이 서버 삭제"))->trigger();
    EXPECT_FALSE(store->site(top.id).has_value());
    EXPECT_FALSE(vault->item(top.id).has_value());
    EXPECT_TRUE(state->memoStore().memo(top.id).isEmpty());
}

TEST_F(SitesSidebarTest, ClicksSelectAndTheCardFollowsTheSelection)
{
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"));
    auto* row = rowFor<SiteRow>(web.id);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(state->selectedSiteID(), web.id);
    EXPECT_FALSE(state->selectedFolderID().has_value());
    EXPECT_TRUE(row->isSelected());
    ASSERT_TRUE(sidebar().card());
    EXPECT_EQ(sidebar().card()->site().id, web.id);

    // The card stays while the filter hides the row.
    QTest::keyClicks(sidebar().searchField(), QStringLiteral("nothing"));
    EXPECT_TRUE(rowNames().isEmpty());
    EXPECT_TRUE(sidebar().card());

    store->removeSite(web.id);
    flush();
    EXPECT_FALSE(sidebar().card());
}

TEST_F(SitesSidebarTest, DoubleClickOnASiteConnects)
{
    const Site web = addServer(QStringLiteral("web"), QStringLiteral("w"));
    auto* row = rowFor<SiteRow>(web.id);
    QTest::mouseClick(row, Qt::LeftButton);
    QTest::mouseDClick(row, Qt::LeftButton);
    EXPECT_EQ(state->selectedSiteID(), web.id);
    EXPECT_EQ(state->sessions().sessions().size(), 1);
}

TEST_F(SitesSidebarTest, ImportsReportTheirCounts)
{
    sidebar().importSSHConfig();
    EXPECT_EQ(banner(), QStringLiteral("사이트 0개를 가져왔다"));
    sidebar().importFileZilla();
    EXPECT_EQ(banner(), QStringLiteral("FileZilla 사이트 목록을 찾지 못했다"));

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

} // namespace
