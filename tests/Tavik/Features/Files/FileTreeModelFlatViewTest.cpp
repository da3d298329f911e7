/*
 * Drives the flat view of the file tree, which lists the children of one folder instead of the
 * open tree, against a fake server. The folder shown follows from the selection when the view is
 * switched on, then moves by steps down into a folder or up to its parent, and has to stay
 * meaningful when the roots change or the folder vanishes. Listings arrive through the event loop,
 * so the tests wait until a node is loaded before they look at its rows. Further tests cover the
 * stack of earlier roots, and how the focused row and the set of selected rows change together.
 */
#include "TreeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace tavik;
using namespace tavik::test;

namespace {

class FlatViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The parent of /srv is served too, because stepping up past the root makes it a root and
        // lists it.
        transport = std::make_shared<FakeTransport>();
        transport->setDirectory("/srv", {folderEntry("www"), folderEntry("logs"), fileEntry("notes")});
        transport->setDirectory("/srv/www", {fileEntry("index.html")});
        transport->setDirectory("/srv/logs", {});
        transport->setDirectory("/", {folderEntry("srv")});
        transport->setDirectory("~", {});
        tree = makeRemoteTree(transport);
        tree->setRoots({"/srv"});
        root = tree->roots().first();
        // Setting the roots of a remote tree does not list them, so the root is listed here. Only
        // /srv is loaded when a test starts; www and logs are still unlisted, which the tests that
        // count listings rely on.
        tree->refresh(root);
        ASSERT_TRUE(processEventsUntil([&] { return root->didLoad(); }));
    }

    // Looks among the direct children of the node in root, not in the tree's present roots. After
    // a test replaces the roots, this still finds the old nodes.
    FileNodePtr child(const QString& name) const { return childNamed(root, name); }

    // Runs a refresh of the tree to its end.
    void refreshAll()
    {
        // Waits for the task of the whole reload. Waiting for didLoad() would not do, as it can
        // already be true from an earlier listing. A failed wait leaves only this helper; the
        // calling test goes on.
        bool done = false;
        auto refresh = tree->reloadRoots().then([&] { done = true; });
        ASSERT_TRUE(processEventsUntil([&] { return done; }));
    }

    std::shared_ptr<FakeTransport> transport;
    std::shared_ptr<FileTreeModel> tree;
    // The root as it was after SetUp. It is not updated when the tree gets other roots.
    FileNodePtr root;
};

} // namespace

TEST_F(FlatViewTest, TogglingTwiceKeepsExpansionAndSelection)
{
    auto www = child("www");
    tree->toggle(www);
    // The rows are recorded only once www is listed; otherwise index.html could arrive between the
    // two snapshots and make them differ.
    ASSERT_TRUE(processEventsUntil([&] { return www->didLoad(); }));
    tree->setSelectedID(child("notes")->id());
    const auto rowsBefore = tree->flattened();
    tree->toggleViewMode();
    EXPECT_EQ(tree->viewMode(), FileTreeModel::ViewMode::flat);
    tree->toggleViewMode();
    EXPECT_EQ(tree->viewMode(), FileTreeModel::ViewMode::tree);
    EXPECT_EQ(tree->flattened(), rowsBefore);
    EXPECT_EQ(tree->selectedID(), child("notes")->id());
}

TEST_F(FlatViewTest, FlatViewListsTheFolderOfTheSelection)
{
    struct Case {
        const char* label;
        QString selected; // empty: nothing selected
        QString listed;
    };
    // A file leads to the folder that holds it, a folder to itself, and no selection to the first
    // root.
    const Case cases[] = {{"a selected file", "notes", "/srv"},
                          {"a selected folder", "www", "/srv/www"},
                          {"nothing selected", "", "/srv"}};
    for (const auto& c : cases) {
        tree->setSelectedID(c.selected.isEmpty() ? std::nullopt : std::optional(child(c.selected)->id()));
        tree->toggleViewMode();
        ASSERT_TRUE(tree->flatCurrent()) << c.label;
        EXPECT_EQ(tree->flatCurrent()->path(), c.listed) << c.label;
        // Of the folders shown here, www has not been listed before; the switch to the flat view
        // starts its listing.
        ASSERT_TRUE(processEventsUntil([&] { return tree->flatCurrent()->didLoad(); })) << c.label;
        // The flat rows are the children alone. The folder itself is no row, unlike the root in
        // the tree view.
        EXPECT_EQ(tree->flattened(), tree->flatCurrent()->children()) << c.label;
        // Back to the tree view, since the call flips the mode and the next case has to enter the
        // flat view anew for its selection to count.
        tree->toggleViewMode();
    }

    // A tree without roots can still be switched; it then has no folder to show and no rows.
    auto empty = makeRemoteTree(transport);
    empty->toggleViewMode();
    EXPECT_EQ(empty->viewMode(), FileTreeModel::ViewMode::flat);
    EXPECT_EQ(empty->flatBase(), nullptr);
    EXPECT_TRUE(empty->flattened().isEmpty());
}

