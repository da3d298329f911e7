/*
 * Covers moving through the file tree by keyboard and by path: stepping over rows, opening and
 * closing folders, type-ahead, zooming into a folder and out again, revealing a path and restoring
 * open folders. Most tests serve folders from a fake server, open roots on a remote tree, act, and
 * wait in the event loop for the listings that follow. The fixture also records the expansions the
 * tree reports, since some actions report them and others must not. One test runs the same
 * navigations on a local and a remote tree and counts the listings each one starts.
 */
#include "TreeTestSupport.h"

#include "Common/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

using namespace tavik;
using namespace tavik::test;

namespace {

class NavigationTest : public ::testing::Test {
protected:
    // Starts with no folders and no roots; each test serves what it needs before it opens a root.
    void SetUp() override
    {
        transport = std::make_shared<FakeTransport>();
        tree = makeRemoteTree(transport);
        // Collects the paths the tree reports as expanded. An empty list after an action shows
        // that it opened folders without reporting them.
        tree->onDidExpand = [this](const QString& path) { expansions.append(path); };
    }

    void serve(const QString& path, QList<RemoteEntry> entries)
    {
        transport->setDirectory(path, std::move(entries));
    }

    // Roots set and listed.
    void open(const QStringList& roots)
    {
        tree->setRoots(roots);
        // A remote tree does not list its roots when they are set, so the listing is asked for
        // here.
        tree->reloadRoots();
        ASSERT_TRUE(processEventsUntil([&] {
            // A root counts as finished when it was listed or its listing failed. Without the
            // check for an error, a folder that cannot be listed would hold up the wait until it
            // times out.
            for (const auto& root : tree->roots())
                if (root->isLoading() || (!root->didLoad() && !root->loadError()))
                    return false;
            return true;
        }));
    }

    // Gives -1 both for no id and for an id that is not among the visible rows.
    int rowIndex(const std::optional<QUuid>& id) const
    {
        const auto rows = tree->flattened();
        for (int i = 0; i < rows.size(); ++i)
            if (id && rows.at(i)->id() == *id)
                return i;
        return -1;
    }

    void focusRow(int index) { tree->setSelectedID(tree->flattened().at(index)->id()); }

    std::shared_ptr<FakeTransport> transport;
    std::shared_ptr<FileTreeModel> tree;
    QStringList expansions;
};

QList<RemoteEntry> nineFiles()
{
    // Single digits keep name order and number order alike, so below one root, row 3 is f3.
    QList<RemoteEntry> entries;
    for (int i = 1; i <= 9; ++i)
        entries.append(fileEntry(QStringLiteral("f%1").arg(i)));
    return entries;
}

// Takes the tree and the paths by value, because the coroutine is suspended while folders are
// listed and references to the caller's temporaries would not last. The flag is the caller's own
// variable, so the caller has to wait for it before leaving its scope.
QCoro::Task<> restoreThenFlag(std::shared_ptr<FileTreeModel> tree, QStringList paths, bool* finished)
{
    co_await tree->restore(paths);
    *finished = true;
}

} // namespace

TEST_F(NavigationTest, MoveSelectionClampsToTheVisibleRows)
{
    serve("/srv", nineFiles()); // ten visible rows with the root
    open({"/srv"});
    struct Case {
        int focus; // -1: nothing focused
        qint64 step;
        int expected;
    };
    // With nothing focused, the step counts from row 0: +1 gives row 1, and -1 is held at 0. From
    // row 2, +15 would be 17 and is held at 9. The two extreme steps show that the target is not
    // found by plain addition, since 3 plus the largest qint64 would overflow.
    const Case cases[] = {{-1, +1, 1},
                          {-1, -1, 0},
                          {2, +15, 9},
                          {8, -15, 0},
                          {4, +1, 5},
                          {4, -1, 3},
                          {9, +1, 9},
                          {0, -1, 0},
                          {3, std::numeric_limits<qint64>::max(), 9},
                          {3, std::numeric_limits<qint64>::min(), 0}};
    for (const auto& c : cases) {
        if (c.focus < 0)
            tree->setSelectedID(std::nullopt);
        else
            focusRow(c.focus);
        tree->moveSelection(c.step);
        EXPECT_EQ(rowIndex(tree->selectedID()), c.expected) << "from " << c.focus << " by " << c.step;
        // A move leaves exactly one row selected, also when it was held at an end and the focus
        // did not change.
        EXPECT_EQ(tree->selectedIDs().size(), 1);
    }
}

