/*
 * Drives the file tree pane for a remote and a local tree and checks the result in the tree model,
 * the session's focus, the pending sheets and what is drawn. Input enters as pane keys, as Qt key
 * and mouse events or as menu actions; the pane turns it into selection, expansion and requests to
 * the application state. Listings arrive through the event loop, so tests wait on a condition
 * before they look at new rows. Most tests start from the /srv tree of the fixture, whose rows are
 * /srv, a, b and c.txt in this order.
 */
#include "UI/FileViewsFixture.h"
#include "UI/ToolTipText.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Features/Files/DiffIndex.h"
#include "Tavik/Transport/TransportError.h"
#include "Tavik/UI/Files/DiffDot.h"
#include "Tavik/UI/Files/FileList.h"
#include "Tavik/UI/Files/FileRow.h"
#include "Tavik/UI/Files/FileTreePane.h"
#include "Tavik/UI/Sheets/NewFolderSheet.h"
#include "Tavik/UI/Widgets/PaneKeyboard.h"
#include "Tavik/UI/Widgets/TreeKeyCatcher.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <functional>

namespace tavik::test {
namespace {

class FileTreePaneTest : public FileViewsFixture {
protected:
    // The pane gets a fixed size and is shown at once, because row rectangles, scroll ranges and
    // key delivery need a laid-out widget. It refers to the fixture's state, so it has to be gone
    // before the fixture tears that down; as a local variable of the test it is.
    std::unique_ptr<FileTreePane> remotePane(const std::shared_ptr<Session>& session, bool embedded = true)
    {
        auto pane = std::make_unique<FileTreePane>(*state, session, session->remoteTree(),
                                                   PaneID::remoteFiles, QStringLiteral("위치"), embedded);
        pane->resize(400, 300);
        pane->show();
        return pane;
    }

    std::unique_ptr<FileTreePane> localPane(const std::shared_ptr<Session>& session)
    {
        auto pane = std::make_unique<FileTreePane>(*state, session, session->localTree(), PaneID::localFiles,
                                                   QStringLiteral("로컬"), false);
        pane->resize(400, 300);
        pane->show();
        return pane;
    }