TEST_F(FlatViewTest, FlatViewListsAFolderOnlyWhenItWasNeverListed)
{
    tree->setSelectedID(child("www")->id());
    tree->toggleViewMode();
    ASSERT_TRUE(processEventsUntil([&] { return child("www")->didLoad(); }));
    EXPECT_EQ(transport->listedPaths().count("/srv/www"), 1);
    tree->toggleViewMode();
    tree->toggleViewMode();
    // A second listing would start through the event loop, so it gets time to show up before the
    // count is compared.
    settle();
    EXPECT_EQ(transport->listedPaths().count("/srv/www"), 1);
}

TEST_F(FlatViewTest, DescendOnlyIntoFoldersInFlatView)
{
    tree->descendFlat(child("www")); // tree view: nothing
    EXPECT_EQ(tree->flatBase(), nullptr);
    tree->toggleViewMode();
    tree->setSelectedID(child("notes")->id());
    tree->descendFlat(child("notes")); // a file: nothing
    EXPECT_EQ(tree->flatCurrent(), root);
    EXPECT_TRUE(tree->selectedID().has_value());

    tree->descendFlat(child("www"));
    // Stepping down moves the base and clears both the focus and the selected set, as the rows
    // they named are no longer shown. The folder is not marked as expanded, so the tree view looks
    // as before on return.
    EXPECT_EQ(tree->flatBase(), child("www"));
    EXPECT_FALSE(tree->selectedID().has_value());
    EXPECT_TRUE(tree->selectedIDs().isEmpty());
    EXPECT_FALSE(child("www")->isExpanded());
    // The row count tells the stages apart: /srv has three rows, www none until its listing
    // arrives and then one.
    ASSERT_TRUE(processEventsUntil([&] { return tree->flattened().size() == 1; }));
    EXPECT_EQ(tree->flattened().first()->name(), "index.html");
}

TEST_F(FlatViewTest, AscendGoesUpAndPastTheRootReplacesTheRoots)
{
    // The pin gives the tree a second root, so that the step past /srv can show that it drops the
    // other roots as well.
    tree->togglePin("/pinned");
    settle();
    tree->setSelectedID(child("logs")->id());
    tree->toggleViewMode();
    ASSERT_EQ(tree->flatBase(), child("logs"));

    tree->ascendFlat();
    EXPECT_EQ(tree->flatBase(), root);
    // After a step up, the folder just left is the focused row and the only selected one.
    EXPECT_EQ(tree->selectedID(), child("logs")->id());
    EXPECT_EQ(tree->selectedIDs(), QSet<QUuid>{child("logs")->id()});

    tree->ascendFlat(); // past the root: its parent becomes the only root, pins dropped
    EXPECT_EQ(paths(tree->roots()), QStringList{"/"});
    EXPECT_EQ(tree->flatBase(), nullptr);
    // The id comes from the old root node, which the fixture still holds; the tree itself now has
    // / as its root.
    EXPECT_EQ(tree->selectedID(), child("logs")->id()); // the selection is not changed
    ASSERT_TRUE(processEventsUntil([&] { return tree->roots().first()->didLoad(); }));
    EXPECT_EQ(names(tree->flattened()), QStringList{"srv"});

    tree->ascendFlat(); // the first root is shown without a flat base: nothing
    EXPECT_EQ(paths(tree->roots()), QStringList{"/"});
    EXPECT_EQ(tree->flatBase(), nullptr);
}