TEST_F(NavigationTest, MoveSelectionWithOneOrNoRows)
{
    // The tree has no roots yet, so there is no row to focus and the focus stays empty.
    tree->moveSelection(1);
    EXPECT_FALSE(tree->selectedID().has_value());
    tree->selectLast();
    EXPECT_FALSE(tree->selectedID().has_value());

    serve("/empty", {});
    open({"/empty"});
    // With a single row, each step ends on it. The first one starts without a focus, the others
    // from that row.
    for (qint64 step : {-15, -1, 1, 15}) {
        tree->moveSelection(step);
        EXPECT_EQ(rowIndex(tree->selectedID()), 0);
    }
    // Clears the focus so that selectLast() has to set it; otherwise the result of the loop would
    // still stand.
    tree->setSelectedID(std::nullopt);
    tree->selectLast();
    EXPECT_EQ(rowIndex(tree->selectedID()), 0);
}

TEST_F(NavigationTest, ExpandOrDescendAndCollapseOrAscend)
{
    serve("/srv", {folderEntry("full"), folderEntry("hollow"), fileEntry("note")});
    serve("/srv/full", {fileEntry("inner")});
    serve("/srv/hollow", {});
    open({"/srv"});
    auto root = tree->roots().first();
    auto full = childNamed(root, "full");
    auto hollow = childNamed(root, "hollow");
    auto note = childNamed(root, "note");

    tree->setSelectedID(full->id());
    tree->expandOrDescend(); // collapsed: expands, lists, reports
    // The folder counts as expanded at once, while its listing is still on the way.
    EXPECT_TRUE(full->isExpanded());
    ASSERT_TRUE(processEventsUntil([&] { return full->didLoad(); }));
    EXPECT_EQ(expansions, QStringList{"/srv/full"});
    tree->expandOrDescend(); // expanded with children: first child
    EXPECT_EQ(tree->selectedID(), childNamed(full, "inner")->id());

    tree->setSelectedID(hollow->id());
    tree->expandOrDescend();
    // The folder has to be listed before the next step, so that it is known to be empty and not
    // merely unlisted.
    ASSERT_TRUE(processEventsUntil([&] { return hollow->didLoad(); }));
    tree->expandOrDescend(); // expanded and empty: nothing
    EXPECT_EQ(tree->selectedID(), hollow->id());
    tree->setSelectedID(note->id());
    tree->expandOrDescend(); // a file: nothing
    EXPECT_EQ(tree->selectedID(), note->id());
    // The two reports are the openings of full and hollow. Stepping to a child, and the calls on
    // an empty folder and on a file, reported nothing.
    EXPECT_EQ(expansions.size(), 2);

    // collapseOrAscend
    tree->setSelectedID(full->id());
    tree->collapseOrAscend();
    EXPECT_FALSE(full->isExpanded());
    EXPECT_EQ(tree->selectedID(), full->id());
    EXPECT_EQ(childNamed(full, "inner")->name(), "inner"); // children kept
    tree->collapseOrAscend();                              // collapsed folder: to the parent
    EXPECT_EQ(tree->selectedID(), root->id());
    tree->setSelectedID(note->id());
    tree->collapseOrAscend(); // a file: to the parent
    EXPECT_EQ(tree->selectedID(), root->id());
    // Set on the node itself, as collapseOrAscend() on an expanded root would collapse it rather
    // than show what a collapsed one does.
    root->setExpanded(false);
    tree->collapseOrAscend(); // a collapsed root: nothing
    EXPECT_EQ(tree->selectedID(), root->id());
    // Still two: closing folders and moving to the parent are not reported.
    EXPECT_EQ(expansions.size(), 2);
}