    bool waitChildren(const FileNodePtr& node)
    {
        // Both flags are needed: "not loading" alone would also hold before the listing has begun.
        // The answer is false if the wait gives up, so callers assert on it.
        return processEventsUntil([&] { return node->didLoad() && !node->isLoading(); });
    }
};

TEST_F(FileTreePaneTest, KeysMoveExpandAndDescendTheTree)
{
    auto session = openSrv();
    auto pane = remotePane(session);
    FileTreeModel& tree = *session->remoteTree();
    ASSERT_EQ(tree.flattened().size(), 4);

    struct Step {
        TreeKey key;
        QString selected;
    };
    // The steps build on each other, each starting from the row the last one left. With nothing
    // selected, the first Down lands on a, not on the root. Page Down and Up stop at the last and
    // first of the four rows, Up on the first row stays there, and a letter jumps to the row whose
    // name begins with it.
    const QList<Step> steps{
        {TreeKey::down(), "/srv/a"},
        {TreeKey::down(), "/srv/b"},
        {TreeKey::end(), "/srv/c.txt"},
        {TreeKey::home(), "/srv"},
        {TreeKey::pageDown(), "/srv/c.txt"},
        {TreeKey::pageUp(), "/srv"},
        {TreeKey::up(), "/srv"},
        {TreeKey::character("c"), "/srv/c.txt"},
        {TreeKey::expandDeep(), "/srv/c.txt"}, // a file: nothing
        {TreeKey::activate(), "/srv/c.txt"},   // a file: nothing
        {TreeKey::character("a"), "/srv/a"},
        {TreeKey::right(), "/srv/a"}, // expands and lists a
    };
    for (const auto& step : steps) {
        pane->handle(step.key);
        EXPECT_EQ(selectedPath(tree), step.selected) << "after key " << int(step.key.kind());
    }
    const auto a = row(tree, "/srv/a");
    // The last step of the table only started the listing of a. Right can enter the folder once
    // its children are there.
    ASSERT_TRUE(waitChildren(a));
    EXPECT_TRUE(a->isExpanded());

    // Right has two meanings: it opens a closed folder, and on an open one it moves to the first
    // child. Left mirrors this, going from a file to its folder and then closing that folder.
    pane->handle(TreeKey::right()); // into its first child
    EXPECT_EQ(selectedPath(tree), "/srv/a/x.txt");
    pane->handle(TreeKey::left()); // a file goes to its folder
    EXPECT_EQ(selectedPath(tree), "/srv/a");
    pane->handle(TreeKey::left()); // collapse
    EXPECT_FALSE(a->isExpanded());
    pane->handle(TreeKey::activate()); // a folder toggles
    EXPECT_TRUE(a->isExpanded());
    pane->handle(TreeKey::activate());
    EXPECT_FALSE(a->isExpanded());
}

TEST_F(FileTreePaneTest, FlatViewKeysDescendAndAscend)
{
    auto session = openSrv();
    auto pane = remotePane(session);
    FileTreeModel& tree = *session->remoteTree();
    // Flat view lists the contents of a single folder, and that folder gets no row of its own.
    tree.toggleViewMode();
    ASSERT_EQ(tree.viewMode(), FileTreeModel::ViewMode::flat);
    EXPECT_FALSE(pane->flatBadge()->isHidden());
    EXPECT_EQ(pane->shownPath(), "/srv");

    pane->handle(TreeKey::character("a"));
    pane->handle(TreeKey::right());
    // Right on a folder made it the listed one. Its only entry is x.txt, so the size of 1 shows
    // that the new listing has replaced the three entries of /srv.
    ASSERT_TRUE(processEventsUntil([&] { return tree.flattened().size() == 1; }));
    EXPECT_EQ(tree.flattened().first()->path(), "/srv/a/x.txt");
    EXPECT_EQ(pane->shownPath(), "/srv/a");
    EXPECT_TRUE(pane->list()->notice() == FileList::Notice::none);

    pane->handle(TreeKey::down());
    pane->handle(TreeKey::right()); // a file in flat view falls back to expandOrDescend: nothing moves
    EXPECT_EQ(selectedPath(tree), "/srv/a/x.txt");
    pane->handle(TreeKey::left());
    EXPECT_EQ(pane->shownPath(), "/srv") << "the listed folder, not the focused row";
    // Going up selects the folder just left, so Right would lead straight back into it.
    EXPECT_EQ(selectedPath(tree), "/srv/a");
    EXPECT_EQ(tree.flatCurrent()->path(), "/srv");
}

TEST_F(FileTreePaneTest, KeysReachThePaneOnlyWhileItMayTakeThem)
{
    auto session = openSrv();
    auto pane = remotePane(session);
    FileTreeModel& tree = *session->remoteTree();

    session->setFocus(PaneID::terminal);
    EXPECT_FALSE(pane->keyCatcher()->isActive());
    // The key is sent to the list itself, so only the pane's own rule can hold it back, not the
    // widget focus.
    QTest::keyClick(pane->list(), Qt::Key_Down);
    EXPECT_EQ(selectedPath(tree), "");

    session->setFocus(PaneID::remoteFiles);
    EXPECT_TRUE(pane->keyCatcher()->isActive());
    QTest::keyClick(pane->list(), Qt::Key_Down);
    EXPECT_EQ(selectedPath(tree), "/srv/a");

    // The session's focus is still on this pane; the open palette alone is enough to switch its
    // keys off.
    state->setPaletteVisible(true);
    EXPECT_FALSE(pane->keyCatcher()->isActive());
    QTest::keyClick(pane->list(), Qt::Key_Down);
    EXPECT_EQ(selectedPath(tree), "/srv/a");
    state->setPaletteVisible(false);

    state->setRemoteSearchSession(session); // any pending sheet
    EXPECT_FALSE(pane->keyCatcher()->isActive());
    QTest::keyClick(pane->list(), Qt::Key_Down);
    EXPECT_EQ(selectedPath(tree), "/srv/a");
    state->dismissSheet();
    EXPECT_TRUE(pane->keyCatcher()->isActive());
    QTest::keyClick(pane->list(), Qt::Key_Down);
    // The two presses made under the palette and the sheet were dropped, not queued. From a, a
    // single Down gives b; replayed presses would have carried the selection on to c.txt.
    EXPECT_EQ(selectedPath(tree), "/srv/b");
}

TEST_F(FileTreePaneTest, EmptyTreeHomeClearsAndDisablesTransfer)
{
    auto session = openSrv();
    auto pane = remotePane(session);
    FileTreeModel& tree = *session->remoteTree();
    EXPECT_FALSE(pane->transferButton()->isEnabled());
    tree.setSelectedID(row(tree, "/srv/b")->id());
    EXPECT_TRUE(pane->transferButton()->isEnabled());
    // Removes the rows while b is still selected. Home then has no row to go to and clears the
    // selection, which in turn disables the transfer button.
    tree.setRoots({});
    pane->handle(TreeKey::home());
    EXPECT_FALSE(tree.selectedID().has_value());
    EXPECT_FALSE(pane->transferButton()->isEnabled());
    // Without a root there is no folder to name, and the path line shows "~" instead of staying
    // empty.
    EXPECT_EQ(pane->shownPath(), "~");
}

TEST_F(FileTreePaneTest, ComparisonLookupFollowsTheIndex)
{
    // Folder a exists on both sides, mine.txt only here and theirs.txt only on the server, so the
    // two files must get opposite marks.
    QDir(homeDir()).mkpath("a");
    writeFile(std::filesystem::path(home.path()) / "mine.txt", "x");
    Site site = serverSite();
    auto session = openWithRemote(site, {folderEntry("a"), fileEntry("theirs.txt")});
    // The remote listing came with the session, but the local folder is read on its own and its
    // row has to exist before it is looked up.
    ASSERT_TRUE(waitLoaded(*session->localTree()));
    auto remote = remotePane(session);
    auto local = localPane(session);

    const auto remoteRow = row(*session->remoteTree(), "/srv/theirs.txt");
    const auto localRow = row(*session->localTree(), homeDir() + "/mine.txt");
    ASSERT_TRUE(remoteRow && localRow);
    EXPECT_EQ(remote->diffStatus(*remoteRow), DiffStatus::unknown) << "index off";

    state->toggleDiff();
    ASSERT_TRUE(session->diff()->isEnabled());
    // Rebuilt by hand, so the marks checked next do not depend on when a pane would do it.
    session->diff()->rebuild(*session->localTree(), *session->remoteTree());
    EXPECT_EQ(remote->diffStatus(*remoteRow), DiffStatus::onlyRemote);
    EXPECT_EQ(local->diffStatus(*localRow), DiffStatus::onlyLocal);
    EXPECT_EQ(remote->diffStatus(*session->remoteTree()->roots().first()), DiffStatus::unknown)
        << "the base folder itself";
    // A path outside the base has no place in the comparison. It gets the unknown mark, not the
    // one for entries found only on the server.
    FileNode outside(FileNode::Fixed{"/elsewhere/z", "z", false, 0, false});
    EXPECT_EQ(remote->diffStatus(outside), DiffStatus::unknown);
}

// The marks compare the two first roots: a pinned folder becomes the remote base at once, and
// taking the pin away gives the marks of the folder below it back without a new listing.
TEST_F(FileTreePaneTest, MarksFollowAPinAddedAndTakenAway)
{
    QDir(homeDir()).mkpath("a");
    writeFile(std::filesystem::path(home.path()) / "mine.txt", "x");
    auto session = openSrv();
    ASSERT_TRUE(waitLoaded(*session->localTree()));
    auto remote = remotePane(session);
    auto local = localPane(session);
    FileTreeModel& remoteTree = *session->remoteTree();
    FileTreeModel& localTree = *session->localTree();
    state->toggleDiff();
    ASSERT_TRUE(session->diff()->isEnabled());

    struct Marks {
        DiffStatus localFolder, localFile, remoteFile;
        bool operator==(const Marks&) const = default;
    };
    // Looks the rows up again on each call, because pinning rearranges the tree. After a failed
    // lookup it returns default marks instead of dereferencing null; an ASSERT cannot be used in a
    // lambda that returns a value.
    const auto marks = [&] {
        const auto localFolder = row(localTree, homeDir() + "/a");
        const auto localFile = row(localTree, homeDir() + "/mine.txt");
        const auto remoteFile = row(remoteTree, "/srv/c.txt");
        EXPECT_TRUE(localFolder && localFile && remoteFile);
        if (!localFolder || !localFile || !remoteFile)
            return Marks{};
        return Marks{local->diffStatus(*localFolder), local->diffStatus(*localFile),
                     remote->diffStatus(*remoteFile)};
    };
    const Marks unpinned = marks();
    // Only "not local alone" is required here, since what else a folder present on both sides is
    // marked with does not matter to this test.
    EXPECT_NE(unpinned.localFolder, DiffStatus::onlyLocal) << "a is on both sides";
    EXPECT_EQ(unpinned.localFile, DiffStatus::onlyLocal);
    EXPECT_EQ(unpinned.remoteFile, DiffStatus::onlyRemote);

    remoteTree.togglePin("/srv/a");
    // A pin is added in front, so the roots are now /srv/a and /srv, and the first of them is the
    // base of the comparison.
    ASSERT_EQ(remoteTree.roots().size(), 2);
    ASSERT_TRUE(waitChildren(remoteTree.roots().first()));
    // Gives the panes a turn of the event loop to bring their marks in line with the new base and
    // its listing.
    QCoreApplication::processEvents();
    const Marks pinned = marks();
    // The local folder a is now compared with /srv/a/a. Since /srv/a holds just x.txt, the folder
    // has no partner and counts as only local.
    EXPECT_EQ(pinned.localFolder, DiffStatus::onlyLocal) << "measured against /srv/a now";
    EXPECT_EQ(pinned.remoteFile, DiffStatus::unknown) << "outside the remote base";

    remoteTree.togglePin("/srv/a");
    ASSERT_EQ(remoteTree.roots().size(), 1);
    QCoreApplication::processEvents();
    // No listing is awaited on the way back: /srv kept its children, so one turn of the event loop
    // is enough to return to the same three marks.
    EXPECT_EQ(marks(), unpinned);
}

TEST_F(FileTreePaneTest, DiffDotsPerStatus)
{
    struct Case {
        DiffStatus status;
        QString symbol;
        QColor color;
        double size;
        QString help;
    };
    const QColor amber = QColor::fromRgbF(0.79f, 0.63f, 0.23f);
    // The same and the unknown status both draw nothing, so only the tooltip tells them apart. The
    // dot for files that differ uses the amber of a newer local file but another symbol, at 5.5
    // instead of 8.
    const QList<Case> cases{
        {DiffStatus::same, "", QColor(Qt::transparent), 8, "같음"},
        {DiffStatus::localNewer, "arrow.right", amber, 8, "로컬이 최신 — 올려야 한다"},
        {DiffStatus::remoteNewer, "arrow.left", QColor::fromRgbF(0.29f, 0.50f, 0.71f), 8,
         "원격이 최신 — 받아야 한다"},
        {DiffStatus::differs, "circle.fill", amber, 5.5, "다르다 (어느 쪽이 최신인지는 알 수 없다)"},
        {DiffStatus::onlyLocal, "plus", QColor::fromRgbF(0.36f, 0.62f, 0.42f), 8, "로컬에만 있다"},
        {DiffStatus::onlyRemote, "minus", QColor::fromRgbF(0.70f, 0.22f, 0.17f), 8, "원격에만 있다"},
        {DiffStatus::unknown, "", QColor(Qt::transparent), 8, "알 수 없다"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiffDot::symbolName(c.status), c.symbol);
        EXPECT_EQ(DiffDot::color(c.status), c.color) << c.symbol.toStdString();
        EXPECT_EQ(DiffDot::symbolSize(c.status), c.size);
        EXPECT_EQ(DiffDot::description(c.status), c.help);
        DiffDot dot(c.status);
        // The width is the same for each status, including the two without a symbol, so the names
        // in the rows stay aligned.
        EXPECT_EQ(dot.width(), 11);
        EXPECT_EQ(dot.toolTip(), c.help);
    }
    // The marks do not follow the font scale.
    Typography::shared().setScale(1.7);
    EXPECT_EQ(DiffDot::symbolSize(DiffStatus::localNewer), 8);
    // The typography object is shared by the process, so a scale left at 1.7 would reach the
    // measurements of later tests.
    Typography::shared().setScale(1.0);
}

TEST_F(FileTreePaneTest, RowsShowDisclosureIconSizeAndIndent)
{
    auto root = FileNode::make({"/srv", "srv", true, 0, true});
    auto folder = FileNode::make({"/srv/a", "a", true, 1, false});
    auto file = FileNode::make({"/srv/a/f", "f", false, 2, false});
    auto empty = FileNode::make({"/srv/a/e", "e", false, 2, false});
    file->setSize(2500);
    // The folder gets a size on purpose: its row must still show nothing at the end, because sizes
    // are for files.
    folder->setSize(4096);

    struct Case {
        FileNodePtr node;
        QString disclosure;
        QString icon;
        FileRow::Trailing trailing;
        double leading;
    };
    // The leading space is 6 plus 13 for each level: 6 at depth 0, 19 at depth 1 and 32 at depth
    // 2. A file leaves out the chevron but keeps the same indent rule.
    const QList<Case> cases{
        {root, "chevron.right", "pin.fill", FileRow::Trailing::nothing, 6},
        {folder, "chevron.right", "folder", FileRow::Trailing::nothing, 19},
        {file, "", "doc", FileRow::Trailing::size, 32},
        {empty, "", "doc", FileRow::Trailing::nothing, 32},
    };
    for (const auto& c : cases) {
        const FileRow r(c.node, false, DiffStatus::unknown);
        EXPECT_EQ(r.disclosureSymbol(), c.disclosure) << c.node->path().toStdString();
        EXPECT_EQ(r.iconSymbol(), c.icon);
        EXPECT_EQ(r.trailing(), c.trailing);
        EXPECT_EQ(r.leadingPadding(), c.leading);
    }
    EXPECT_EQ(FileRow(file, false, DiffStatus::unknown).sizeText(), "3 KB");
    // A file whose size was never set gives an empty text, not "0 KB".
    EXPECT_EQ(FileRow(empty, false, DiffStatus::unknown).sizeText(), "");

    folder->setExpanded(true);
    EXPECT_EQ(FileRow(folder, false, DiffStatus::unknown).disclosureSymbol(), "chevron.down");
    EXPECT_EQ(FileRow(folder, false, DiffStatus::unknown).iconSymbol(), "folder") << "no open-folder icon";
    // A listing that left entries out warns on its folder's row, as a failed one does.
    folder->setListingNote(QString("left out"));
    EXPECT_EQ(FileRow(folder, false, DiffStatus::unknown).trailing(), FileRow::Trailing::error);
    folder->setListingNote(std::nullopt);
    EXPECT_EQ(FileRow(folder, false, DiffStatus::unknown).trailing(), FileRow::Trailing::nothing);
    folder->setLoadError(QString("denied"));
    EXPECT_EQ(FileRow(folder, false, DiffStatus::unknown).trailing(), FileRow::Trailing::error);
    // The load error from above is still set, so the row now has two things to report and the
    // order between them is tested.
    folder->setLoading(true);
    EXPECT_EQ(FileRow(folder, false, DiffStatus::unknown).trailing(), FileRow::Trailing::activity)
        << "a listing under way wins over an old error";

    // Fonts scale, boxes do not.
    EXPECT_DOUBLE_EQ(FileRow::nameFont(1.7).pointSizeF(), Typography::sized(QFont(), 22).pointSizeF());
    EXPECT_DOUBLE_EQ(FileRow::sizeFont(1.7).pointSizeF(), Typography::sized(QFont(), 17).pointSizeF());
    EXPECT_EQ(FileRow::chevronSize(1.7), 15.5);
    EXPECT_EQ(FileRow::iconSize(true, 1.7), 15.5);
    EXPECT_EQ(FileRow(root, false, DiffStatus::unknown).leadingPadding(), 6);
}

TEST_F(FileTreePaneTest, ClicksSelectToggleAndFocus)
{
    auto session = openSrv();
    auto pane = remotePane(session);
    FileTreeModel& tree = *session->remoteTree();
    FileList& list = *pane->list();
    session->setFocus(PaneID::terminal);
    ASSERT_EQ(list.rows().size(), 4);

    // Asks for the rectangle at each click, because rows move when a folder opens or closes. The
    // clicks go to the viewport, the widget of an item view that receives mouse events.
    const auto centre = [&](int r) { return list.rowRect(r).center(); };
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre(3));
    EXPECT_EQ(selectedPath(tree), "/srv/c.txt");
    EXPECT_EQ(session->focus(), PaneID::remoteFiles);

    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, centre(2));
    // The Control click added b to the selected c.txt, which makes two.
    EXPECT_EQ(tree.selectedIDs().size(), 2);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, centre(2));
    // With Control held, Shift does not select a range. The click takes b out again and leaves
    // c.txt as the one selected row, while the focused row is a matter of its own and stays on b.
    EXPECT_EQ(tree.selectedIDs().size(), 1) << "Command-Shift-click behaves as Command-click";
    EXPECT_EQ(selectedPath(tree), "/srv/b") << "the toggled row is still the focused row";

    tree.setSelectedID(row(tree, "/srv")->id());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(2));
    // The range runs from the focused row 0 to the clicked row 2, which covers /srv, a and b.
    EXPECT_EQ(tree.selectedIDs().size(), 3);

    // A double click on a file only selects it; on a folder it toggles.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre(3));
    // A real double click begins with a single one, so a plain click goes before it. That first
    // click has already selected the row.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, centre(3));
    EXPECT_EQ(selectedPath(tree), "/srv/c.txt");
    const auto a = row(tree, "/srv/a");
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre(1));
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, centre(1));
    EXPECT_TRUE(a->isExpanded());
    // The double click opened a, but its child row appears only when the listing is in: four rows
    // and x.txt make five.
    ASSERT_TRUE(waitChildren(a));
    EXPECT_EQ(list.rows().size(), 5);

    // The chevron toggles and selects.
    const FileRow aRow(a, false, DiffStatus::unknown);
    // A row object built just for its geometry tells where the chevron is drawn. The click has to
    // hit that area, since a single click elsewhere on the row only selects it.
    const QPoint chevron = aRow.disclosureRect(QRectF(list.rowRect(1))).center().toPoint();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, chevron);
    EXPECT_FALSE(a->isExpanded());
    EXPECT_EQ(selectedPath(tree), "/srv/a");
    EXPECT_EQ(list.rows().size(), 4);
}

