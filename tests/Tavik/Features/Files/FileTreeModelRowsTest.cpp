/*
 * Checks the row ranges a file tree announces against the rows its structure gives, and what
 * single nodes report when they change. Each test starts from a listed /srv served by a fake
 * transport. Listings arrive through the event loop, so a step that asks for one has to settle
 * before rows are compared. One helper works the shown rows out anew from view mode and expansion,
 * another patches a copy from the announced ranges alone, and the tree's own list must equal both.
 * The later tests hold nodes past their removal and look at what those still know and tell.
 */
#include "TreeTestSupport.h"

#include "Common/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tavik;
using namespace tavik::test;

namespace {

// The shown rows as the tree's structure says they are, walked afresh.
QList<FileNodePtr> walked(const FileTreeModel& tree)
{
    QList<FileNodePtr> rows;
    // The flat view shows the direct children of one folder and no row for the folder itself;
    // expansion plays no part. Without a current folder the result is empty.
    if (tree.viewMode() == FileTreeModel::ViewMode::flat) {
        if (const auto base = tree.flatCurrent())
            rows = base->children();
        return rows;
    }
    // Parent first, then its children in order, which is the order of the rows. A collapsed node
    // adds itself but nothing below it, even if a folder inside it is still expanded.
    const std::function<void(const FileNodePtr&)> walk = [&](const FileNodePtr& node) {
        rows.append(node);
        if (node->isExpanded())
            for (const auto& child : node->children())
                walk(child);
    };
    for (const auto& root : tree.roots())
        walk(root);
    return rows;
}

// Follows the tree's row signals on a copy of its rows, as a view does, and records the ranges.
struct RowsWatch {
    // The handlers capture this, so a watch has to stay alive and at its address for as long as
    // the tree can signal. The copy starts from the rows shown now; rows that came earlier are not
    // in the recorded ranges.
    explicit RowsWatch(FileTreeModel& tree) : tree(tree), rows(tree.flattened())
    {
        QObject::connect(&tree, &FileTreeModel::rowsAboutToBeInserted, &tree,
                         [this](qsizetype first, qsizetype last) {
                             pending = {first, last};
                         });
        QObject::connect(&tree, &FileTreeModel::rowsInserted, &tree, [this](qsizetype first, qsizetype last) {
            EXPECT_EQ(pending, (Range{first, last})) << "inserted what was announced";
            // Ranges include both ends. Going upwards puts each row at its final index, since the
            // rows before it are already in place; the tree's list holds the new rows by the time
            // this signal comes.
            for (qsizetype i = first; i <= last; ++i)
                rows.insert(i, this->tree.rows().at(i));
            inserted.append({first, last});
        });
        QObject::connect(
            &tree, &FileTreeModel::rowsAboutToBeRemoved, &tree, [this](qsizetype first, qsizetype last) {
                // Compares nodes, not names, so a copy that has drifted from the tree shows up
                // here, before the rows go.
                EXPECT_EQ(this->tree.rows().mid(first, last - first + 1), rows.mid(first, last - first + 1))
                    << "the rows announced as going are still there";
                pending = {first, last};
            });
        QObject::connect(&tree, &FileTreeModel::rowsRemoved, &tree, [this](qsizetype first, qsizetype last) {
            EXPECT_EQ(pending, (Range{first, last}));
            rows.remove(first, last - first + 1);
            removed.append({first, last});
        });
    }

    using Range = std::pair<qsizetype, qsizetype>;
    // Forgets the ranges but keeps the copied rows, so an error in one step carries into the
    // comparisons of the following ones.
    void clear()
    {
        inserted.clear();
        removed.clear();
    }