TEST_F(NavigationTest, TypeAheadWrapsAroundAndIgnoresCase)
{
    // The names serve as roots that are never listed. This gives three rows in a known order
    // without any waiting.
    tree->setRoots({"Readme", "src", "run.sh"});
    const auto rows = tree->flattened();
    ASSERT_EQ(names(rows), (QStringList{"Readme", "src", "run.sh"}));
    tree->setSelectedID(rows.at(0)->id());
    // The search begins after the focused row and compares the start of names: from Readme it
    // passes src, which only contains an r, and stops at run.sh. The next call wraps around to
    // Readme.
    tree->typeAhead("r");
    EXPECT_EQ(tree->selectedID(), rows.at(2)->id());
    tree->typeAhead("r");
    EXPECT_EQ(tree->selectedID(), rows.at(0)->id());
    // No name matches, so the focus stays where it was.
    tree->typeAhead("q");
    EXPECT_EQ(tree->selectedID(), rows.at(0)->id());
    tree->typeAhead("S");
    EXPECT_EQ(tree->selectedID(), rows.at(1)->id());
    tree->setSelectedID(std::nullopt);
    // Without a focus, the search begins at the first row and includes it.
    tree->typeAhead("R");
    EXPECT_EQ(tree->selectedID(), rows.at(0)->id());
    tree->typeAhead("");
    EXPECT_EQ(tree->selectedID(), rows.at(0)->id());
}

TEST_F(NavigationTest, ExpandRecursivelyStopsAtTheDepth)
{
    serve("/r", {folderEntry("a")});
    serve("/r/a", {folderEntry("b"), fileEntry("file")});
    serve("/r/a/b", {folderEntry("c")});
    serve("/r/a/b/c", {folderEntry("d")});
    serve("/r/a/b/c/d", {});
    open({"/r"});
    auto a = childNamed(tree->roots().first(), "a");

    // A depth of 0 and a missing node are both accepted and do nothing.
    tree->expandRecursively(a, 0);
    tree->expandRecursively(nullptr, 3);
    settle();
    EXPECT_FALSE(a->isExpanded());
    EXPECT_FALSE(a->didLoad());

    // The given folder uses up the first level: depth 3 opens a, b and c. The folder d appears as
    // a row of c but is neither opened nor listed.
    tree->expandRecursively(a, 3);
    ASSERT_TRUE(processEventsUntil([&] {
        // b and c exist only after the folder above each has been listed, so they are looked up
        // again at each check and may still be missing.
        auto b = childNamed(a, "b");
        auto c = b ? childNamed(b, "c") : nullptr;
        return c && c->isExpanded() && c->didLoad();
    }));
    // Leaves time for a listing of d to start, so that the checks for its absence mean something.
    settle();
    auto b = childNamed(a, "b");
    auto c = childNamed(b, "c");
    auto d = childNamed(c, "d");
    EXPECT_TRUE(a->isExpanded() && b->isExpanded());
    EXPECT_FALSE(d->isExpanded());
    EXPECT_FALSE(d->didLoad());
    EXPECT_FALSE(transport->listedPaths().contains("/r/a/b/c/d"));
    EXPECT_TRUE(expansions.isEmpty()); // not mirrored to the other tree

    // The count is taken before a second run over folders that are already listed, which must not
    // add to it.
    const qsizetype listings = transport->listedPaths().size();
    tree->expandRecursively(a, 2); // already listed folders are not listed again
    settle();
    EXPECT_EQ(transport->listedPaths().size(), listings);
}

TEST_F(NavigationTest, ZoomIntoAFolderAndBackOut)
{
    serve("/srv", {folderEntry("www"), fileEntry("f")});
    serve("/srv/www", {});
    serve("/pinned", {});
    open({"/srv"});
    tree->togglePin("/pinned");
    // The pin went in front of the roots, so /srv is now second.
    auto root = tree->roots().at(1);
    ASSERT_EQ(root->path(), "/srv");

    tree->setSelectedID(childNamed(root, "f")->id());
    // A file cannot be a root: the roots stay and nothing is put on the history. A needless entry
    // there would make the next zoomOut() appear to do nothing.
    tree->zoomIntoSelection();
    EXPECT_EQ(paths(tree->roots()), (QStringList{"/pinned", "/srv"}));
    EXPECT_TRUE(tree->rootHistory().isEmpty());

    tree->setSelectedID(childNamed(root, "www")->id());
    tree->zoomIntoSelection();
    EXPECT_EQ(paths(tree->roots()), QStringList{"/srv/www"});
    ASSERT_TRUE(processEventsUntil([&] { return tree->roots().first()->didLoad(); }));

    // Brings back both roots in their old order and uses up the history entry that the zoom had
    // made.
    tree->zoomOut();
    EXPECT_EQ(paths(tree->roots()), (QStringList{"/pinned", "/srv"}));
    EXPECT_TRUE(tree->rootHistory().isEmpty());
    settle();
}