TEST_F(FileTreePaneTest, NoticesUnderTheRows)
{
    Site site = serverSite();
    // The remembered path becomes the remote root, so the pane has a root before the server has
    // answered.
    site.lastPath = QStringLiteral("/srv");
    site = addSite(site);
    state->open(site, false);
    auto session = state->sessions().active();
    auto remote = remotePane(session);
    auto local = localPane(session);
    // A remote tree that is not connected yet waits.
    session->setState(ConnectionState::connecting());
    session->remoteTree()->setRoots({});
    EXPECT_TRUE(remote->list()->notice() == FileList::Notice::empty);
    EXPECT_EQ(remote->list()->noticeText(), "접속을 기다리는 중");
    session->setState(ConnectionState::connected());
    EXPECT_EQ(remote->list()->noticeText(), "비어 있음");

    // A local root that cannot be read shows the denial and its button opens the folder grant.
    session->localTree()->setRoots({homeDir() + "/missing"});
    // The folder does not exist, which the pane learns only when the read comes back, hence the
    // wait for the notice.
    ASSERT_TRUE(
        processEventsUntil([&] { return local->list()->notice() == FileList::Notice::accessDenied; }));
    EXPECT_EQ(local->list()->rows().size(), 1) << "the root row stays above the notice";
    ASSERT_TRUE(local->list()->noticeWidget());
    EXPECT_TRUE(label(*local->list()->noticeWidget(), "이 폴더는 열 권한이 없습니다"));
    auto* open = button(*local->list()->noticeWidget(), "폴더 열기…");
    ASSERT_TRUE(open);
    // The folder panel will return no choice. That keeps the local tree as it is, and the click is
    // seen in the count of panels opened.
    grants.choice = std::nullopt;
    open->click();
    EXPECT_EQ(grants.panels, 1);

    // No roots at all is empty, never denied.
    session->localTree()->setRoots({});
    EXPECT_TRUE(local->list()->notice() == FileList::Notice::empty);
    EXPECT_EQ(local->list()->noticeText(), "비어 있음");
}