TEST_F(FlatViewTest, TheListViewWorksInTheFolderItShows)
{
    // Whatever row is focused in it, every command that asks for the tree's folder gets the one the
    // list shows, as its heading does.
    const struct {
        const char* label;
        std::function<void()> step;
        QString shown;
    } cases[] = {
        {"stepped into a folder", [&] { tree->descendFlat(child("www")); }, "/srv/www"},
        {"a file of it focused",
         [&] {
             ASSERT_TRUE(processEventsUntil([&] { return rowNamed(*tree, "index.html") != nullptr; }));
             tree->setSelectedID(rowNamed(*tree, "index.html")->id());
         },
         "/srv/www"},
        {"stepped up, the folder left focused", [&] { tree->ascendFlat(); }, "/srv"},
        {"a folder row focused", [&] { tree->setSelectedID(child("logs")->id()); }, "/srv"},
    };
    tree->toggleViewMode();
    // The cases build on each other: each step starts from the folder and focus the one before
    // left, so their order matters.
    for (const auto& c : cases) {
        c.step();
        ASSERT_TRUE(tree->flatCurrent()) << c.label;
        EXPECT_EQ(tree->flatCurrent()->path(), c.shown) << c.label;
        EXPECT_EQ(tree->currentPath(), c.shown) << c.label;
    }
    // The tree view keeps working in the focused folder.
    tree->toggleViewMode();
    // The focus is still on logs from the last case. The flat view ignored it for the current
    // path, the tree view uses it.
    EXPECT_EQ(tree->currentPath(), "/srv/logs");

    auto empty = makeRemoteTree(transport);
    empty->toggleViewMode();
    // Without a root to name, the current path falls back to the home folder.
    EXPECT_EQ(empty->currentPath(), "~");
}

TEST_F(FlatViewTest, ARefreshListsTheShownFolderAgain)
{
    tree->toggleViewMode();
    // www is shown flat but not expanded, so a refresh that visits only roots and expanded folders
    // would miss it.
    tree->descendFlat(child("www"));
    ASSERT_TRUE(processEventsUntil([&] { return child("www")->didLoad(); }));
    transport->addEntry("/srv/www", fileEntry("made-on-the-server.html"));
    const qsizetype before = transport->listedPaths().size();
    refreshAll();
    // The root is listed first and the shown folder after it. The new file appears only because of
    // the second listing.
    EXPECT_EQ(transport->listedPaths().mid(before), (QStringList{"/srv", "/srv/www"}));
    EXPECT_EQ(names(tree->flattened()), (QStringList{"index.html", "made-on-the-server.html"}));

    // Shown at its root, the list is listed once.
    tree->ascendFlat();
    ASSERT_EQ(tree->flatCurrent(), root);
    const qsizetype atRoot = transport->listedPaths().size();
    refreshAll();
    // One entry, not two: the shown folder is the root itself here, which the reload has already
    // listed.
    EXPECT_EQ(transport->listedPaths().mid(atRoot), QStringList{"/srv"});
}

TEST_F(FlatViewTest, TheListViewFollowsARootChange)
{
    tree->togglePin("/pinned");
    transport->setDirectory("/pinned", {fileEntry("p")});
    settle();
    tree->setSelectedID(child("www")->id());
    tree->toggleViewMode();
    ASSERT_EQ(tree->flatBase(), child("www"));

    // Drilling into the focused folder shows it as the only root.
    tree->ascendFlat();
    // The step up left www focused, and that focus is what the zoom goes into.
    ASSERT_EQ(tree->selectedNode(), child("www"));
    tree->zoomIntoSelection();
    ASSERT_EQ(paths(tree->roots()), QStringList{"/srv/www"});
    ASSERT_TRUE(tree->flatCurrent());
    // The list has to show the node that is the root now, not the node for the same path under the
    // old root.
    EXPECT_EQ(tree->flatCurrent(), tree->roots().first());
    ASSERT_TRUE(processEventsUntil([&] { return tree->roots().first()->didLoad(); }));
    EXPECT_EQ(names(tree->flattened()), QStringList{"index.html"});
    EXPECT_EQ(tree->currentPath(), "/srv/www");

    // One step back shows the folder that holds the one shown before.
    tree->zoomOut();
    ASSERT_EQ(paths(tree->roots()), (QStringList{"/pinned", "/srv"}));
    // Taken from the tree again rather than from the fixture, so that the checks are about the
    // node in place after zoomOut(). It is second because the pin stands in front.
    auto srv = tree->roots().at(1);
    EXPECT_EQ(tree->flatCurrent(), srv);
    EXPECT_EQ(tree->currentPath(), "/srv");
    ASSERT_TRUE(processEventsUntil([&] { return srv->didLoad(); }));
    // Folders come before files and each group is in name order, although the server gave www
    // before logs.
    EXPECT_EQ(names(tree->flattened()), (QStringList{"logs", "www", "notes"}));

    // A new pin in front of the roots leaves the list where it is.
    tree->togglePin("/elsewhere");
    // The pin moves /srv to a later place among the roots, so the shown folder must be kept as a
    // node and not as a position.
    EXPECT_EQ(tree->flatCurrent(), srv);

    // Unpinning the root that holds the shown folder shows the first root that stays.
    ASSERT_TRUE(processEventsUntil([&] { return srv->didLoad(); }));
    // The shown folder now lies below the root about to be removed, not at it, so the tree has to
    // notice that www goes with /srv.
    tree->descendFlat(childNamed(srv, "www"));
    tree->togglePin("/srv");
    ASSERT_EQ(paths(tree->roots()), (QStringList{"/elsewhere", "/pinned"}));
    EXPECT_EQ(tree->flatCurrent(), tree->roots().first());
    EXPECT_EQ(tree->currentPath(), "/elsewhere");
    settle();
}

