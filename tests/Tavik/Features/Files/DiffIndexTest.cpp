/*
 * Checks how DiffIndex compares two listed trees and keeps one status for each relative path. The
 * fixture fills two fake transports, and its helpers list chosen folders into two tree models,
 * waiting on the event loop for each listing. A test then enables the index and calls rebuild,
 * which reads the trees as they are at that moment. Lookups go from a full path through
 * relativePath to status. The last test builds its trees by hand and needs no transport.
 */
#include "TreeTestSupport.h"

#include "Tavik/Features/Files/DiffIndex.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// A whole second, so the millisecond offsets below decide alone how a fraction is treated.
const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
// The same visible name in two spellings: here é is one code point, below it is e followed by a
// combining accent. The strings are unequal but canonically equivalent.
const QString composed = QString::fromUtf8("r\xC3\xA9sum\xC3\xA9.txt");
const QString decomposed = QString::fromUtf8("re\xCC\x81sume\xCC\x81.txt");

// Two sides served by two fake transports; only what is listed takes part.
class DiffIndexTest : public ::testing::Test {
protected:
    // Describes both sides to the transports without listing anything. A folder enters the
    // comparison once a test lists it through its model.
    void SetUp() override
    {
        localSide = std::make_shared<FakeTransport>();
        remoteSide = std::make_shared<FakeTransport>();
        // Both models come from the same helper. What makes this one the local side is its place
        // as the first argument of rebuild.
        local = makeRemoteTree(localSide);
        remote = makeRemoteTree(remoteSide);

        // Read each entry against its namesake on the remote side. newer.txt is 3.5 s ahead and so
        // beyond the two seconds allowed, same.txt is exactly 2 s behind and still counts as same,
        // and nodate.txt has a time on one side only.
        localSide->setDirectory("/home/me/site", {
                                                     fileEntry("same.txt", 100, t0),
                                                     fileEntry("newer.txt", 100, t0.addMSecs(3500)),
                                                     fileEntry("edge.txt", 100, t0.addMSecs(2500)),
                                                     fileEntry("nodate.txt", 100),
                                                     fileEntry("sizes.txt", 5),
                                                     fileEntry("mixed", 1, t0),
                                                     folderEntry("onlyLocal"),
                                                     folderEntry("emptyBoth"),
                                                     folderEntry("emptyHalf"),
                                                     folderEntry("rolled"),
                                                     fileEntry(decomposed, 7, t0),
                                                 });
        localSide->setDirectory("/home/me/site/onlyLocal", {fileEntry("inner.txt", 1, t0)});
        localSide->setDirectory("/home/me/site/emptyBoth", {});
        localSide->setDirectory("/home/me/site/emptyHalf", {});
        // Together with the remote listing this gives a folder of mixed results: a is the same, b
        // lacks a time here and c exists only remotely.
        localSide->setDirectory("/home/me/site/rolled", {fileEntry("a", 1, t0), fileEntry("b", 1)});

        // mixed is a folder here but a file locally, and the accented name is spelled in the
        // composed form while the local one is decomposed.
        remoteSide->setDirectory("/srv/site", {
                                                  fileEntry("same.txt", 100, t0.addMSecs(2000)),
                                                  fileEntry("newer.txt", 100, t0),
                                                  fileEntry("edge.txt", 100, t0),
                                                  fileEntry("nodate.txt", 100, t0),
                                                  fileEntry("sizes.txt", 9),
                                                  folderEntry("mixed"),
                                                  fileEntry("onlyRemote.txt", 3, t0),
                                                  folderEntry("emptyBoth"),
                                                  folderEntry("emptyHalf"),
                                                  folderEntry("rolled"),
                                                  fileEntry(composed, 7, t0.addSecs(1)),
                                              });
        remoteSide->setDirectory("/srv/site/emptyBoth", {});
        remoteSide->setDirectory("/srv/site/emptyHalf", {});
        remoteSide->setDirectory("/srv/site/rolled",
                                 {fileEntry("a", 1, t0), fileEntry("b", 1, t0), fileEntry("c", 1)});
    }