TEST_F(NavigationTest, ZoomOutWithoutHistoryGoesToTheParentFolder)
{
    struct Case {
        QString root;
        QStringList expected;
    };
    // The parent is found from the path alone, so no folder needs to be served. Both / and ~ have
    // nothing above them and stay.
    const Case cases[] = {
        {"/srv/www", {"/srv"}}, {"/srv", {"/"}}, {"/", {"/"}}, {"~/logs", {"~"}}, {"~", {"~"}}};
    for (const auto& c : cases) {
        // The same tree serves all cases. If going to the parent left history behind, the second
        // case would return to /srv/www instead of reaching /.
        tree->setRoots({c.root});
        tree->zoomOut();
        EXPECT_EQ(paths(tree->roots()), c.expected) << c.root.toStdString();
        settle(20);
    }
}

TEST_F(NavigationTest, RevealExpandsDownToThePathAndFocusesIt)
{
    serve("/var", {folderEntry("log"), folderEntry("lib")});
    serve("/var/log", {fileEntry("syslog")});
    open({"/var"});
    // The slash at the end is ignored; the path still means the folder log.
    tree->reveal("/var/log/");
    // The focus is the last thing to be set, after the folders on the way have been listed, so
    // waiting for it covers the expansion checks below as well.
    ASSERT_TRUE(
        processEventsUntil([&] { return tree->selectedNode() && tree->selectedNode()->name() == "log"; }));
    auto log = childNamed(tree->roots().first(), "log");
    EXPECT_TRUE(log->isExpanded());
    EXPECT_TRUE(log->didLoad());
    EXPECT_EQ(paths(tree->roots()), QStringList{"/var"});
    // Folders opened by a reveal are not reported, unlike those the user opens by hand.
    EXPECT_TRUE(expansions.isEmpty());

    // A missing last folder: the folders above are expanded, the focus stays.
    tree->reveal("/var/log/nginx");
    // No change of focus can be waited for here, so the listings only get time to end.
    settle();
    EXPECT_EQ(tree->selectedID(), log->id());

    tree->reveal("/var");
    ASSERT_TRUE(processEventsUntil([&] { return tree->selectedID() == tree->roots().first()->id(); }));
}

TEST_F(NavigationTest, RevealOutsideEveryRootMakesThePathTheOnlyRoot)
{
    serve("/var", {folderEntry("log")});
    serve("/opt/app", {fileEntry("x")});
    open({"/var"});
    // A second root shows that the path replaces all roots, not only the one it was compared with
    // first.
    tree->togglePin("/var/lib");
    auto focused = tree->roots().at(1)->id();
    tree->setSelectedID(focused);
    tree->reveal("/opt/app/");
    EXPECT_EQ(paths(tree->roots()), QStringList{"/opt/app"});
    ASSERT_TRUE(processEventsUntil([&] { return tree->roots().first()->didLoad(); }));
    // The focus keeps its id, although the node it names has left with the old roots.
    EXPECT_EQ(tree->selectedID(), focused);
    // No history entry is made, so unlike after a zoom, zoomOut() has no earlier roots to return
    // to.
    EXPECT_TRUE(tree->rootHistory().isEmpty());
}