    FileTreeModel& tree;
    QList<FileNodePtr> rows;
    Range pending{-1, -1};
    QList<Range> inserted, removed;
};

// Every test begins with five rows: /srv at 0, a at 1, b at 2, c.txt at 3 and d.txt at 4, with
// both folders collapsed.
class TreeRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        transport = std::make_shared<FakeTransport>();
        tree = makeRemoteTree(transport);
        transport->setDirectory("/srv",
                                {folderEntry("a"), folderEntry("b"), fileEntry("c.txt"), fileEntry("d.txt")});
        transport->setDirectory("/srv/a", {folderEntry("deep"), fileEntry("x.txt")});
        transport->setDirectory("/srv/a/deep", {fileEntry("y.txt")});
        transport->setDirectory("/srv/b", {fileEntry("z.txt")});
        transport->setDirectory("/etc", {fileEntry("hosts")});
        tree->setRoots({"/srv"});
        tree->refresh(tree->roots().first());
        EXPECT_TRUE(settled());
    }

    // Listings start after the operation that asks for them returns: let them start, then finish.
    bool settled()
    {
        settle();
        // Only shown rows are looked at. Without the settle() before it, this could succeed at
        // once, as a listing not yet started marks no row as loading.
        return processEventsUntil([&] {
            for (const auto& row : tree->flattened())
                if (row->isLoading())
                    return false;
            return true;
        });
    }

    std::shared_ptr<FakeTransport> transport;
    std::shared_ptr<FileTreeModel> tree;
};

} // namespace