// The notice under the rows scrolls with them: at the end of the scroll range it stands whole in
// view, its last line or button included, whether rows fill the pane or the pane is shorter than
// the notice itself.
TEST_F(FileTreePaneTest, TheNoticeUnderTheRowsCanBeScrolledTo)
{
    QList<RemoteEntry> many;
    // Numbers are padded to two digits, f00 to f39, so sorting by name gives the numeric order.
    for (int i = 0; i < 40; ++i)
        many.append(fileEntry(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
    auto session = openWithRemote(serverSite(), many);
    transports.last()->setListingError(
        QStringLiteral("/bad"),
        std::make_exception_ptr(TransportError::commandFailed(QStringLiteral("Permission denied"))));
    // Pinned, /bad becomes a root whose listing fails. With /srv and its 40 files that makes the
    // 42 rows of the first case.
    session->remoteTree()->togglePin(QStringLiteral("/bad"));
    session->localTree()->setRoots({homeDir() + "/missing"});

    struct Case {
        const char* what;
        // A function rather than a pane, so each pane is built when its case runs, after both
        // trees were prepared, and is gone again before the next one.
        std::function<std::unique_ptr<FileTreePane>()> pane;
        int height;
        FileList::Notice notice;
        const char* last; // the notice's last part, by its object name
        qsizetype rows;
    };
    const Case cases[] = {
        {"rows fill the pane", [&] { return remotePane(session); }, 300, FileList::Notice::listingFailed,
         "listingFailedReason", 42},
        {"a pane shorter than the notice", [&] { return localPane(session); }, 150,
         FileList::Notice::accessDenied, "chooseLocalFolder", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto pane = c.pane();
        pane->resize(400, c.height);
        FileList& list = *pane->list();
        // Notice, its widget and the rows arrive over several turns of the event loop, and the
        // scroll range is right only when all three are there.
        ASSERT_TRUE(processEventsUntil([&] {
            return list.notice() == c.notice && list.noticeWidget() && list.rows().size() == c.rows;
        })) << list.rows().size()
            << " rows";
        QApplication::processEvents();
        QWidget* last = list.noticeWidget()->findChild<QWidget*>(QLatin1String(c.last));
        ASSERT_TRUE(last);
        QScrollBar* bar = list.verticalScrollBar();
        bar->setValue(bar->maximum());
        // Lets the notice widget follow the new scroll position before it is measured.
        QApplication::processEvents();
        const QRect view = list.viewport()->rect();
        // The rectangle is mapped from the label or button into viewport coordinates. contains()
        // is true only if it fits in completely, so a last line cut in half fails.
        const QRect shown(last->mapTo(list.viewport(), QPoint(0, 0)), last->size());
        EXPECT_TRUE(view.contains(shown)) << "the end of the notice at " << shown.top() << ".."
                                          << shown.bottom() << " in a view of " << view.height();
        EXPECT_LE(list.noticeWidget()->geometry().bottom(), view.bottom());
        // And back at the start the first row is at the top.
        bar->setValue(0);
        QApplication::processEvents();
        EXPECT_EQ(list.rowRect(0).top(), 0);
    }
}

// One rule for every place that shows a name: a name without a stray byte or a control character
// reads as itself in the row, the pane's path, the status line and the new-folder sheet alike.
TEST_F(FileTreePaneTest, ANameReadsAsItselfInEveryPlaceThatShowsIt)
{
    // A lone backslash reads as itself and a newline as \n. A name that really contains the text
    // \xEC gets its backslash doubled, so it cannot be confused with an escaped byte. The lone
    // surrogate U+DCFF carries the undecodable byte FF and reads as \xFF.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("운영\\로그"), QStringLiteral("운영\\로그")},
        {QStringLiteral("new\nline"), QStringLiteral("new\\nline")},
        {QStringLiteral("\\xEC"), QStringLiteral("\\\\xEC")},
        {QStringLiteral("bad") + QChar(char16_t(0xDCFF)), QStringLiteral("bad\\xFF")},
    };
    QList<RemoteEntry> entries;
    for (const auto& [name, expected] : cases)
        entries.append(folderEntry(name));
    auto session = openWithRemote(serverSite(), entries);
    auto pane = remotePane(session);
    FileTreeModel& tree = *session->remoteTree();
    auto* path = pane->findChild<QLabel*>(QStringLiteral("path"));
    ASSERT_TRUE(path);
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(expected.toStdString());
        // The row is found by the raw name, since paths keep the real characters and the escaped
        // form is for display.
        const FileNodePtr node = row(tree, "/srv/" + name);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->shownName().toStdString(), expected.toStdString()) << "the row";
        tree.setSelectedID(node->id());
        QApplication::processEvents();
        EXPECT_EQ(path->text().toStdString(), ("/srv/" + expected).toStdString()) << "the pane's path";
        EXPECT_TRUE(session->statusLine().endsWith(" : /srv/" + expected))
            << session->statusLine().toStdString();
        // The selected row is a folder, so the new one would be created inside it and the sheet
        // names that folder as its location.
        state->requestNewFolder(session->remoteTree(), session);
        NewFolderSheet* sheet = shown<NewFolderSheet>();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("location"))->text().toStdString(),
                  ("/srv/" + expected).toStdString())
            << "the new-folder sheet";
        // Closes the sheet so that the next name opens a fresh one instead of meeting the old
        // location.
        state->dismissSheet();
    }
}