TEST_F(NavigationTest, RevealBelowTheFileSystemRootAndTheHomeFolder)
{
    serve("/", {folderEntry("etc")});
    serve("/etc", {fileEntry("hosts")});
    // This root already ends in a slash. Testing whether a path starts with the root plus another
    // slash would look for // and find /etc/hosts outside it.
    open({"/"});
    tree->reveal("/etc/hosts");
    ASSERT_TRUE(
        processEventsUntil([&] { return tree->selectedNode() && tree->selectedNode()->name() == "hosts"; }));
    EXPECT_EQ(paths(tree->roots()), QStringList{"/"});
    EXPECT_TRUE(childNamed(tree->roots().first(), "etc")->isExpanded());

    serve("~", {folderEntry("logs")});
    serve("~/logs", {});
    open({"~"});
    // Paths below the home folder keep the ~ as their first part; it is matched and shown as it
    // stands.
    tree->reveal("~/logs");
    ASSERT_TRUE(
        processEventsUntil([&] { return tree->selectedNode() && tree->selectedNode()->path() == "~/logs"; }));
}

TEST_F(NavigationTest, RevealMatchesNamesUnderCanonicalEquivalence)
{
    const QString composed = QString::fromUtf8("caf\xC3\xA9");    // é as one code point
    const QString decomposed = QString::fromUtf8("cafe\xCC\x81"); // e + combining acute
    serve("/docs", {folderEntry(composed)});
    // Served under the composed path only, so a listing has to be asked for with the path of the
    // node found and not with the text given to reveal().
    serve("/docs/" + composed, {});
    open({"/docs"});
    // The focused node keeps its own composed name, although the path asked for spells it with one
    // more character.
    tree->reveal("/docs/" + decomposed);
    ASSERT_TRUE(
        processEventsUntil([&] { return tree->selectedNode() && tree->selectedNode()->name() == composed; }));
}

TEST_F(NavigationTest, RestoreExpandsShortestPathsFirstAndSkipsStrangers)
{
    serve("/a", {folderEntry("b")});
    serve("/a/b", {folderEntry("c")});
    serve("/a/b/c", {});
    // The root is left unlisted on purpose: restore() has to do every listing, and the list of
    // them is compared from the start.
    tree->setRoots({"/a"});
    bool finished = false;
    // The deepest path comes first, but /a/b/c can only be found once /a and /a/b are listed, so
    // the paths must be put in order. The path outside the root is skipped, without a listing and
    // without becoming a root.
    restoreThenFlag(tree, {"/a/b/c", "/elsewhere/x", "/a", "/a/b"}, &finished);
    ASSERT_TRUE(processEventsUntil([&] { return finished; }));
    EXPECT_EQ(transport->listedPaths(), (QStringList{"/a", "/a/b", "/a/b/c"}));
    // The focus ends on the last folder restored, which is the deepest.
    EXPECT_EQ(tree->selectedNode()->path(), "/a/b/c");
    EXPECT_EQ(tree->expandedPaths(), (QStringList{"/a", "/a/b", "/a/b/c"}));
}

TEST_F(NavigationTest, ExpandedPathsListOnlyVisibleFolders)
{
    serve("/r", {folderEntry("y")});
    serve("/r/y", {folderEntry("x")});
    serve("/r/y/x", {});
    open({"/r"});
    auto y = childNamed(tree->roots().first(), "y");
    tree->toggle(y);
    ASSERT_TRUE(processEventsUntil([&] { return y->didLoad(); }));
    auto x = childNamed(y, "x");
    tree->toggle(x);
    ASSERT_TRUE(processEventsUntil([&] { return x->didLoad(); }));
    EXPECT_EQ(tree->expandedPaths(), (QStringList{"/r", "/r/y", "/r/y/x"}));
    // Closing y hides x, so x drops out of the list along with it, though nothing was done to x
    // itself.
    tree->toggle(y);
    EXPECT_EQ(tree->expandedPaths(), QStringList{"/r"});
}