// Each change tells just the rows it moved; a view that follows the ranges ends with the rows the
// tree's structure shows.
TEST_F(TreeRowsTest, EachChangeTellsOnlyTheRowsItMoved)
{
    RowsWatch watch(*tree);
    using Ranges = QList<RowsWatch::Range>;
    // Called inside the steps' lambdas, so the path is looked up when a step runs, among the rows
    // the earlier steps left.
    const auto node = [&](const QString& path) {
        for (const auto& row : tree->flattened())
            if (row->path() == path)
                return row;
        ADD_FAILURE() << "no row " << path.toStdString();
        return FileNodePtr();
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        Ranges inserted, removed;
    };
    // The steps build on each other, so their order fixes the numbers. Opening a puts deep and
    // x.txt at 2 and 3; opening deep puts y.txt at 3 and moves b to 5, so z.txt lands at 6.
    // Closing a takes deep, y.txt and x.txt, 2 to 4, as one range. Later, the flat view drops only
    // /srv's row, because its children are the rows that remain; entering a swaps those four for
    // two, and the tree view returns with five.
    const Step steps[] = {
        {"expand a", [&] { tree->toggle(node("/srv/a")); }, {{2, 3}}, {}},
        {"expand a/deep", [&] { tree->toggle(node("/srv/a/deep")); }, {{3, 3}}, {}},
        {"expand b below", [&] { tree->toggle(node("/srv/b")); }, {{6, 6}}, {}},
        {"collapse a with its open folder", [&] { tree->toggle(node("/srv/a")); }, {}, {{2, 4}}},
        {"a listing with one more file",
         [&] {
             // The rows are now /srv, a, b, z.txt, c.txt, d.txt, so cc.txt comes in at 5. This
             // only changes what the transport will answer; the tree learns of it through the
             // refresh.
             transport->setDirectory("/srv", {folderEntry("a"), folderEntry("b"), fileEntry("c.txt"),
                                              fileEntry("cc.txt"), fileEntry("d.txt")});
             tree->refresh(tree->roots().first());
         },
         {{5, 5}},
         {}},
        {"a listing without b",
         [&] {
             // b is still open, so its row at 2 and z.txt at 3 leave together as one range.
             transport->setDirectory(
                 "/srv", {folderEntry("a"), fileEntry("c.txt"), fileEntry("cc.txt"), fileEntry("d.txt")});
             tree->refresh(tree->roots().first());
         },
         {},
         {{2, 3}}},
        {"a pin in front, then its listing", [&] { tree->togglePin("/etc"); }, {{0, 0}, {1, 1}}, {}},
        {"the pin taken away", [&] { tree->togglePin("/etc"); }, {}, {{0, 1}}},
        {"the flat view", [&] { tree->toggleViewMode(); }, {}, {{0, 0}}},
        {"into a", [&] { tree->descendFlat(node("/srv/a")); }, {{0, 1}}, {{0, 3}}},
        {"back to the tree", [&] { tree->toggleViewMode(); }, {{0, 4}}, {{0, 1}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        watch.clear();
        step.change();
        ASSERT_TRUE(settled());
        EXPECT_EQ(watch.inserted, step.inserted);
        EXPECT_EQ(watch.removed, step.removed);
        EXPECT_EQ(tree->flattened(), walked(*tree));
        EXPECT_EQ(watch.rows, tree->flattened()) << "the ranges told add up to the rows";
        // Follows from equal nodes; when those differ, it gives the difference as paths.
        EXPECT_EQ(paths(tree->flattened()), paths(walked(*tree)));
    }
}

// A node tells its tree what changed, once per change; a node its folder has let go of tells nobody
// and moves no row.
TEST_F(TreeRowsTest, NodesTellTheirTreeWhatChanged)
{
    QList<std::pair<const FileNode*, FileNode::Change>> heard;
    QObject::connect(tree.get(), &FileTreeModel::nodeChanged, tree.get(),
                     [&](const FileNode* node, FileNode::Change change) {
                         heard.append({node, change});
                     });
    const FileNodePtr c = rowNamed(*tree, "c.txt");
    const FileNodePtr b = rowNamed(*tree, "b");
    ASSERT_TRUE(c && b);
    using Heard = QList<std::pair<const FileNode*, FileNode::Change>>;
    struct Case {
        const char* what;
        std::function<void()> change;
        Heard expected;
    };
    // Run in order on the same nodes: the second size case expects silence because the first
    // already set 5.
    const Case cases[] = {
        {"size", [&] { c->setSize(5); }, {{c.get(), FileNode::Change::size}}},
        {"the same size", [&] { c->setSize(5); }, {}},
        {"time",
         [&] { c->setModified(QDateTime::fromSecsSinceEpoch(7, Qt::UTC)); },
         {{c.get(), FileNode::Change::modified}}},
        {"failure",
         [&] { b->setLoadError(QStringLiteral("denied")); },
         {{b.get(), FileNode::Change::loadError}}},
        {"note",
         [&] { b->setListingNote(QStringLiteral("left out")); },
         {{b.get(), FileNode::Change::listingNote}}},
        {"loading", [&] { b->setLoading(true); }, {{b.get(), FileNode::Change::loading}}},
        {"root listed",
         [&] { tree->roots().first()->setDidLoad(false); },
         {{tree->roots().first().get(), FileNode::Change::didLoad}}},
    };
    for (const Case& step : cases) {
        heard.clear();
        step.change();
        EXPECT_EQ(heard, step.expected) << step.what;
    }
    // No listing is behind the loading mark set by hand above, so nothing else would clear it and
    // settled() would wait on b's row.
    b->setLoading(false);

    // Listed again without c.txt: the node that went is no longer the tree's.
    transport->setDirectory("/srv", {folderEntry("a"), folderEntry("b"), fileEntry("d.txt")});
    tree->refresh(tree->roots().first());
    ASSERT_TRUE(settled());
    const QList<FileNodePtr> before = tree->flattened();
    heard.clear();
    // c still holds the node alive, so the setter runs on a real object that has left its folder.
    c->setSize(99);
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_EQ(tree->flattened(), before);
    EXPECT_EQ(tree->parent(c), nullptr);
    // b was in both listings and stayed the same node, so the pointer taken before the refresh
    // still has its parent.
    EXPECT_EQ(tree->parent(b), tree->roots().first());
}

// A row's path follows from its folder; a row someone still holds after its folders were let go of
// keeps the path it had.
TEST_F(TreeRowsTest, ARowKeepsItsPathAfterItsFoldersWent)
{
    tree->toggle(rowNamed(*tree, "a"));
    ASSERT_TRUE(settled());
    tree->toggle(rowNamed(*tree, "deep"));
    ASSERT_TRUE(settled());
    // Only the two files are held here, not a or deep, so replacing the root lets their folders go
    // while the files live on.
    FileNodePtr y = rowNamed(*tree, "y.txt");
    FileNodePtr x = rowNamed(*tree, "x.txt");
    ASSERT_TRUE(y && x);
    EXPECT_EQ(y->path(), "/srv/a/deep/y.txt");

    // The whole tree goes: a new root replaces /srv.
    tree->setRoots({"/etc"});
    // Just the new root: /etc has not been listed, so hosts is no row yet.
    ASSERT_TRUE(tree->flattened().size() == 1);
    EXPECT_EQ(y->path(), "/srv/a/deep/y.txt");
    EXPECT_EQ(x->path(), "/srv/a/x.txt");
    EXPECT_EQ(y->parent(), nullptr);
    y->setSize(3); // heard by nobody, harmless
    EXPECT_EQ(tree->parent(y), nullptr);
}