TEST_F(FileTreePaneTest, ARemotePaneThatNeverReachedItsServerSaysWhy)
{
    const QString refused = QStringLiteral("127.0.0.1:2222 에 연결할 수 없습니다 — 연결이 거부되었습니다");
    Site site = serverSite();
    site.lastPath = QStringLiteral("/srv");
    site = addSite(site);
    state->open(site, false);
    auto session = state->sessions().active();
    // Set before the event loop runs again, so the connection attempt that open began meets this
    // error.
    transports.last()->connectError = std::make_exception_ptr(TransportError::commandFailed(refused));
    auto remote = remotePane(session);
    ASSERT_TRUE(processEventsUntil([&] { return session->state().isFailed(); }));

    // The unread root stays, and under it the reason instead of nothing.
    FileList& list = *remote->list();
    // The session's failure and the notice in the list are separate steps, so each gets its own
    // wait.
    ASSERT_TRUE(processEventsUntil([&] { return list.notice() == FileList::Notice::notConnected; }));
    EXPECT_EQ(list.rows().size(), 1);
    ASSERT_TRUE(list.noticeWidget());
    EXPECT_TRUE(label(*list.noticeWidget(), "서버에 접속하지 못해 목록을 읽지 못했습니다"));
    auto* reason = list.noticeWidget()->findChild<QLabel*>(QStringLiteral("notConnectedReason"));
    ASSERT_TRUE(reason);
    // The text comes from the session's state, and as plain text, so markup in a server's message
    // would be shown and not interpreted.
    EXPECT_EQ(reason->text(), session->state().message());
    EXPECT_EQ(reason->textFormat(), Qt::PlainText);

    // Connected and listed: the notice goes.
    transports.last()->connectError = nullptr;
    transports.last()->setDirectory(QStringLiteral("/srv"), {fileEntry("a.txt")});
    state->reconnect(session);
    // Two rows are the root and a.txt, which proves that the listing arrived and not merely the
    // connection.
    ASSERT_TRUE(processEventsUntil([&] { return list.rows().size() == 2; }));
    EXPECT_TRUE(list.notice() == FileList::Notice::none);

    // A session that fails after it listed keeps its listing and shows no such notice.
    transports.last()->lastShell()->closeNow(QStringLiteral("연결이 닫혔습니다."));
    // No wait is needed, as closing the shell fails the session within the call. The notice
    // depends on whether the root was ever listed, so this failure does not bring it back.
    ASSERT_TRUE(session->state().isFailed());
    EXPECT_TRUE(list.notice() == FileList::Notice::none);
}

// An account without a shell: the server is reached, refuses the listing in its own words, and the
// shell ends. The body says those words, whether the pane was open while it happened or is built
// afresh when the session is shown again.
TEST_F(FileTreePaneTest, ARootWhoseListingFailedSaysTheServersWordsInTheBody)
{
    const QString words = QStringLiteral("This account is currently not available.");
    // Both rounds go through the same failure and differ only in when the pane is built, so one
    // that relied on signals it had heard would fail in the second round.
    for (const bool builtAfter : {false, true}) {
        SCOPED_TRACE(builtAfter ? "built on return" : "open all along");
        Site site = serverSite();
        site.lastPath = QStringLiteral("/srv");
        site = addSite(site);
        state->open(site, false);
        auto session = state->sessions().active();
        transports.last()->setListingError(QStringLiteral("/srv"),
                                           std::make_exception_ptr(TransportError::commandFailed(words)));
        std::unique_ptr<FileTreePane> pane;
        if (!builtAfter)
            pane = remotePane(session);
        const FileNodePtr root = session->remoteTree()->roots().first();
        // The order is kept on purpose: first the listing is refused, then the shell has to exist,
        // and only then is it closed. The session therefore fails after the server has already
        // answered.
        ASSERT_TRUE(processEventsUntil([&] { return root->loadError().has_value(); }));
        ASSERT_TRUE(processEventsUntil([&] { return transports.last()->lastShell() != nullptr; }));
        transports.last()->lastShell()->closeNow(QStringLiteral("셸이 종료되었습니다. (종료 코드: 1)"));
        ASSERT_TRUE(processEventsUntil([&] { return session->state().isFailed(); }));
        if (builtAfter)
            pane = remotePane(session);
        FileList& list = *pane->list();
        QApplication::processEvents();

        EXPECT_EQ(list.rows().size(), 1) << "the root row stays, with its mark";
        ASSERT_TRUE(list.noticeWidget());
        // The session has failed, just as after a refused connection, so the failure mark on the
        // root has to decide which notice is shown.
        EXPECT_FALSE(label(*list.noticeWidget(), "서버에 접속하지 못해 목록을 읽지 못했습니다"))
            << "the server was reached";
        QStringList said;
        for (QLabel* line : list.noticeWidget()->findChildren<QLabel*>()) {
            said.append(line->text());
            EXPECT_EQ(line->textFormat(), Qt::PlainText);
        }
        // The server's words may be part of a longer sentence, so they are searched for in the
        // joined text; the next check wants the complete sentence as a label of its own.
        EXPECT_TRUE(said.join(u'\n').contains(words)) << said.join(u'|').toStdString();
        EXPECT_TRUE(said.contains(*root->loadError())) << "the listing's own sentence, as the mark's help";
        // The pane goes before its session is closed, and the next round begins with a new session
        // for a new site.
        pane.reset();
        state->sessions().close(session->id());
    }
}

// What a view hears of the rows: a structural change inserts or removes just the rows it touched,
// and a row whose state changes is redrawn alone.
TEST_F(FileTreePaneTest, AChangeReachesTheListAsOnlyTheRowsItTouched)
{
    QList<RemoteEntry> entries{folderEntry("a"), folderEntry("b")};
    for (int i = 0; i < 40; ++i)
        entries.append(fileEntry(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
    auto session = openWithRemote(serverSite(), entries);
    transports.last()->setDirectory("/srv/a", {fileEntry("x.txt"), fileEntry("y.txt")});
    auto pane = remotePane(session);
    FileTreeModel& tree = *session->remoteTree();
    FileList& list = *pane->list();
    QAbstractItemModel* model = list.model();
    // Any row count or index that does not add up after a signal ends the run.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // One root, the folders a and b and 40 files make 43 rows.
    ASSERT_EQ(model->rowCount(), 43);

    struct Heard {
        int resets = 0;
        QList<std::pair<int, int>> inserted, removed, changed;
    };
    Heard heard;
    QObject::connect(model, &QAbstractItemModel::modelReset, &list, [&] { ++heard.resets; });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &list,
                     [&](const QModelIndex&, int first, int last) {
                         heard.inserted.append({first, last});
                     });
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, &list,
                     [&](const QModelIndex&, int first, int last) {
                         heard.removed.append({first, last});
                     });
    QObject::connect(model, &QAbstractItemModel::dataChanged, &list,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         heard.changed.append({from.row(), to.row()});
                     });
    using Rows = QList<std::pair<int, int>>;
    // Computes the row on each call, because opening a folder shifts what lies below it: b is row
    // 2 at first and row 4 while a is open.
    const auto rowOf = [&](const QString& path) { return int(list.rows().indexOf(row(tree, path))); };

    const FileNodePtr a = row(tree, "/srv/a");
    tree.toggle(a);
    ASSERT_TRUE(waitChildren(a));
    QApplication::processEvents();
    EXPECT_EQ(heard.resets, 0);
    // Folder a is row 1, so its two children take rows 2 and 3 and the count goes from 43 to 45.
    EXPECT_EQ(heard.inserted, (Rows{{2, 3}})) << "x.txt and y.txt under a";
    EXPECT_EQ(heard.removed, Rows{});
    EXPECT_EQ(model->rowCount(), 45);
    EXPECT_EQ(model->index(2, 0).data().toString(), "x.txt");

    // Clears what was heard, so each step is judged by its own signals.
    heard = {};
    const int f00 = rowOf("/srv/f00.txt");
    row(tree, "/srv/f00.txt")->setSize(2048);
    // No event loop turn comes in between: the setter itself has to lead to the signal, and the
    // range starts and ends on the same row.
    EXPECT_EQ(heard.changed, (Rows{{f00, f00}})) << "a new size redraws its row";
    heard = {};
    const int b = rowOf("/srv/b");
    row(tree, "/srv/b")->setLoadError(QStringLiteral("denied"));
    EXPECT_EQ(heard.changed, (Rows{{b, b}})) << "a failure mark redraws its row alone";
    EXPECT_EQ(heard.resets + heard.inserted.size() + heard.removed.size(), 0);

    heard = {};
    tree.toggle(a);
    // The children were already there, so closing takes their rows away at once, in one removal.
    EXPECT_EQ(heard.removed, (Rows{{2, 3}}));
    EXPECT_EQ(heard.inserted, Rows{});
    EXPECT_EQ(heard.resets, 0);

    // Listed again with one file more: only that one arrives.
    heard = {};
    entries.append(fileEntry(QStringLiteral("g.txt")));
    transports.last()->setDirectory("/srv", entries);
    tree.refresh(tree.roots().first());
    ASSERT_TRUE(processEventsUntil([&] { return model->rowCount() == 44; }));
    // The rows can arrive before the loading flag clears. Waiting for both lets any late signal be
    // counted too.
    ASSERT_TRUE(waitChildren(tree.roots().first()));
    EXPECT_EQ(heard.resets, 0);
    // The file g.txt sorts after f39.txt. With a closed the old rows were 0 to 42, so the new one
    // is row 43.
    EXPECT_EQ(heard.inserted, (Rows{{43, 43}}));
    EXPECT_EQ(heard.removed, Rows{});

    // A new pin comes in above the rows that were there.
    heard = {};
    // The pin's listing is prepared first, so the new root does not end up with a failure mark.
    transports.last()->setDirectory("/etc", {});
    tree.togglePin("/etc");
    EXPECT_EQ(heard.inserted, (Rows{{0, 0}}));
    EXPECT_EQ(heard.resets, 0);
    // A pinned root is shown with its full path, not with the last part alone as other rows are.
    EXPECT_EQ(model->index(0, 0).data().toString(), "/etc");
}