    // Refreshes the row with this path and runs events until its listing is complete. The parent
    // must have been listed before, or there is no row to find. A failed assertion leaves only
    // this helper, so the calling test carries on.
    static void list(FileTreeModel& tree, const QString& path)
    {
        for (const auto& row : tree.flattened())
            if (row->path() == path) {
                tree.refresh(row);
                // Both flags are needed: on a second listing of the same folder didLoad may still
                // be true from the first, and isLoading tells that the new one is under way.
                ASSERT_TRUE(processEventsUntil([&] { return row->didLoad() && !row->isLoading(); }));
                return;
            }
        // Looks one level below the roots and no deeper, so a folder further down is found only if
        // it is among the flattened rows.
        for (const auto& root : tree.roots()) // folders below collapsed rows
            for (const auto& child : root->children())
                if (child->path() == path) {
                    tree.refresh(child);
                    ASSERT_TRUE(processEventsUntil([&] { return child->didLoad() && !child->isLoading(); }));
                    return;
                }
        FAIL() << "no row " << path.toStdString();
    }

    // Lists the roots first, since the rows of their subfolders come from that listing.
    void openBoth()
    {
        local->setRoots({"/home/me/site"});
        remote->setRoots({"/srv/site"});
        list(*local, "/home/me/site");
        list(*remote, "/srv/site");
        for (const QString name : {"onlyLocal", "emptyBoth", "emptyHalf", "rolled"})
            list(*local, "/home/me/site/" + name);
        // emptyHalf is left out here, so it stays listed on the local side only and its contents
        // cannot be compared.
        for (const QString name : {"emptyBoth", "rolled"})
            list(*remote, "/srv/site/" + name);
    }

    // Goes from a full path to its status as a pane would. A disabled index, a path outside the
    // side's base and the root row itself all give unknown.
    DiffStatus mark(const FileTreeModel& tree, FileTreeModel::Source side, const QString& path) const
    {
        Q_UNUSED(tree);
        if (!index.isEnabled())
            return DiffStatus::unknown;
        // No value means the path lies outside the base, while an empty string means it is the
        // base.
        const auto relative = index.relativePath(path, side);
        if (!relative || relative->isEmpty())
            return DiffStatus::unknown;
        return index.status(*relative);
    }

    std::shared_ptr<FakeTransport> localSide, remoteSide;
    std::shared_ptr<FileTreeModel> local, remote;
    // Starts disabled, so a test has to enable it before a rebuild can fill the map.
    DiffIndex index;
};

} // namespace

