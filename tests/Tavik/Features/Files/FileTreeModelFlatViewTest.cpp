#include "TreeTestSupport.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

class FlatViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        transport = std::make_shared<FakeTransport>();
        transport->setDirectory("/srv", {folderEntry("www"), folderEntry("logs"), fileEntry("notes")});
        transport->setDirectory("/srv/www", {fileEntry("index.html")});
        transport->setDirectory("/srv/logs", {});
        transport->setDirectory("/", {folderEntry("srv")});
        transport->setDirectory("~", {});
        tree = makeRemoteTree(transport);
        tree->setRoots({"/srv"});
        root = tree->roots().first();
        tree->refresh(root);
        ASSERT_TRUE(processEventsUntil([&] { return root->didLoad(); }));
    }

    FileNodePtr child(const QString& name) const { return childNamed(root, name); }

    std::shared_ptr<FakeTransport> transport;
    std::shared_ptr<FileTreeModel> tree;
    FileNodePtr root;
};

} // namespace

TEST_F(FlatViewTest, TogglingTwiceKeepsExpansionAndSelection)
{
    auto www = child("www");
    tree->toggle(www);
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
    const Case cases[] = {{"a selected file", "notes", "/srv"},
                          {"a selected folder", "www", "/srv/www"},
                          {"nothing selected", "", "/srv"}};
    for (const auto& c : cases) {
        tree->setSelectedID(c.selected.isEmpty() ? std::nullopt : std::optional(child(c.selected)->id()));
        tree->toggleViewMode();
        ASSERT_TRUE(tree->flatCurrent()) << c.label;
        EXPECT_EQ(tree->flatCurrent()->path(), c.listed) << c.label;
        ASSERT_TRUE(processEventsUntil([&] { return tree->flatCurrent()->didLoad(); })) << c.label;
        EXPECT_EQ(tree->flattened(), tree->flatCurrent()->children()) << c.label;
        tree->toggleViewMode();
    }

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
    EXPECT_EQ(tree->flatBase(), child("www"));
    EXPECT_FALSE(tree->selectedID().has_value());
    EXPECT_TRUE(tree->selectedIDs().isEmpty());
    EXPECT_FALSE(child("www")->isExpanded());
    ASSERT_TRUE(processEventsUntil([&] { return tree->flattened().size() == 1; }));
    EXPECT_EQ(tree->flattened().first()->name(), "index.html");
}

TEST_F(FlatViewTest, AscendGoesUpAndPastTheRootReplacesTheRoots)
{
    tree->togglePin("/pinned");
    settle();
    tree->setSelectedID(child("logs")->id());
    tree->toggleViewMode();
    ASSERT_EQ(tree->flatBase(), child("logs"));

    tree->ascendFlat();
    EXPECT_EQ(tree->flatBase(), root);
    EXPECT_EQ(tree->selectedID(), child("logs")->id());
    EXPECT_EQ(tree->selectedIDs(), QSet<QUuid>{child("logs")->id()});

    tree->ascendFlat(); // past the root: its parent becomes the only root, pins dropped
    EXPECT_EQ(paths(tree->roots()), QStringList{"/"});
    EXPECT_EQ(tree->flatBase(), nullptr);
    EXPECT_EQ(tree->selectedID(), child("logs")->id()); // the selection is not changed
    ASSERT_TRUE(processEventsUntil([&] { return tree->roots().first()->didLoad(); }));
    EXPECT_EQ(names(tree->flattened()), QStringList{"srv"});

    tree->ascendFlat(); // the first root is shown without a flat base: nothing
    EXPECT_EQ(paths(tree->roots()), QStringList{"/"});
    EXPECT_EQ(tree->flatBase(), nullptr);
}

TEST_F(FlatViewTest, AscendStopsAtTheFileSystemRootAndTheHomeFolder)
{
    for (const QString& top : {QStringLiteral("/"), QStringLiteral("~")}) {
        tree->setRoots({top});
        tree->reloadRoots();
        ASSERT_TRUE(processEventsUntil([&] { return tree->roots().first()->didLoad(); }));
        if (tree->viewMode() == FileTreeModel::ViewMode::tree)
            tree->toggleViewMode();
        tree->descendFlat(tree->roots().first());
        tree->ascendFlat();
        EXPECT_EQ(paths(tree->roots()), QStringList{top});
        EXPECT_EQ(tree->flatBase(), tree->roots().first());
    }
}

TEST_F(FlatViewTest, RootHistoryIsAStack)
{
    EXPECT_FALSE(tree->popRootHistory().has_value());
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
    tree->setSelectedIDs(ids({9}));
    // Anchor row 2 (focused without resetting the set), target row 5.
    tree->toggleInSelection(rows.at(2));
    tree->extendSelection(rows.at(5));
    EXPECT_EQ(tree->selectedIDs(), ids({2, 3, 4, 5, 9}));
    EXPECT_EQ(tree->selectedID(), rows.at(5)->id());

    tree->setSelectedID(rows.at(5)->id());
    tree->extendSelection(rows.at(2));
    EXPECT_EQ(tree->selectedIDs(), ids({2, 3, 4, 5}));
    EXPECT_EQ(tree->selectedID(), rows.at(2)->id());
    // The next extension starts from the new focus.
    tree->extendSelection(rows.at(1));
    EXPECT_EQ(tree->selectedIDs(), ids({1, 2, 3, 4, 5}));

    tree->setSelectedID(std::nullopt);
    tree->extendSelection(rows.at(4));
    EXPECT_EQ(tree->selectedIDs(), ids({4}));

    tree->setSelectedID(
        FileNode::make(FileNode::Fixed{QStringLiteral("/gone"), QStringLiteral("gone"), false, 1, false})
            ->id());
    tree->extendSelection(rows.at(6));
    EXPECT_EQ(tree->selectedIDs(), ids({6}));
    EXPECT_EQ(tree->selectedID(), rows.at(6)->id());
}