TEST_F(FlatViewTest, AShownFolderGoneFromTheTreeGivesWayToTheFolderAboveIt)
{
    // The folder the list shows leaves the tree when the folder above it is listed without it:
    // the list then shows that folder, and a step up stays within the roots the user chose.
    const struct {
        const char* label;
        std::function<void()> change;
        QStringList rows;
    } cases[] = {
        {"removed on the server",
         [&] {
             transport->setDirectory("/srv", {folderEntry("logs"), fileEntry("notes")});
         },
         {"logs", "notes"}},
        {"the folder above could not be listed",
         [&] { transport->setListingError("/srv", std::make_exception_ptr(std::runtime_error("gone"))); },
         {}},
    };
    for (const auto& c : cases) {
        // Each case damages the fake server, so each gets a new transport, tree and root. The
        // framework has already run this once before the test body.
        SetUp();
        tree->togglePin("/pinned");
        transport->setDirectory("/pinned", {});
        settle();
        tree->toggleViewMode();
        tree->descendFlat(child("www"));
        // www has to be listed and shown before the change, so that it vanishes while in use.
        ASSERT_TRUE(processEventsUntil([&] { return child("www")->didLoad(); })) << c.label;
        c.change();
        refreshAll();
        EXPECT_EQ(tree->flatCurrent(), root) << c.label;
        // A failed listing leaves the folder without rows, where a folder removed on the server
        // leaves the other entries.
        EXPECT_EQ(names(tree->flattened()), c.rows) << c.label;
        EXPECT_EQ(tree->currentPath(), "/srv") << c.label;
        // The pin is still there: the list fell back to /srv without the step past the root that
        // would replace all roots.
        EXPECT_EQ(paths(tree->roots()), (QStringList{"/pinned", "/srv"})) << c.label;
    }
}

TEST_F(FlatViewTest, AscendStopsAtTheFileSystemRootAndTheHomeFolder)
{
    // Neither of these has a folder above it, so a step up must leave roots and base as they are.
    for (const QString& top : {QStringLiteral("/"), QStringLiteral("~")}) {
        tree->setRoots({top});
        tree->reloadRoots();
        ASSERT_TRUE(processEventsUntil([&] { return tree->roots().first()->didLoad(); }));
        // The mode outlasts a change of roots. Flipping it without a look would put the second
        // pass back into the tree view, where descendFlat() does nothing.
        if (tree->viewMode() == FileTreeModel::ViewMode::tree)
            tree->toggleViewMode();
        // Sets the root as an explicit base. Without a base, ascendFlat() does nothing anyway and
        // the check would prove little.
        tree->descendFlat(tree->roots().first());
        tree->ascendFlat();
        EXPECT_EQ(paths(tree->roots()), QStringList{top});
        EXPECT_EQ(tree->flatBase(), tree->roots().first());
    }
}