TEST_F(NavigationTest, ParentFindsTheFolderHoldingANode)
{
    serve("/r", {folderEntry("y")});
    serve("/r/y", {fileEntry("leaf")});
    open({"/r"});
    auto root = tree->roots().first();
    auto y = childNamed(root, "y");
    // Lists the folder without expanding it, which toggle() would do.
    tree->refresh(y);
    ASSERT_TRUE(processEventsUntil([&] { return y->didLoad(); }));
    // y is collapsed: its children are not visible but are still searched.
    EXPECT_EQ(tree->parent(childNamed(y, "leaf")), y);
    EXPECT_EQ(tree->parent(y), root);
    EXPECT_EQ(tree->parent(root), nullptr);
    // Has the path of y but is another node. The search goes by node and not by path, so it has no
    // parent here.
    EXPECT_EQ(tree->parent(FileNode::make(
                  FileNode::Fixed{QStringLiteral("/r/y"), QStringLiteral("y"), true, 1, false})),
              nullptr);
}

// Every navigation that puts new roots in place lists them once, on either side: the local tree
// lists the roots it is given on its own, and the navigation must not start a second listing.
TEST(NavigationListings, EachNavigationListsItsNewRootOnce)
{
    struct Case {
        const char* name;
        QString startRoot;                          // below the base
        std::function<void(FileTreeModel&)> before; // brings the tree where the case starts
        std::function<void(FileTreeModel&, const QString& base)> act;
        // Also below the base; an empty text means the base itself.
        QString expectedRoot;
    };
    // Finds a row by its name among the visible ones. If none matches, the focus stays as it was
    // and the case fails at its expected root.
    const auto focus = [](FileTreeModel& tree, const QString& name) {
        for (const auto& row : tree.flattened())
            if (row->name() == name)
                tree.setSelectedID(row->id());
    };
    const Case cases[] = {
        {"drill in", "", nullptr,
         [&](FileTreeModel& tree, const QString&) {
             focus(tree, "a");
             tree.zoomIntoSelection();
         },
         "/a"},
        {"step back to the roots before", "",
         [&](FileTreeModel& tree) {
             focus(tree, "a");
             tree.zoomIntoSelection();
         },
         [](FileTreeModel& tree, const QString&) { tree.zoomOut(); }, ""},
        {"step back to the parent folder", "/a", nullptr,
         [](FileTreeModel& tree, const QString&) { tree.zoomOut(); }, ""},
        {"reveal a path outside every root", "/a", nullptr,
         [](FileTreeModel& tree, const QString& base) { tree.reveal(base + "/other"); }, "/other"},
        {"flat view steps above its root", "/a", [](FileTreeModel& tree) { tree.toggleViewMode(); },
         [](FileTreeModel& tree, const QString&) { tree.ascendFlat(); }, ""},
    };

    TempDir dir;
    // The local tree reads real folders, so the same layout is made on disk; a has to exist before
    // a/b.
    for (const char* folder : {"a", "a/b", "other"})
        ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0);
    auto transport = std::make_shared<FakeTransport>();
    transport->setDirectory("/base", {folderEntry("a"), folderEntry("other")});
    transport->setDirectory("/base/a", {folderEntry("b")});
    transport->setDirectory("/base/a/b", {});
    transport->setDirectory("/base/other", {});

    for (const auto source : {FileTreeModel::Source::local, FileTreeModel::Source::remote}) {
        const bool local = source == FileTreeModel::Source::local;
        const QString base = local ? QString::fromStdString(dir.path()) : QStringLiteral("/base");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(local ? "local: " : "remote: ") + c.name);
            auto tree = local ? makeLocalTree() : makeRemoteTree(transport);
            qsizetype listings = 0;
            // The change to loading is looked at together with the state of the node, so only the
            // start of a listing is counted and not its end.
            QObject::connect(tree.get(), &FileTreeModel::nodeChanged,
                             [&](const FileNode* node, FileNode::Change change) {
                                 if (change == FileNode::Change::loading && node->isLoading())
                                     ++listings;
                             });
            const auto listed = [&] {
                // Runs the event loop a little before looking, so that a listing which is about to
                // start is seen as loading and not taken for finished.
                settle(20);
                return std::all_of(tree->roots().cbegin(), tree->roots().cend(), [](const FileNodePtr& root) {
                    return root->didLoad() && !root->isLoading();
                });
            };
            tree->setRoots({base + c.startRoot});
            if (!local)
                tree->reloadRoots();
            ASSERT_TRUE(processEventsUntil(listed));
            if (c.before) {
                c.before(*tree);
                ASSERT_TRUE(processEventsUntil(listed));
            }
            settle();

            // Drops the listings made by opening the start root and by the preparation; only those
            // of the navigation count.
            listings = 0;
            c.act(*tree, base);
            // The new roots are in place as soon as the call returns. Only their listing comes
            // later.
            ASSERT_EQ(paths(tree->roots()), QStringList{base + c.expectedRoot});
            ASSERT_TRUE(processEventsUntil(listed));
            // A second listing might start after the first has ended, so it gets time to be
            // counted.
            settle();
            EXPECT_EQ(listings, 1);
        }
    }
}