TEST_F(FileTreePaneTest, HeaderBorderAndOpacityFollowRiskAndFocus)
{
    Site site = serverSite();
    site.settings.risk = RiskLevel::production;
    auto session = openSrv(site);
    // All three panes belong to one session, and two of them show the same remote tree, so the
    // differences come from how each pane was built.
    auto embedded = remotePane(session, true);
    auto standalone = remotePane(session, false);
    auto local = localPane(session);

    session->setFocus(PaneID::terminal);
    // Only a standalone pane is dimmed and framed by focus; the embedded one stays at full
    // strength while the terminal has it.
    EXPECT_EQ(embedded->contentOpacity(), 1.0);
    EXPECT_EQ(standalone->contentOpacity(), 0.72);
    EXPECT_EQ(standalone->borderWidth(), 1.0);
    session->setFocus(PaneID::remoteFiles);
    EXPECT_EQ(standalone->contentOpacity(), 1.0);
    EXPECT_EQ(standalone->borderWidth(), 1.8);
    EXPECT_EQ(standalone->borderColor(), color(SiteColor::red));
    EXPECT_EQ(local->contentOpacity(), 0.72);

    EXPECT_TRUE(embedded->isProduction());
    EXPECT_FALSE(embedded->riskLabel()->isHidden());
    EXPECT_EQ(embedded->riskLabel()->text(), "운영");
    // The risk belongs to the server, so the local pane does not carry the mark even though its
    // session is a production one.
    EXPECT_FALSE(local->isProduction());
    EXPECT_TRUE(local->riskLabel()->isHidden());
    EXPECT_TRUE(local->localFolderButton());
    EXPECT_EQ(local->localFolderButton()->toolTip(), "로컬 폴더 열기…");
    EXPECT_FALSE(embedded->localFolderButton());
    // The chords of the transfer commands as this platform writes them, not the Mac glyphs.
    EXPECT_EQ(embedded->transferButton()->toolTip(), "고른 것을 로컬로 가져온다 (Ctrl+Alt+Shift+Left)");
    EXPECT_EQ(local->transferButton()->toolTip(), "고른 것을 서버로 보낸다 (Ctrl+Alt+Shift+Right)");
    EXPECT_EQ(embedded->titleLabel()->text(), "위치");

    // A click anywhere in the pane gives it the focus.
    session->setFocus(PaneID::terminal);
    QTest::mouseClick(standalone->header(), Qt::LeftButton);
    EXPECT_EQ(session->focus(), PaneID::remoteFiles);
}

TEST_F(FileTreePaneTest, TransferButtonFocusesAndTransfers)
{
    auto session = openSrv();
    auto pane = remotePane(session);
    FileTreeModel& tree = *session->remoteTree();
    tree.setSelectedID(row(tree, "/srv/a")->id());
    // The focus is moved away first, to show that the button itself brings it back to the pane.
    session->setFocus(PaneID::terminal);
    pane->transferButton()->click();
    EXPECT_EQ(session->focus(), PaneID::remoteFiles);
    ASSERT_TRUE(state->pendingTransfer().has_value()) << "a folder is confirmed first";
    // The direction follows from the side of the pane: a transfer from the remote tree is a
    // download.
    EXPECT_EQ(state->pendingTransfer()->item->direction(), TransferDirection::download);
    EXPECT_EQ(state->pendingTransfer()->item->remotePath(), "/srv/a");
}