TEST_F(FlatViewTest, RootHistoryIsAStack)
{
    EXPECT_FALSE(tree->popRootHistory().has_value());
    // Each push keeps the root paths of that moment: first /srv alone, then /pinned and /srv. They
    // come back last one first, and an empty stack gives no value.
    tree->pushRootHistory();
    tree->togglePin("/pinned");
    tree->pushRootHistory();
    EXPECT_EQ(tree->popRootHistory(), (QStringList{"/pinned", "/srv"}));
    EXPECT_EQ(tree->popRootHistory(), QStringList{"/srv"});
    EXPECT_FALSE(tree->popRootHistory().has_value());
    settle();
}

TEST_F(FlatViewTest, CommandClickTogglesOneRowAndFocusesIt)
{
    auto www = child("www");
    auto notes = child("notes");
    tree->setSelectedID(notes->id());
    tree->toggleInSelection(www);
    // A toggle adds to the set and moves the focus, whereas setSelectedID() makes its row the only
    // one selected.
    EXPECT_EQ(tree->selectedIDs(), (QSet<QUuid>{notes->id(), www->id()}));
    EXPECT_EQ(tree->selectedID(), www->id());
    tree->toggleInSelection(www);
    EXPECT_EQ(tree->selectedIDs(), QSet<QUuid>{notes->id()});
    EXPECT_EQ(tree->selectedID(), www->id()); // still focused, though no longer selected
    EXPECT_FALSE(tree->suppressSelectionSync());
}

TEST(FlatViewSelection, ShiftClickAddsTheRangeAndKeepsEarlierRows)
{
    auto transport = std::make_shared<FakeTransport>();
    QList<RemoteEntry> entries;
    for (int i = 1; i <= 9; ++i)
        entries.append(fileEntry(QStringLiteral("f%1").arg(i)));
    transport->setDirectory("/r", entries);
    auto tree = makeRemoteTree(transport);
    tree->setRoots({"/r"});
    tree->reloadRoots();
    ASSERT_TRUE(processEventsUntil([&] { return tree->roots().first()->didLoad(); }));
    // The row number equals the number in the file name, with the root at 0, so the index sets
    // below can be read as file names.
    const auto rows = tree->flattened(); // the root and f1..f9
    ASSERT_EQ(rows.size(), 10);
    auto ids = [&](std::initializer_list<int> indexes) {
        QSet<QUuid> set;
        for (int i : indexes)
            set.insert(rows.at(i)->id());
        return set;
    };

    tree->setSelectedID(rows.at(9)->id());
    tree->setSelectedID(rows.at(2)->id());
    tree->toggleInSelection(rows.at(9));
    tree->setSelectedIDs(ids({2, 9}));
    tree->setSelectedID(std::nullopt);
    // Leaves row 9 selected and nothing focused, after which the toggle of row 2 adds it to the
    // set and makes it the anchor.
    tree->setSelectedIDs(ids({9}));
    // Anchor row 2 (focused without resetting the set), target row 5.
    tree->toggleInSelection(rows.at(2));
    tree->extendSelection(rows.at(5));
    EXPECT_EQ(tree->selectedIDs(), ids({2, 3, 4, 5, 9}));
    EXPECT_EQ(tree->selectedID(), rows.at(5)->id());

    tree->setSelectedID(rows.at(5)->id());
    // Setting the focus had reduced the set to row 5. The range also works upwards: from 5 to 2 it
    // takes in both ends.
    tree->extendSelection(rows.at(2));
    EXPECT_EQ(tree->selectedIDs(), ids({2, 3, 4, 5}));
    EXPECT_EQ(tree->selectedID(), rows.at(2)->id());
    // The next extension starts from the new focus.
    tree->extendSelection(rows.at(1));
    EXPECT_EQ(tree->selectedIDs(), ids({1, 2, 3, 4, 5}));

    // Without a focus there is no anchor, so only the clicked row is selected.
    tree->setSelectedID(std::nullopt);
    tree->extendSelection(rows.at(4));
    EXPECT_EQ(tree->selectedIDs(), ids({4}));

    // The focus is an id that no row has. This counts as having no anchor, and the stale id does
    // not stay in the set.
    tree->setSelectedID(
        FileNode::make(FileNode::Fixed{QStringLiteral("/gone"), QStringLiteral("gone"), false, 1, false})
            ->id());
    tree->extendSelection(rows.at(6));
    EXPECT_EQ(tree->selectedIDs(), ids({6}));
    EXPECT_EQ(tree->selectedID(), rows.at(6)->id());
}