// Names made on some systems store a letter as its base and a combining mark; the letter typed is
// one character. Both forms find each other.
TEST_F(NavigationTest, TypeAheadFindsANameInEitherUnicodeForm)
{
    // The literal is split because a hex escape takes in every hex digit that follows: the c of
    // cole would otherwise become part of \x81.
    const QString decomposedE = QString::fromUtf8("e\xCC\x81"
                                                  "cole"); // e + combining acute
    const QString decomposedHan = QString::fromUtf8("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"
                                                    "a"); // 한 as jamo
    const QString composedCafe = QString::fromUtf8("caf\xC3\xA9");
    struct Case {
        QString typed;
        QString found;
    };
    const Case cases[] = {
        {QString::fromUtf8("\xC3\xA9"), decomposedE},       // é typed as one character
        {QString::fromUtf8("\xC3\x89"), decomposedE},       // É: case is ignored too
        {QString::fromUtf8("\xED\x95\x9C"), decomposedHan}, // 한 typed as one syllable
        {QString::fromUtf8("cafe\xCC\x81"), composedCafe},  // a decomposed text finds a composed name
    };
    // The names are again roots without a listing, so the rows keep this order.
    tree->setRoots({"zzz", decomposedE, decomposedHan, composedCafe});
    for (const Case& c : cases) {
        // Each search starts from zzz, which none of the typed texts matches. The first two cases
        // expect the same name, and without this the second could pass with the focus the first
        // one left.
        tree->setSelectedID(tree->flattened().first()->id());
        tree->typeAhead(c.typed);
        ASSERT_TRUE(tree->selectedNode()) << c.typed.toStdString();
        EXPECT_EQ(tree->selectedNode()->name(), c.found) << c.typed.toStdString();
    }
}

// The folders saved for the next connection are those open in the tree, also while the pane shows
// one folder flat: the flat view changes what is shown, not what is open.
TEST_F(NavigationTest, ExpandedPathsAreTheOpenFoldersAlsoInTheFlatView)
{
    serve("/srv", {folderEntry("www"), fileEntry("f")});
    // shut, and img below static, are never opened. They are there to show that folders which are
    // merely visible stay out of the list.
    serve("/srv/www", {folderEntry("static"), folderEntry("shut")});
    serve("/srv/www/static", {folderEntry("img"), fileEntry("a.css")});
    serve("/srv/www/shut", {});
    open({"/srv"});
    const auto www = childNamed(tree->roots().first(), "www");
    tree->toggle(www);
    ASSERT_TRUE(processEventsUntil([&] { return www->didLoad(); }));
    const auto staticFolder = childNamed(www, "static");
    tree->toggle(staticFolder);
    ASSERT_TRUE(processEventsUntil([&] { return staticFolder->didLoad(); }));
    const QStringList open{"/srv", "/srv/www", "/srv/www/static"};
    ASSERT_EQ(tree->expandedPaths(), open);

    // Shows each of the open folders flat in turn. A list gathered from the flat rows would miss
    // the folders above the shown one.
    for (const auto& focused : {staticFolder, www, tree->roots().first()}) {
        tree->setSelectedID(focused->id());
        tree->toggleViewMode();
        ASSERT_EQ(tree->viewMode(), FileTreeModel::ViewMode::flat);
        EXPECT_EQ(tree->expandedPaths(), open) << focused->path().toStdString();
        // Returns to the tree view, so that the next focused folder decides what the flat view
        // shows.
        tree->toggleViewMode();
        settle();
    }
}