TEST_F(FileTreePaneTest, PaneMenuItemsPerSide)
{
    auto session = openSrv();
    auto remote = remotePane(session);
    auto local = localPane(session);
    // paneMenu builds a new menu on each call and the caller owns it.
    std::unique_ptr<QMenu> remoteMenu(remote->paneMenu());
    EXPECT_EQ(titles(*remoteMenu),
              (QStringList{"여기에 새 폴더…", "새로 읽기", "---", "한 단계 되돌리기", "목록 보기로", "---",
                           "서버에서 찾기…", "차이 표시 켜기", "현재 경로 복사"}));
    std::unique_ptr<QMenu> localMenu(local->paneMenu());
    EXPECT_EQ(titles(*localMenu), (QStringList{"여기에 새 폴더…", "새로 읽기", "---", "한 단계 되돌리기",
                                               "목록 보기로", "현재 경로 복사"}));

    action(*remoteMenu, "차이 표시 켜기")->trigger();
    EXPECT_TRUE(session->diff()->isEnabled());
    EXPECT_EQ(session->focus(), PaneID::remoteFiles);
    // The titles are fixed when a menu is built, so the changed wording shows only in a new one.
    // The old menu keeps its actions and is used further below.
    std::unique_ptr<QMenu> again(remote->paneMenu());
    EXPECT_TRUE(action(*again, "차이 표시 끄기"));

    action(*remoteMenu, "서버에서 찾기…")->trigger();
    EXPECT_EQ(state->remoteSearchSession(), session);
    state->dismissSheet();

    action(*remoteMenu, "현재 경로 복사")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/srv");

    action(*remoteMenu, "여기에 새 폴더…")->trigger();
    ASSERT_TRUE(state->pendingNewFolder().has_value());
    // With no row selected, the new folder goes into the root that is shown.
    EXPECT_EQ(state->pendingNewFolder()->parent, "/srv");
    EXPECT_EQ(state->pendingNewFolder()->source, FileTreeModel::Source::remote);
    state->dismissSheet();

    action(*remoteMenu, "목록 보기로")->trigger();
    EXPECT_EQ(session->remoteTree()->viewMode(), FileTreeModel::ViewMode::flat);
    std::unique_ptr<QMenu> flatMenu(remote->paneMenu());
    EXPECT_TRUE(action(*flatMenu, "트리 보기로"));
    EXPECT_EQ(action(*remoteMenu, "새로 읽기")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
}

TEST_F(FileTreePaneTest, RowMenuItemsAndActions)
{
    auto session = openSrv();
    auto remote = remotePane(session);
    auto local = localPane(session);
    FileTreeModel& tree = *session->remoteTree();

    std::unique_ptr<QMenu> fileMenu(remote->rowMenu(row(tree, "/srv/c.txt")));
    // The two separators in a row enclose the group of folder commands, which is empty for a file.
    EXPECT_EQ(titles(*fileMenu), (QStringList{"이 파일 내려받기", "---", "터미널에서 여기로 이동",
                                              "경로를 터미널에 넣기", "---", "---", "여기에 새 폴더…",
                                              "파일 이름 바꾸기…", "경로 복사", "---", "원격에서 지우기…"}));
    std::unique_ptr<QMenu> folderMenu(remote->rowMenu(row(tree, "/srv/a")));
    EXPECT_EQ(titles(*folderMenu),
              (QStringList{"이 폴더 내려받기", "---", "터미널에서 여기로 이동", "경로를 터미널에 넣기", "---",
                           "이 폴더로 파고들기", "하위 전체 펼치기", "새로 고침", "핀에 꽂기",
                           "핀에 꽂고 이 서버에 기억", "---", "여기에 새 폴더…", "폴더 이름 바꾸기…",
                           "경로 복사", "---", "원격에서 지우기…"}));
    std::unique_ptr<QMenu> rootMenu(remote->rowMenu(tree.roots().first()));
    EXPECT_TRUE(action(*rootMenu, "핀에서 빼기")) << "the browsing root counts as pinned";
    // The root row keeps these commands so that the menu has the same shape, but they cannot be
    // chosen there.
    EXPECT_FALSE(action(*rootMenu, "폴더 이름 바꾸기…")->isEnabled());
    EXPECT_FALSE(action(*rootMenu, "원격에서 지우기…")->isEnabled());
    std::unique_ptr<QMenu> localRoot(local->rowMenu(session->localTree()->roots().first()));
    EXPECT_TRUE(action(*localRoot, "이 폴더 올려보내기"));
    EXPECT_FALSE(action(*localRoot, "터미널에서 여기로 이동"));
    EXPECT_FALSE(action(*localRoot, "핀에 꽂고 이 서버에 기억"));
    EXPECT_TRUE(action(*localRoot, "휴지통으로 보내기…"));

    // The selection step: a plain choice selects the row and focuses the pane.
    session->setFocus(PaneID::terminal);
    // The menu acts on the row it was built for, so c.txt is deleted although nothing was selected
    // before.
    action(*fileMenu, "원격에서 지우기…")->trigger();
    EXPECT_EQ(session->focus(), PaneID::remoteFiles);
    ASSERT_TRUE(state->pendingDelete().has_value());
    EXPECT_EQ(state->pendingDelete()->path, "/srv/c.txt");
    state->dismissSheet();

    action(*fileMenu, "파일 이름 바꾸기…")->trigger();
    ASSERT_TRUE(state->pendingRename().has_value());
    EXPECT_EQ(state->pendingRename()->path, "/srv/c.txt");
    state->dismissSheet();

    // With Command held the row joins the selection and the focus stays.
    session->setFocus(PaneID::terminal);
    // The pane asks this function for the held keys, because an action triggered from code carries
    // no keyboard state.
    remote->currentModifiers = [] { return Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier); };
    std::unique_ptr<QMenu> bMenu(remote->rowMenu(row(tree, "/srv/b")));
    action(*bMenu, "경로를 터미널에 넣기")->trigger();
    // The plain choices before had selected c.txt. With the keys held, b is added to it, and the
    // terminal keeps the focus it was given above.
    EXPECT_EQ(tree.selectedIDs().size(), 2);
    EXPECT_EQ(selectedPath(tree), "/srv/b");
    EXPECT_EQ(session->focus(), PaneID::terminal);
    remote->currentModifiers = [] { return Qt::KeyboardModifiers(); };

    action(*folderMenu, "이 폴더로 파고들기")->trigger();
    // Digging in makes the folder the root itself; zooming out has to bring its siblings back, so
    // the wait is for b.
    EXPECT_EQ(tree.roots().first()->path(), "/srv/a");
    tree.zoomOut();
    ASSERT_TRUE(processEventsUntil([&] { return row(tree, "/srv/b") != nullptr; }));

    std::unique_ptr<QMenu> bFolder(remote->rowMenu(row(tree, "/srv/b")));
    action(*bFolder, "핀에 꽂고 이 서버에 기억")->trigger();
    EXPECT_TRUE(state->isPinRemembered("/srv/b", session));
    // The item does two things: it pins b as the first root of this session and records the pin
    // for the server. The menu built next offers to forget the record, and that leaves the root in
    // place.
    EXPECT_EQ(tree.roots().first()->path(), "/srv/b");
    std::unique_ptr<QMenu> bAgain(remote->rowMenu(row(tree, "/srv/b")));
    action(*bAgain, "이 서버의 기억에서 핀 빼기")->trigger();
    EXPECT_FALSE(state->isPinRemembered("/srv/b", session));
    EXPECT_EQ(tree.roots().first()->path(), "/srv/b") << "forgetting leaves the session's roots alone";

    // Still the menu built at the start: its path remains that of c.txt after the roots and the
    // selection have changed.
    action(*fileMenu, "경로 복사")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/srv/c.txt");
}

TEST_F(FileTreePaneTest, MoveTerminalSendsCdToTheFolder)
{
    auto session = openSrv();
    auto pane = remotePane(session);
    FileTreeModel& tree = *session->remoteTree();
    auto shell = transports.last()->lastShell();
    ASSERT_TRUE(shell);
    pane->moveTerminal(row(tree, "/srv/c.txt"));
    EXPECT_EQ(session->focus(), PaneID::terminal);
    pane->moveTerminal(row(tree, "/srv/a"));
    // The shell collects what is written, so both commands appear in order. For the file the
    // command goes to the folder that holds it, and each path stands in single quotes and ends
    // with a newline.
    EXPECT_EQ(shell->written(), QByteArray("cd '/srv'\ncd '/srv/a'\n"));

    // A folder whose name holds a control character is refused: the line editor would act on it.
    transports.last()->setDirectory("/srv", {folderEntry("a"), folderEntry("x\x15touch pwned\r")});
    tree.reloadRoots();
    ASSERT_TRUE(processEventsUntil([&] { return row(tree, "/srv/x\x15touch pwned\r") != nullptr; }));
    session->setFocus(PaneID::remoteFiles);
    pane->moveTerminal(row(tree, "/srv/x\x15touch pwned\r"));
    // The bytes are the same as before, so no part of the refused command was sent. The focus
    // stays in the pane too, whereas an accepted command moves it to the terminal.
    EXPECT_EQ(shell->written(), QByteArray("cd '/srv'\ncd '/srv/a'\n"));
    EXPECT_EQ(state->transitionBanner(), QStringLiteral("제어 문자가 든 경로는 터미널에 넣지 않는다"));
    EXPECT_EQ(session->focus(), PaneID::remoteFiles);

    // Without a connection there is no shell to write to, so the menu item is disabled.
    session->setState(ConnectionState::idle());
    std::unique_ptr<QMenu> menu(pane->rowMenu(row(tree, "/srv/a")));
    EXPECT_FALSE(action(*menu, "터미널에서 여기로 이동")->isEnabled());
}