TEST_F(DiffIndexTest, MarksEveryListedPair)
{
    openBoth();
    index.setEnabled(true);
    index.rebuild(*local, *remote);
    struct Case {
        QString relative;
        DiffStatus expected;
    };
    // A folder sums up its children: rolled differs because c is one-sided, even though b is
    // unknown. A file against a folder, as in mixed, differs whatever the sizes and times.
    const Case cases[] = {
        {"same.txt", DiffStatus::same},
        {"newer.txt", DiffStatus::localNewer},
        // 2.5 s after a time in whole seconds: two seconds apart as `stat` shows the two.
        {"edge.txt", DiffStatus::same},
        {"nodate.txt", DiffStatus::unknown},
        {"sizes.txt", DiffStatus::differs},
        {"mixed", DiffStatus::differs},
        {"onlyLocal", DiffStatus::onlyLocal},
        {"onlyLocal/inner.txt", DiffStatus::unknown}, // not visited: no entry
        {"onlyRemote.txt", DiffStatus::onlyRemote},
        {"emptyBoth", DiffStatus::same},
        {"emptyHalf", DiffStatus::unknown}, // listed on one side only
        {"rolled/a", DiffStatus::same},
        {"rolled/b", DiffStatus::unknown},
        {"rolled/c", DiffStatus::onlyRemote},
        {"rolled", DiffStatus::differs},
        {composed, DiffStatus::same},
        {decomposed, DiffStatus::same},
        {"", DiffStatus::unknown},
        {"no/such/entry", DiffStatus::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(index.status(c.relative), c.expected) << c.relative.toStdString();
    // status answers unknown both for a missing entry and for one that cannot be decided, so the
    // map itself is asked whether the entry is absent.
    EXPECT_FALSE(index.statuses().contains("onlyLocal/inner.txt"));
    EXPECT_FALSE(index.statuses().contains(""));
}

TEST_F(DiffIndexTest, PanesFindTheirMarksThroughRelativePaths)
{
    openBoth();
    index.setEnabled(true);
    index.rebuild(*local, *remote);
    using S = FileTreeModel::Source;
    // Each pane asks with its own spelling of the name, and both reach the one shared entry.
    EXPECT_EQ(mark(*local, S::local, "/home/me/site/" + decomposed), DiffStatus::same);
    EXPECT_EQ(mark(*remote, S::remote, "/srv/site/" + composed), DiffStatus::same);
    EXPECT_EQ(mark(*remote, S::remote, "/srv/site/rolled/c"), DiffStatus::onlyRemote);
    EXPECT_EQ(mark(*local, S::local, "/home/me/site"), DiffStatus::unknown); // the root row
    // The path begins with the same characters as the base but does not continue with a separator,
    // so it must not count as lying below it.
    EXPECT_EQ(mark(*local, S::local, "/home/me/sitemap/x"), DiffStatus::unknown);
    EXPECT_EQ(index.relativePath("/home/me/site/rolled/a", S::local), "rolled/a");
    EXPECT_EQ(index.relativePath("/home/me/site", S::local), "");
    EXPECT_FALSE(index.relativePath("/home/me/sitemap", S::local).has_value());
    EXPECT_FALSE(index.relativePath("/home/me/site/a", S::remote).has_value());
}

TEST_F(DiffIndexTest, FollowsListingUpdates)
{
    openBoth();
    index.setEnabled(true);
    // The session's wiring: every completed listing rebuilds the index.
    local->onDidLoad = [&] { index.rebuild(*local, *remote); };
    remote->onDidLoad = [&] { index.rebuild(*local, *remote); };
    // The listings in openBoth finished before the callbacks were set, so the first rebuild is
    // called by hand.
    index.rebuild(*local, *remote);
    ASSERT_EQ(index.status("emptyHalf"), DiffStatus::unknown);

    int changes = 0;
    // Connected after the first rebuild, so the count covers only what the later listings change.
    QObject::connect(&index, &DiffIndex::statusesChanged, [&] { ++changes; });
    // Completing this listing calls onDidLoad and through it rebuild. Now both sides are known to
    // be empty, so the status turns from unknown to same with a single signal.
    list(*remote, "/srv/site/emptyHalf");
    EXPECT_EQ(index.status("emptyHalf"), DiffStatus::same);
    EXPECT_EQ(changes, 1);

    // Changes only what the transport will answer next. The tree keeps its old row for c until the
    // folder is listed again.
    remoteSide->setDirectory("/srv/site/rolled", {fileEntry("a", 1, t0), fileEntry("b", 1, t0)});
    list(*remote, "/srv/site/rolled");
    EXPECT_EQ(index.status("rolled/c"), DiffStatus::unknown);
    // With c gone nothing differs any more, but one unknown child is enough to keep the folder
    // from reading same.
    EXPECT_EQ(index.status("rolled"), DiffStatus::unknown); // a same, b unknown

    // A rebuild that finds the same answers wakes nobody.
    const int before = changes;
    index.rebuild(*local, *remote);
    EXPECT_EQ(changes, before);
}

// The remote root is set but not listed, so entries the transport does hold there, such as
// same.txt, still read as one-sided.
TEST_F(DiffIndexTest, AFolderListedOnOneSideShowsItsChildrenAsOneSided)
{
    local->setRoots({"/home/me/site"});
    remote->setRoots({"/srv/site"});
    list(*local, "/home/me/site");
    index.setEnabled(true);
    index.rebuild(*local, *remote);
    EXPECT_EQ(index.status("same.txt"), DiffStatus::onlyLocal);
    EXPECT_EQ(index.status("emptyBoth"), DiffStatus::onlyLocal);
    // The base comes from the root's path and is known even before that root is listed.
    EXPECT_TRUE(index.relativePath("/srv/site/x", FileTreeModel::Source::remote).has_value());
    list(*remote, "/srv/site");
    // No callback is wired in this test, so the new listing counts only after this call.
    index.rebuild(*local, *remote);
    EXPECT_EQ(index.status("same.txt"), DiffStatus::same);
}

TEST_F(DiffIndexTest, SwitchedOffOrWithoutRootsTheMapIsEmpty)
{
    openBoth();
    // A rebuild while disabled fills neither the map nor the bases, so relativePath has no value
    // either.
    index.rebuild(*local, *remote);
    EXPECT_TRUE(index.statuses().isEmpty());
    EXPECT_EQ(index.status("same.txt"), DiffStatus::unknown);
    EXPECT_FALSE(index.relativePath("/home/me/site/same.txt", FileTreeModel::Source::local).has_value());

    index.setEnabled(true);
    index.rebuild(*local, *remote);
    EXPECT_FALSE(index.statuses().isEmpty());

    index.setEnabled(false);
    // Switching off takes effect on lookups at once, before the next rebuild.
    EXPECT_EQ(index.status("same.txt"), DiffStatus::unknown);
    index.rebuild(*local, *remote);
    EXPECT_TRUE(index.statuses().isEmpty());
    // The bases stay from the last rebuild that found both roots.
    EXPECT_EQ(index.relativePath("/srv/site/a", FileTreeModel::Source::remote), "a");

    index.setEnabled(true);
    // Has no roots set. With one side missing there is nothing to pair, even though the index is
    // enabled.
    auto rootless = makeRemoteTree(remoteSide);
    index.rebuild(*local, *rootless);
    EXPECT_TRUE(index.statuses().isEmpty());
}

TEST_F(DiffIndexTest, RowsBelowTheFileSystemRootAndOfFurtherRoots)
{
    remoteSide->setDirectory("/", {folderEntry("etc")});
    remoteSide->setDirectory("/etc", {fileEntry("hosts", 10, t0)});
    localSide->setDirectory("/mirror", {folderEntry("etc")});
    localSide->setDirectory("/mirror/etc", {fileEntry("hosts", 10, t0)});
    localSide->setDirectory("/mirror/etc/inner", {});
    localSide->setDirectory("/elsewhere", {});
    // Relative paths are taken from the first root. The second root lies inside it and shares its
    // entries, the third lies outside and has no relative paths.
    local->setRoots({"/mirror", "/mirror/etc", "/elsewhere"});
    remote->setRoots({"/"});
    list(*local, "/mirror");
    list(*local, "/mirror/etc");
    list(*remote, "/");
    list(*remote, "/etc");
    index.setEnabled(true);
    index.rebuild(*local, *remote);
    // The base "/" already ends in a separator, so the result must neither lose its first letter
    // nor keep a leading slash.
    EXPECT_EQ(index.relativePath("/etc/hosts", FileTreeModel::Source::remote), "etc/hosts");
    EXPECT_EQ(index.status("etc/hosts"), DiffStatus::same);
    EXPECT_EQ(index.status("etc"), DiffStatus::same);
    // A further root inside the first finds the walk's entries; one outside reads unknown.
    const auto further = index.relativePath("/mirror/etc/hosts", FileTreeModel::Source::local);
    ASSERT_TRUE(further.has_value());
    EXPECT_EQ(index.status(*further), DiffStatus::same);
    EXPECT_FALSE(index.relativePath("/elsewhere/x", FileTreeModel::Source::local).has_value());
}

TEST_F(DiffIndexTest, FlagsNotifyOnlyOnChange)
{
    int enabled = 0;
    int follows = 0;
    QObject::connect(&index, &DiffIndex::isEnabledChanged, [&] { ++enabled; });
    QObject::connect(&index, &DiffIndex::followsOtherPaneChanged, [&] { ++follows; });
    // Both flags are false from the start, so setting false again must not emit.
    index.setEnabled(false);
    index.setFollowsOtherPane(false);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(follows, 0);
    index.setEnabled(true);
    index.setFollowsOtherPane(true);
    EXPECT_TRUE(index.isEnabled());
    EXPECT_TRUE(index.followsOtherPane());
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(follows, 1);
}

TEST(DiffIndexPairing, EquivalentRemoteNamesPairTheLaterOneAndTheEarlierIsNotWalkedAgain)
{
    // Two remote entries whose names are one name under canonical equivalence: the later is the
    // partner of the local entry, and the earlier does not come back as a one-sided entry.
    auto makeTree = [](FileTreeModel::Source source, const QString& rootPath,
                       const QList<std::tuple<QString, qint64, bool>>& entries) {
        // Without a transport nothing can be listed, so the children and the loaded flags are set
        // by hand below. A folder marked as loaded without children counts as listed and empty.
        auto tree = std::make_shared<FileTreeModel>(source, nullptr);
        tree->setRoots({rootPath});
        const FileNodePtr root = tree->roots().first();
        QList<FileNodePtr> children;
        for (const auto& [name, size, isFolder] : entries) {
            auto node = FileNode::make({rootPath + u'/' + name, name, isFolder, 1, false});
            node->setSize(size);
            // Every node gets the same time, so between two files only the size can make a
            // difference.
            node->setModified(t0);
            if (isFolder)
                node->setDidLoad(true);
            children.append(node);
        }
        root->setChildren(std::move(children));
        root->setDidLoad(true);
        return tree;
    };
    const QString composedU = QString::fromUtf8("\xC3\xBC"), decomposedU = QString::fromUtf8("u\xCC\x88");
    auto local = makeTree(FileTreeModel::Source::local, "/l",
                          {{composed, 1, false}, {"a", 1, false}, {"gone", 0, true}});
    auto remote = makeTree(FileTreeModel::Source::remote, "/r",
                           {{composed, 1, false},
                            {"a", 1, false},
                            {decomposed, 2, false},
                            {composedU, 1, false},
                            {decomposedU, 1, false}});
    DiffIndex index;
    index.setEnabled(true);
    index.rebuild(*local, *remote);
    // The sizes show which remote entry was paired: the earlier one has size 1 like the local file
    // and would read same, the later one has size 2 and gives differs.
    EXPECT_EQ(index.status(composed), DiffStatus::differs);
    EXPECT_EQ(index.status(decomposed), DiffStatus::differs);
    EXPECT_EQ(index.status("a"), DiffStatus::same);
    EXPECT_EQ(index.status("gone"), DiffStatus::onlyLocal);
    // Neither spelling has a local partner, and being equivalent they share one entry.
    EXPECT_EQ(index.status(composedU), DiffStatus::onlyRemote);
    // Four names remain from the eight entries: the accented file name, a, gone and the single ü.
    EXPECT_EQ(index.statuses().size(), 4);
    // The same trees the other way round: the remote pair of equivalent names is seen by name.
    index.rebuild(*remote, *local);
    EXPECT_EQ(index.status(composed), DiffStatus::differs);
    // Sides follow the order of the arguments, not the source each tree was made with, so the
    // one-sided results swap.
    EXPECT_EQ(index.status(composedU), DiffStatus::onlyLocal);
    EXPECT_EQ(index.status("gone"), DiffStatus::onlyRemote);
    EXPECT_EQ(index.statuses().size(), 4);
}