// Help asked anywhere in a list: below the last row (no row at all), over a row's failure mark
// (the server's sentence as it stands) and over a plain part of a row (nothing).
TEST_F(FileTreePaneTest, HelpAnywhereInTheListShowsOnlyWhatARowOffers)
{
    auto session = openSrv();
    auto remote = remotePane(session);
    auto local = localPane(session);
    FileTreeModel& tree = *session->remoteTree();
    // The text holds tags and an ampersand, so a tooltip that treated it as rich text would not
    // give the same string back.
    const QString failure = QStringLiteral("<b>denied</b>: /srv/b & <tmp>");
    row(tree, "/srv/b")->setLoadError(failure);
    QApplication::processEvents();

    const auto ask = [](FileList& list, QPoint point) {
        // Waits until the last tooltip is gone, or a lingering one would be taken for the answer
        // to this request.
        QToolTip::hideText();
        processEventsUntil([] { return !QToolTip::isVisible(); });
        QHelpEvent help(QEvent::ToolTip, point, list.viewport()->mapToGlobal(point));
        QApplication::sendEvent(list.viewport(), &help);
        return QToolTip::isVisible() ? shownToolTip(QToolTip::text()) : QString();
    };
    const auto below = [](FileList& list) {
        const int last = int(list.rows().size()) - 1;
        // Aims 12 pixels under the last row, or near the top when the list has no rows. The check
        // after it makes sure the point is still inside the list, since a point outside would
        // prove nothing.
        const int y = last < 0 ? 5 : list.rowRect(last).bottom() + 12;
        EXPECT_LT(y, list.viewport()->height()) << "the point lies inside the list";
        return QPoint(list.viewport()->width() / 2, y);
    };
    FileList& remoteList = *remote->list();
    const int b = int(remoteList.rows().indexOf(row(tree, "/srv/b")));
    const FileRow bRow(row(tree, "/srv/b"), false, DiffStatus::unknown);
    const QRectF bRect(remoteList.rowRect(b));
    struct Case {
        const char* where;
        FileList* list;
        QPoint point;
        QString shown;
    };
    const Case cases[] = {
        {"below the remote rows", &remoteList, below(remoteList), QString()},
        {"below the local rows", local->list(), below(*local->list()), QString()},
        {"over a failure mark", &remoteList,
         bRow.trailingRect(bRect, Typography::shared().scale()).center().toPoint(), failure},
        {"over a name", &remoteList, bRect.topLeft().toPoint() + QPoint(60, 4), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(*c.list, c.point), c.shown) << c.where;
    QToolTip::hideText();
}

// The pane's keys act only while the keyboard is in the pane: the sidebar's search field, or any
// other field of the window, keeps what is typed into it while the pane holds the session's focus.
TEST_F(FileTreePaneTest, KeysTypedIntoAFieldElsewhereStayThere)
{
    auto session = openSrv();
    FileTreeModel& tree = *session->remoteTree();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    column->addWidget(field);
    // The window is the pane's parent and deletes it, so a plain pointer is enough here.
    auto* pane = new FileTreePane(*state, session, session->remoteTree(), PaneID::remoteFiles,
                                  QStringLiteral("위치"), false, &window);
    column->addWidget(pane, 1);
    window.resize(400, 340);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    session->setFocus(PaneID::remoteFiles);
    // The catcher is active before the field gets the keyboard, so it is not the session's focus
    // that keeps the pane's keys away below.
    ASSERT_TRUE(pane->keyCatcher()->isActive());

    field->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
    // Sends to whichever widget has the focus, as real typing would, instead of picking the field
    // by hand.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
    // A single-line field has no use of its own for Down, and the pane would move its selection
    // with it, so this key shows most clearly who received it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
    EXPECT_EQ(selectedPath(tree), "") << "the pane took keys typed into the field";

    // A click in the pane gives it the keyboard; its keys work again.
    QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, {}, pane->list()->rowRect(0).center());
    ASSERT_TRUE(processEventsUntil([&] { return PaneKeyboard::holds(*pane); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    // The click selected row 0, the root, so one Down leads to a.
    EXPECT_EQ(selectedPath(tree), "/srv/a");

    // So does a command that assigns it the focus while the keyboard is elsewhere.
    field->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return field->hasFocus(); }));
    // The session's focus already was this pane, so the assignment has to move the keyboard even
    // though the value stays the same.
    session->setFocus(PaneID::remoteFiles);
    EXPECT_TRUE(PaneKeyboard::holds(*pane));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(selectedPath(tree), "/srv/b");
    EXPECT_EQ(field->text(), QStringLiteral("ab"));
}

// A dimmed pane (the session's focus is elsewhere) shows its list as it is now: after a scroll and
// after a re-list, the picture on screen is the one the pane renders afresh, with no stale rows.
TEST_F(FileTreePaneTest, ADimmedPaneShowsItsListAsItIsNow)
{
    QList<RemoteEntry> entries;
    // Eighty rows are far more than 300 pixels hold, which gives the scroll steps below a range to
    // move in.
    for (int i = 0; i < 80; ++i)
        entries.append(fileEntry(QStringLiteral("file%1.txt").arg(i, 2, 10, QLatin1Char('0'))));
    auto session = openWithRemote(serverSite(), entries);
    auto pane = remotePane(session, false);
    session->setFocus(PaneID::terminal);
    ASSERT_EQ(pane->contentOpacity(), FileTreePane::dimmedOpacity);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    QScrollBar* scroll = pane->list()->verticalScrollBar();
    FileTreeModel& tree = *session->remoteTree();
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The steps build on each other. The re-list leaves two rows where the pane was full, so the
    // area under them would still show old rows if it were not repainted; the last step removes
    // the dimming.
    const Step steps[] = {
        {"scrolled", [&] { scroll->setValue(scroll->value() + 37); }},
        {"scrolled back", [&] { scroll->setValue(scroll->value() - 11); }},
        {"re-listed",
         [&] {
             transports.last()->setDirectory(QStringLiteral("/srv"), {folderEntry("only")});
             tree.reloadRoots();
             ASSERT_TRUE(processEventsUntil([&] { return tree.flattened().size() == 2; }));
         }},
        {"focused", [&] { session->setFocus(PaneID::remoteFiles); }},
    };
    for (const Step& step : steps) {
        step.change();
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        // One picture is read from the screen and the other drawn anew. Both are converted to the
        // same format without alpha, because images in different formats could compare as unequal.
        const QImage onScreen =
            pane->screen()->grabWindow(pane->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage rendered = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(onScreen.size(), rendered.size()) << step.name;
        EXPECT_TRUE(onScreen == rendered) << step.name << ": the screen keeps an old picture";
    }
}

// While a shown folder is being listed its loading arc turns; it stops once the listing is in.
TEST_F(FileTreePaneTest, TheLoadingArcTurnsWhileAFolderIsListed)
{
    auto session = openSrv();
    auto pane = remotePane(session);
    FileTreeModel& tree = *session->remoteTree();
    FileList* list = pane->list();
    EXPECT_FALSE(list->isSpinning());
    // The transport holds its answers from here on, so the folder stays in its loading state for
    // as long as the test needs.
    transports.last()->setHeld(true);
    const FileNodePtr a = row(tree, "/srv/a");
    tree.toggle(a);
    ASSERT_TRUE(processEventsUntil([&] { return a->isLoading(); }));
    EXPECT_TRUE(list->isSpinning());
    const int start = list->spinnerTurn();
    // Being marked as spinning is not enough: the turn has to change by itself, which needs a
    // running timer and the event loop.
    EXPECT_TRUE(processEventsUntil([&] { return list->spinnerTurn() != start; })) << "the arc never moved";
    transports.last()->setHeld(false);
    // Holding is switched off first, then the answer that was waiting is let through, and only
    // with it can the listing finish.
    transports.last()->releaseHeld();
    ASSERT_TRUE(waitChildren(a));
    EXPECT_FALSE(list->isSpinning());
}

} // namespace
} // namespace tavik::test
