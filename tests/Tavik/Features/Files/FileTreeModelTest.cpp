/*
 * Drives a file tree model through its listings and checks the rows, notes, selection and roots
 * that result. Remote trees list from a fake transport whose folders can be changed, held back or
 * made to fail; local trees read temporary directories. Listings finish on the event loop, so a
 * test prepares the folder first, starts the listing, pumps events until the node's state or the
 * transport's log of listed paths says it is over, and then compares. That log keeps growing
 * during a test, so many tests note its length before the step they check.
 */
#include "TreeTestSupport.h"

#include "Common/TestSupport.h"
#include "Tavik/Transport/RealHome.h"
#include "Tavik/Transport/TransportError.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// TempDir hands out std::string paths while the model takes QString; fromStdString reads the bytes
// as UTF-8.
QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// Gives each test a fresh transport and a tree on top of it. The two share the transport, so a
// test can change what the server would answer after the tree was made and see the change at the
// next listing.
class RemoteTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        transport = std::make_shared<FakeTransport>();
        tree = makeRemoteTree(transport);
    }

    // A remote tree with the single root /srv listed, holding the given entries.
    FileNodePtr listedRoot(QList<RemoteEntry> entries, const QString& rootPath = QStringLiteral("/srv"))
    {
        // The folder must be in place before the refresh, which otherwise finds no such path and
        // ends in a load error instead of rows.
        transport->setDirectory(rootPath, std::move(entries));
        tree->setRoots({rootPath});
        auto root = tree->roots().first();
        // Setting roots on a remote tree lists nothing by itself, so the first listing has to be
        // asked for.
        tree->refresh(root);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return the node. A timeout therefore marks the test as failed but lets the caller go
        // on.
        EXPECT_TRUE(processEventsUntil([&] { return root->didLoad() && !root->isLoading(); }));
        return root;
    }

    // Tests that need several independent runs put a new transport here and then rebuild the tree
    // on it, in that order.
    std::shared_ptr<FakeTransport> transport;
    // Held by shared_ptr because a listing under way keeps its tree alive as well; see the
    // lifetime test below.
    std::shared_ptr<FileTreeModel> tree;
};

} // namespace

TEST(FileTreeModelRoots, SetRootsNormalisesPathsAndKeepsTheTextAsName)
{
    // One root as the user typed it and the path the node must carry. A local "~" becomes the real
    // home folder, while a remote "~" stays as it is. A trailing slash is dropped, so "~/src/"
    // gives "~/src", but "/" keeps its only character.
    struct Case {
        FileTreeModel::Source source;
        QString given;
        QString path;
    };
    const Case cases[] = {
        {FileTreeModel::Source::local, "~", RealHome::path()},
        {FileTreeModel::Source::local, "~/src", RealHome::path() + "/src"},
        {FileTreeModel::Source::remote, "~", "~"},
        {FileTreeModel::Source::remote, "~/src/", "~/src"},
        {FileTreeModel::Source::remote, "/var/www/", "/var/www"},
        {FileTreeModel::Source::remote, "/", "/"},
    };
    for (const auto& c : cases) {
        // A null transport will do even for the remote cases, since setRoots starts no listing
        // there.
        auto tree = std::make_shared<FileTreeModel>(c.source, nullptr);
        tree->setRoots({c.given});
        // Has to stop the test on failure: first() on an empty list is not allowed.
        ASSERT_EQ(tree->roots().size(), 1);
        const auto& root = tree->roots().first();
        EXPECT_EQ(root->path(), c.path) << c.given.toStdString();
        EXPECT_EQ(root->name(), c.given);
        EXPECT_TRUE(root->isRoot());
        EXPECT_TRUE(root->isDirectory());
        EXPECT_TRUE(root->isExpanded());
        EXPECT_EQ(root->depth(), 0);
        // On a local tree setRoots has already started a listing. The event loop gets some time
        // for it before the next case; its outcome does not matter here, so "~/src" need not
        // exist.
        settle(5);
    }
}

TEST(FileTreeModelRoots, LocalTreeListsEveryRootRemoteTreeListsNothing)
{
    TempDir a, b;
    writeFile(a.file("one.txt"), "1");
    writeFile(b.file("two.txt"), "22");
    auto local = makeLocalTree();
    int loads = 0;
    // Called once per successful listing, so two roots bring the count to 2 with no refresh from
    // the test.
    local->onDidLoad = [&] { ++loads; };
    local->setRoots({qs(a.path()), qs(b.path())});
    ASSERT_TRUE(processEventsUntil([&] { return loads == 2; }));
    EXPECT_EQ(names(local->roots().at(0)->children()), QStringList{"one.txt"});
    EXPECT_EQ(names(local->roots().at(1)->children()), QStringList{"two.txt"});
    // The file holds "22", hence two bytes.
    EXPECT_EQ(local->roots().at(1)->children().first()->size(), 2);

    auto transport = std::make_shared<FakeTransport>();
    transport->setDirectory("/srv", {fileEntry("x")});
    auto remote = makeRemoteTree(transport);
    remote->setRoots({"/srv"});
    // Nothing can be awaited when the expected result is that nothing happens. Time is given
    // instead, so that an unwanted listing would have reached the log.
    settle();
    EXPECT_TRUE(transport->listedPaths().isEmpty());
    EXPECT_FALSE(remote->roots().first()->didLoad());
}

TEST_F(RemoteTreeTest, SortsFoldersFirstThenNamesLikeAFileManager)
{
    auto root = listedRoot({fileEntry("b.txt"), folderEntry("z"), fileEntry("file10"), fileEntry("A"),
                            fileEntry("file2"), linkEntry("linkdir", "/etc")});
    // Shows four rules at once: the folder z comes before every file; case is ignored, so A
    // precedes b.txt; digits compare as numbers, so file2 precedes file10; and linkdir sorts among
    // the files.
    EXPECT_EQ(names(root->children()), (QStringList{"z", "A", "b.txt", "file2", "file10", "linkdir"}));
    const auto z = root->children().first();
    EXPECT_TRUE(z->isDirectory());
    EXPECT_EQ(z->depth(), 1);
    EXPECT_FALSE(z->isRoot());
    EXPECT_FALSE(z->isExpanded());
    EXPECT_FALSE(z->didLoad());
    // A remote link is a leaf row, even when it points to a folder.
    EXPECT_FALSE(root->children().last()->isDirectory());
}

TEST_F(RemoteTreeTest, ChildrenOfTheFileSystemRootHaveNoDoubledSlash)
{
    // Joining the root "/" and a name with another "/" would give "//etc", which would no longer
    // equal the path that pins and invalidate work with.
    auto root = listedRoot({folderEntry("etc"), fileEntry("vmlinuz")}, "/");
    EXPECT_EQ(paths(root->children()), (QStringList{"/etc", "/vmlinuz"}));
}

TEST_F(RemoteTreeTest, NamesThatWouldLeaveTheirFolderAreNeverListedAndAreToldOnce)
{
    QStringList told;
    tree->onEntriesLeftOut = [&](const QString& path, const QString& note) {
        told.append(path + " | " + note);
    };
    // Seven entries go in and two come out. The empty name, "." and ".." are dropped without a
    // word; "a/b" and the name with NUL are dropped and counted, which makes the 2 in the note.
    // "..d" merely begins with dots and is a normal name. The explicit length 3 is needed because
    // the NUL would otherwise end the string.
    auto root =
        listedRoot({fileEntry(""), fileEntry("."), folderEntry(".."), fileEntry("a/b"),
                    fileEntry(QString::fromUtf16(u"x\0y", 3)), fileEntry("ok.txt"), folderEntry("..d")});
    EXPECT_EQ(names(root->children()), (QStringList{"..d", "ok.txt"}));
    for (const auto& child : root->children())
        EXPECT_TRUE(child->path().startsWith("/srv/"));
    // A name with "/" or NUL is said on the folder's row, and once to whoever shows it to the user.
    const QString note = QStringLiteral("이름에 \"/\"나 NUL이 든 항목 2개는 보이지 않는다: a/b, x\\x00y");
    EXPECT_EQ(root->listingNote(), note);
    EXPECT_EQ(root->warning(), note);
    EXPECT_EQ(told, QStringList{"/srv | " + note});

    // The same listing again says nothing new; a changed one does, and a clean one clears the row.
    tree->refresh(root);
    ASSERT_TRUE(
        processEventsUntil([&] { return transport->listedPaths().size() == 2 && !root->isLoading(); }));
    EXPECT_EQ(told.size(), 1);
    // Four bad names are counted in full but only the first three are spelled out, followed by an
    // ellipsis. That note differs from the last one, so the callback count goes from 1 to 2. The
    // clean listing removes the note and is not reported, so the count stays at 2.
    const struct {
        QList<RemoteEntry> entries;
        std::optional<QString> note;
        qsizetype told;
    } steps[] = {
        {{fileEntry("a/b"), fileEntry("/1"), fileEntry("/2"), fileEntry("/3")},
         QStringLiteral("이름에 \"/\"나 NUL이 든 항목 4개는 보이지 않는다: a/b, /1, /2 …"),
         2},
        {{fileEntry("ok.txt")}, std::nullopt, 2},
    };
    for (const auto& step : steps) {
        // Taken before the refresh, so that the wait below ends with the new listing and not with
        // the finished state the previous one left behind.
        const qsizetype lists = transport->listedPaths().size();
        transport->setDirectory("/srv", step.entries);
        tree->refresh(root);
        ASSERT_TRUE(processEventsUntil(
            [&] { return transport->listedPaths().size() > lists && !root->isLoading(); }));
        EXPECT_EQ(root->listingNote(), step.note);
        EXPECT_EQ(told.size(), step.told);
    }
    // With no note left and no failure, the row has nothing to warn about.
    EXPECT_FALSE(root->warning().has_value());
}

// A listing that did not show the whole folder (the server could not look at some entries, or it
// was cut short) shows the rows that came and marks the folder with the transport's sentence, told
// once; a name the tree leaves out is said after it.
TEST_F(RemoteTreeTest, AListingThatIsNotTheWholeFolderMarksItsRow)
{
    QStringList told;
    tree->onEntriesLeftOut = [&](const QString& path, const QString& note) {
        told.append(path + " | " + note);
    };
    const QString cut = QStringLiteral("목록이 중간에 끊겼다: 연결이 끊겼습니다 — 다시 접속하십시오");
    // Set before the first listing, because the note travels with the listing's result.
    transport->setListingNote("/srv", cut);
    auto root = listedRoot({fileEntry("a.txt"), fileEntry("b/c")});
    EXPECT_EQ(names(root->children()), QStringList{"a.txt"});
    // The transport's sentence comes first, then the separator and the sentence on left-out names.
    // Both reach the callback as one text, so the user is told once and not twice.
    const QString both = cut + QStringLiteral(" · 이름에 \"/\"나 NUL이 든 항목 1개는 보이지 않는다: b/c");
    EXPECT_EQ(root->listingNote(), both);
    EXPECT_EQ(root->warning(), both);
    // An incomplete listing still counts as a success: its rows stay and only the note marks the
    // folder.
    EXPECT_FALSE(root->loadError());
    EXPECT_EQ(told, QStringList{"/srv | " + both});

    // The first step has no bad names, so the transport's sentence stands alone; being a new text
    // it raises the count to 2. The second has no note at all, which clears the row and tells
    // nobody.
    const struct {
        std::optional<QString> transportNote;
        std::optional<QString> shown;
        qsizetype told;
    } steps[] = {
        {QStringLiteral("ls: cannot access '/srv/x': Permission denied"),
         QStringLiteral("ls: cannot access '/srv/x': Permission denied"), 2},
        {std::nullopt, std::nullopt, 2},
    };
    for (const auto& step : steps) {
        const qsizetype lists = transport->listedPaths().size();
        transport->setDirectory("/srv", {fileEntry("a.txt")});
        if (step.transportNote)
            transport->setListingNote("/srv", *step.transportNote);
        else
            transport->clearListingNote("/srv");
        tree->refresh(root);
        ASSERT_TRUE(processEventsUntil(
            [&] { return transport->listedPaths().size() > lists && !root->isLoading(); }));
        EXPECT_EQ(names(root->children()), QStringList{"a.txt"});
        EXPECT_EQ(root->listingNote(), step.shown);
        EXPECT_EQ(told.size(), step.told);
    }
}

TEST_F(RemoteTreeTest, ListingCopiesSizeAndTime)
{
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    auto root = listedRoot({fileEntry("a", 1234, when), fileEntry("b")});
    EXPECT_EQ(root->children().at(0)->size(), 1234);
    EXPECT_EQ(root->children().at(0)->modified(), when);
    // An entry that came without a time has none, rather than some default date that would show in
    // the row.
    EXPECT_FALSE(root->children().at(1)->modified().has_value());
}

TEST_F(RemoteTreeTest, FailedListingKeepsTheSentenceUntilALaterSuccess)
{
    int loads = 0;
    tree->onDidLoad = [&] { ++loads; };
    auto root = listedRoot({fileEntry("a")});
    ASSERT_EQ(loads, 1);

    // Without the folder the fake transport fails the listing, which stands for a path that
    // vanished on the server.
    transport->removeDirectory("/srv");
    tree->refresh(root);
    ASSERT_TRUE(processEventsUntil([&] { return root->loadError().has_value() && !root->isLoading(); }));
    EXPECT_EQ(*root->loadError(), QStringLiteral("명령이 실패했다: 경로를 읽지 못했다: /srv"));
    // A failure discards the old rows instead of showing stale ones and takes back didLoad, but
    // the folder stays expanded. onDidLoad reports successes only, so the count stays at 1.
    EXPECT_TRUE(root->children().isEmpty());
    EXPECT_FALSE(root->didLoad());
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(loads, 1);

    // The next successful listing removes the error, brings the rows back and counts as the second
    // load.
    transport->setDirectory("/srv", {fileEntry("b")});
    tree->refresh(root);
    ASSERT_TRUE(processEventsUntil([&] { return root->didLoad(); }));
    EXPECT_FALSE(root->loadError().has_value());
    EXPECT_EQ(names(root->children()), QStringList{"b"});
    EXPECT_EQ(loads, 2);
}

TEST(FileTreeModelListing, ListingFailuresCarryTheirOwnSentence)
{
    auto transport = std::make_shared<FakeTransport>();
    // The exception's own text follows the prefix that commandFailed puts before it, and the node
    // shows the whole sentence.
    transport->setListingError("/srv", std::make_exception_ptr(TransportError::commandFailed("ls: denied")));
    auto failing = makeRemoteTree(transport);
    failing->setRoots({"/srv"});
    auto denied = failing->roots().first();
    failing->refresh(denied);
    ASSERT_TRUE(processEventsUntil([&] { return denied->loadError().has_value(); }));
    EXPECT_EQ(*denied->loadError(), QStringLiteral("명령이 실패했다: ls: denied"));

    // Having no transport does not stop refresh: the listing ends like any other failure, with a
    // sentence on the node.
    auto withoutTransport = std::make_shared<FileTreeModel>(FileTreeModel::Source::remote, nullptr);
    withoutTransport->setRoots({"/srv"});
    auto root = withoutTransport->roots().first();
    withoutTransport->refresh(root);
    ASSERT_TRUE(processEventsUntil([&] { return root->loadError().has_value(); }));
    EXPECT_EQ(*root->loadError(), QStringLiteral("서버에 연결되어 있지 않다."));

    TempDir dir;
    auto local = makeLocalTree();
    // A local tree lists its roots by itself, so no refresh is needed. The exact wording of a
    // local failure is left open; it just must not be empty, and the node must not stay in the
    // loading state.
    local->setRoots({qs(dir.file("missing"))});
    auto missing = local->roots().first();
    ASSERT_TRUE(processEventsUntil([&] { return missing->loadError().has_value(); }));
    EXPECT_FALSE(missing->loadError()->isEmpty());
    EXPECT_TRUE(missing->children().isEmpty());
    EXPECT_FALSE(missing->isLoading());
}

TEST_F(RemoteTreeTest, LoadLeavesFilesAloneAndNeverListsAFolderTwiceAtOnce)
{
    auto root = listedRoot({fileEntry("f"), folderEntry("d")});
    transport->setDirectory("/srv/d", {fileEntry("inner")});
    const qsizetype before = transport->listedPaths().size();

    // Loading a file must do nothing. It is called before the transport is held, and the final
    // count would show a listing it caused.
    tree->load(childNamed(root, "f"));
    auto folder = childNamed(root, "d");
    // Holding the answer keeps the folder in the loading state, so the second load meets a listing
    // that is still under way.
    transport->setHeld(true);
    tree->load(folder);
    tree->load(folder);
    // Lets a second request, if there were one, reach the transport before the held ones are
    // counted.
    settle();
    EXPECT_TRUE(folder->isLoading());
    EXPECT_EQ(transport->heldCount(), 1);
    transport->releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return folder->didLoad() && !folder->isLoading(); }));
    // Only /srv was listed before, so the count goes from 1 to 2: one listing for the folder, none
    // for the file and none for the repeated load.
    EXPECT_EQ(transport->listedPaths().size(), before + 1);
}

TEST_F(RemoteTreeTest, ReloadRootsListsOneRootAfterAnother)
{
    transport->setDirectory("/a", {});
    transport->setDirectory("/b", {});
    tree->setRoots({"/a", "/b"});
    transport->setHeld(true);
    // With the answers held, listing both roots side by side would leave two requests waiting. One
    // waiting request shows that /b is not asked for until /a is done.
    tree->reloadRoots();
    settle();
    EXPECT_EQ(transport->heldCount(), 1);
    transport->releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return tree->roots().at(1)->didLoad(); }));
    EXPECT_EQ(transport->listedPaths(), (QStringList{"/a", "/b"}));
}

TEST_F(RemoteTreeTest, PinsGoToTheFrontAndTheOnlyRootStays)
{
    transport->setDirectory("/etc", {fileEntry("hosts")});
    tree->setRoots({"/srv"});
    // A pin loses its trailing slash, in the name as well as in the path; setRoots, in contrast,
    // keeps the typed text as the name. The new root is also listed at once, without a refresh.
    tree->togglePin("/etc/");
    ASSERT_EQ(paths(tree->roots()), (QStringList{"/etc", "/srv"}));
    EXPECT_EQ(tree->roots().first()->name(), "/etc");
    ASSERT_TRUE(processEventsUntil([&] { return tree->roots().first()->didLoad(); }));
    EXPECT_EQ(names(tree->roots().first()->children()), QStringList{"hosts"});

    // Toggling a path that is already a root takes it away, except when it is the last one: the
    // second call leaves /etc in place, so the tree is never emptied this way.
    tree->togglePin("/srv");
    EXPECT_EQ(paths(tree->roots()), QStringList{"/etc"});
    tree->togglePin("/etc");
    EXPECT_EQ(paths(tree->roots()), QStringList{"/etc"});

    // Unlike togglePin, ensurePin never removes. It returns false when the path, compared without
    // its trailing slash, is already a root, and true when it added one at the front.
    EXPECT_FALSE(tree->ensurePin("/etc/"));
    EXPECT_EQ(tree->roots().size(), 1);
    EXPECT_TRUE(tree->ensurePin("/var"));
    EXPECT_EQ(paths(tree->roots()), (QStringList{"/var", "/etc"}));
}

TEST_F(RemoteTreeTest, ToggleListsOnFirstExpansionAndReportsEveryExpansion)
{
    QStringList expanded;
    tree->onDidExpand = [&](const QString& path) { expanded.append(path); };
    auto root = listedRoot({folderEntry("d"), fileEntry("f")});
    transport->setDirectory("/srv/d", {fileEntry("inner")});
    auto folder = childNamed(root, "d");

    tree->toggle(folder);
    EXPECT_TRUE(folder->isExpanded());
    ASSERT_TRUE(processEventsUntil([&] { return folder->didLoad(); }));
    EXPECT_EQ(expanded, QStringList{"/srv/d"});

    // Closing keeps the children in memory and is not reported as an expansion.
    tree->toggle(folder);
    EXPECT_FALSE(folder->isExpanded());
    EXPECT_EQ(names(folder->children()), QStringList{"inner"});
    EXPECT_EQ(expanded.size(), 1);

    const qsizetype listings = transport->listedPaths().size();
    // The folder is still loaded, so opening it again uses the rows it has. The expansion is
    // reported all the same, which is why the path appears twice.
    tree->toggle(folder);
    settle();
    EXPECT_EQ(transport->listedPaths().size(), listings);
    EXPECT_EQ(expanded, (QStringList{"/srv/d", "/srv/d"}));

    // A file cannot be expanded, so toggling it reports nothing.
    tree->toggle(childNamed(root, "f"));
    EXPECT_EQ(expanded.size(), 2);
}

TEST_F(RemoteTreeTest, InvalidateMarksVisibleFoldersAndRelistsExpandedOnes)
{
    auto root = listedRoot({folderEntry("open"), folderEntry("shut")});
    transport->setDirectory("/srv/open", {folderEntry("inner")});
    transport->setDirectory("/srv/shut", {});
    transport->setDirectory("/srv/open/inner", {});
    auto open = childNamed(root, "open");
    auto shut = childNamed(root, "shut");
    tree->toggle(open);
    tree->toggle(shut);
    ASSERT_TRUE(processEventsUntil([&] { return open->didLoad() && shut->didLoad(); }));
    tree->toggle(shut); // collapse
    // Can be looked up only now that the listing of /srv/open has brought its row in.
    auto inner = childNamed(open, "inner");
    tree->toggle(inner);
    ASSERT_TRUE(processEventsUntil([&] { return inner->didLoad(); }));
    tree->toggle(open); // collapse: inner is no longer visible

    const qsizetype listings = transport->listedPaths().size();
    // A closed folder is merely marked as not loaded; the listing is put off until it opens. The
    // path may end in a slash.
    tree->invalidate("/srv/shut/");
    settle();
    EXPECT_FALSE(shut->didLoad());
    EXPECT_EQ(transport->listedPaths().size(), listings);

    // Out of sight but open: listed afresh, so that it shows the change when its parent opens.
    tree->invalidate("/srv/open/inner");
    ASSERT_TRUE(processEventsUntil([&] { return transport->listedPaths().size() == listings + 1; }));
    EXPECT_EQ(transport->listedPaths().last(), "/srv/open/inner");

    // The root is visible and expanded, so it is listed at once. Counted from the four listings
    // made while setting up, this is the sixth.
    tree->invalidate("/srv");
    ASSERT_TRUE(processEventsUntil([&] { return transport->listedPaths().size() == listings + 2; }));
    EXPECT_EQ(transport->listedPaths().last(), "/srv");
}

// A transfer's change reaches a folder the user cannot see at that moment: one closed while its
// listing was under way, or one left open under a folder the user closed; or one the flat view shows
// without it being open in the tree. The folder shows the change, listed once more, when it is
// opened again (or at once, where it shows).
TEST_F(RemoteTreeTest, AFolderChangedOutOfSightShowsTheChange)
{
    enum class Where { closedWhileListing, underAClosedParent, shownFlat };
    const std::pair<Where, const char*> cases[] = {
        {Where::closedWhileListing, "closed while its listing was under way"},
        {Where::underAClosedParent, "open under a closed parent"},
        {Where::shownFlat, "shown in the flat view"},
    };
    // Each case builds its own transport and tree, so that no listing, selection or view mode
    // carries over. listedRoot works on the fixture's members, which is why both are replaced
    // before it is called.
    for (const auto& [where, name] : cases) {
        SCOPED_TRACE(name);
        transport = std::make_shared<FakeTransport>();
        tree = makeRemoteTree(transport);
        transport->setDirectory("/srv/p", {folderEntry("d")});
        QList<RemoteEntry> entries;
        // Twenty files, handed over one per turn, make the listing long enough to be interrupted.
        for (int i = 0; i < 20; ++i)
            entries.append(fileEntry(QStringLiteral("f%1").arg(i)));
        transport->setDirectory("/srv/p/d", entries);
        const auto parent = childNamed(listedRoot({folderEntry("p")}), "p");
        tree->toggle(parent);
        ASSERT_TRUE(processEventsUntil([&] { return parent->didLoad() && !parent->isLoading(); }));
        const auto folder = childNamed(parent, "d");
        const auto listed = [&] { return folder->didLoad() && !folder->isLoading(); };
        // Its listing reads the folder at once and hands it over a row per turn.
        transport->listingPart = 1;
        switch (where) {
        case Where::closedWhileListing:
            tree->toggle(folder);
            // A turn at a time, so as to stop right after the server read the folder.
            for (int turn = 0; turn < 100 && !transport->listedPaths().contains("/srv/p/d"); ++turn)
                QCoreApplication::processEvents();
            // Guards the case itself: had the listing already ended, closing the folder would not
            // test a change during it.
            ASSERT_TRUE(folder->isLoading());
            tree->toggle(folder);
            break;
        case Where::underAClosedParent:
            tree->toggle(folder);
            ASSERT_TRUE(processEventsUntil(listed));
            tree->toggle(parent);
            break;
        case Where::shownFlat:
            // The flat view starts from the selected parent and descends into the folder. That
            // lists the folder without expanding its node in the tree, the state this case is
            // about.
            tree->setSelectedID(parent->id());
            tree->toggleViewMode();
            tree->descendFlat(folder);
            ASSERT_TRUE(processEventsUntil(listed));
            break;
        }
        // One listing has been asked for by now in every case. It is noted before the change, so
        // that the end of the test can demand exactly one more.
        const qsizetype listings = transport->listedPaths().count("/srv/p/d");
        entries.append(fileEntry("new"));
        transport->setDirectory("/srv/p/d", entries);
        tree->invalidate("/srv/p/d");
        // In the first case the interrupted listing has to run out first; it read the folder
        // before "new" arrived and cannot contain it.
        ASSERT_TRUE(processEventsUntil([&] { return !folder->isLoading(); }));
        settle();

        // The user opens what was closed: the folder itself, or its parent. The flat view already
        // shows the folder, so nothing is opened there.
        if (where == Where::closedWhileListing)
            tree->toggle(folder);
        else if (where == Where::underAClosedParent)
            tree->toggle(parent);
        EXPECT_TRUE(processEventsUntil([&] { return names(folder->children()).contains("new"); }))
            << names(folder->children()).join(',').toStdString();
        settle();
        // Two listings in all. None would leave the change unseen, and more would ask the server
        // for the same rows again.
        EXPECT_EQ(transport->listedPaths().count("/srv/p/d"), listings + 1);
        EXPECT_NE(rowNamed(*tree, "new"), nullptr);
    }
}

TEST_F(RemoteTreeTest, AChangeWhileTheFolderIsBeingListedBringsExactlyOneListingMore)
{
    auto root = listedRoot({fileEntry("a")});
    // The listing reads the folder at once and hands it over a row per turn: it is under way while
    // the folder changes.
    transport->listingPart = 1;
    transport->setDirectory("/srv", {fileEntry("a"), fileEntry("b")});
    const qsizetype listings = transport->listedPaths().size();
    tree->invalidate("/srv");
    // A turn at a time, so as to stop right after the server read the folder.
    for (int turn = 0; turn < 100 && transport->listedPaths().size() == listings; ++turn)
        QCoreApplication::processEvents();
    // The first answer was read with a and b in the folder. Everything below relies on that
    // listing still being under way.
    ASSERT_EQ(transport->listedPaths().size(), listings + 1);
    ASSERT_TRUE(root->isLoading());

    transport->setDirectory("/srv", {fileEntry("a"), fileEntry("b"), fileEntry("c")});
    // Two changes during one listing, written with and without the slash, are merged into a single
    // repeat. From 1 listing at the start the log goes to 2 for the first invalidate and 3 for the
    // repeat, hence listings + 2. Row c can come only from that last one.
    tree->invalidate("/srv");
    tree->invalidate("/srv/");
    ASSERT_TRUE(processEventsUntil([&] { return names(root->children()).size() == 3; }))
        << names(root->children()).join(',').toStdString();
    // Gives a surplus listing time to show up in the log before it is counted.
    settle();
    EXPECT_EQ(transport->listedPaths().size(), listings + 2);
    EXPECT_EQ(names(root->children()), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(root->didLoad());
    EXPECT_FALSE(root->isLoading());
}

TEST_F(RemoteTreeTest, InvalidateHandlesEveryVisibleFolderWithThePath)
{
    transport->setDirectory("/srv", {});
    // Two roots may have the same path and are separate nodes. Invalidate must not stop at the
    // first match, so the path is listed twice.
    tree->setRoots({"/srv", "/srv"});
    tree->invalidate("/srv");
    ASSERT_TRUE(
        processEventsUntil([&] { return tree->roots().at(0)->didLoad() && tree->roots().at(1)->didLoad(); }));
    EXPECT_EQ(transport->listedPaths(), (QStringList{"/srv", "/srv"}));
}

TEST_F(RemoteTreeTest, ListingAgainDropsTheSelectionOfARowThatWentAway)
{
    auto root = listedRoot({folderEntry("d"), fileEntry("f")});
    auto file = childNamed(root, "f");
    tree->setSelectedID(file->id());
    EXPECT_EQ(tree->currentPath(), "/srv");
    EXPECT_EQ(tree->selectedNodes().size(), 1);

    transport->setDirectory("/srv", {folderEntry("d")});
    tree->refresh(root);
    // The row's absence is what ends the wait; isLoading is checked too, so that the selection is
    // read after the listing has finished.
    ASSERT_TRUE(processEventsUntil([&] { return !childNamed(root, "f") && !root->isLoading(); }));
    // The id of a vanished row must not stay selected, or later actions would work on a node the
    // tree no longer shows. The current path falls back to the root.
    EXPECT_TRUE(tree->selectedNodes().isEmpty());
    EXPECT_EQ(tree->currentPath(), "/srv");
    EXPECT_FALSE(childNamed(root, "d")->isExpanded());
}

TEST_F(RemoteTreeTest, CurrentPathFollowsTheFocusedRow)
{
    // With no roots set, the path is the home folder. Afterwards it is the first root when nothing
    // is focused, a focused folder itself, or the folder that holds a focused file.
    EXPECT_EQ(tree->currentPath(), "~");
    auto root = listedRoot({folderEntry("d"), fileEntry("f")});
    EXPECT_EQ(tree->currentPath(), "/srv");
    tree->setSelectedID(childNamed(root, "d")->id());
    EXPECT_EQ(tree->currentPath(), "/srv/d");
    tree->setSelectedID(childNamed(root, "f")->id());
    EXPECT_EQ(tree->currentPath(), "/srv");
    // The focus is cleared first, so that the path checked below comes from the folder the flat
    // view descended into and not from a selected row.
    tree->setSelectedID(std::nullopt);
    tree->toggleViewMode();
    tree->descendFlat(childNamed(root, "d"));
    // The list view works in the folder it shows.
    EXPECT_EQ(tree->currentPath(), "/srv/d");
}

TEST_F(RemoteTreeTest, FocusingARowMakesItTheOnlySelectedRow)
{
    auto root = listedRoot({fileEntry("a"), fileEntry("b")});
    const QUuid a = root->children().at(0)->id();
    const QUuid b = root->children().at(1)->id();
    tree->setSelectedIDs({a, b});
    tree->setSelectedID(a);
    EXPECT_EQ(tree->selectedIDs(), QSet<QUuid>{a});
    tree->setSelectedIDs({a, b});
    tree->setSelectedID(a); // also when the value is unchanged
    EXPECT_EQ(tree->selectedIDs(), QSet<QUuid>{a});
    // Removing the focus empties the whole selection, not just the focused row.
    tree->setSelectedID(std::nullopt);
    EXPECT_TRUE(tree->selectedIDs().isEmpty());
}

TEST(FileTreeModelLocal, ListsEverythingAndALinkAsWhatItNames)
{
    TempDir dir;
    const std::string root = dir.path();
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file(".tavik-trash").c_str(), 0755), 0);
    writeFile(dir.file(".hidden"), "h");
    writeFile(dir.file("data.bin"), std::string(300, 'x'));
    // The targets are relative and resolve from the directory holding the link, so they stay
    // inside the temporary directory.
    ASSERT_EQ(symlink("sub", dir.file("link-to-sub").c_str()), 0);
    ASSERT_EQ(symlink("data.bin", dir.file("link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    // The file, its link and the link to the folder each have a time of their own.
    const struct {
        const char* name;
        std::int64_t seconds;
    } times[] = {
        {"data.bin", 1'700'000'000}, {"link-to-file", 1'797'581'170}, {"link-to-sub", 1'600'000'000}};
    // AT_SYMLINK_NOFOLLOW sets the time of the link itself. Without it, the entry for link-to-file
    // would change the time of data.bin, and the checks below could not tell a link's time from
    // its target's.
    for (const auto& [name, seconds] : times) {
        const struct timespec both[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(name).c_str(), both, AT_SYMLINK_NOFOLLOW), 0) << name;
    }
    // A directory's size depends on the file system, so it is read here instead of being written
    // down as a number.
    struct stat sub {};
    ASSERT_EQ(::stat(dir.file("sub").c_str(), &sub), 0);

    QString error;
    const auto entries = FileTreeModel::localEntries(qs(root), &error);
    ASSERT_TRUE(entries.has_value()) << error.toStdString();
    // Indexed by name, so the checks do not depend on the order in which the entries were read.
    QHash<QString, RemoteEntry> byName;
    for (const auto& entry : *entries)
        byName.insert(entry.name, entry);
    // Two folders, two files and three links. Hidden names and the trash folder are included;
    // nothing is filtered out at this level.
    EXPECT_EQ(byName.size(), 7);
    EXPECT_TRUE(byName.value("sub").kind.isDirectory());
    EXPECT_TRUE(byName.value(".tavik-trash").kind.isDirectory());
    EXPECT_TRUE(byName.value("link-to-sub").kind.isDirectory());
    EXPECT_TRUE(byName.value("link-to-file").kind.isFile());
    EXPECT_TRUE(byName.value("dangling").kind.isFile());
    EXPECT_EQ(byName.value("data.bin").size, 300);
    // A link is marked by what it names, as an upload sends it: the file's size and time, the
    // folder's; one that leads nowhere has neither.
    const QDateTime fileTime = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    EXPECT_EQ(byName.value("data.bin").modified, fileTime);
    EXPECT_EQ(byName.value("link-to-file").size, 300);
    EXPECT_EQ(byName.value("link-to-file").modified, fileTime);
    EXPECT_EQ(byName.value("link-to-sub").size, qint64(sub.st_size));
    EXPECT_EQ(byName.value("link-to-sub").modified, byName.value("sub").modified);
    EXPECT_EQ(byName.value("dangling").size, 0);
    EXPECT_FALSE(byName.value("dangling").modified.has_value());
    EXPECT_TRUE(byName.value("data.bin").permissions.isEmpty());

    // A path that is not a directory gives no entries and fills in the error, which sets a failure
    // apart from an empty folder.
    EXPECT_FALSE(FileTreeModel::localEntries(qs(dir.file("data.bin")), &error).has_value());
    EXPECT_FALSE(error.isEmpty());

    auto tree = makeLocalTree();
    tree->setRoots({qs(root)});
    auto top = tree->roots().first();
    ASSERT_TRUE(processEventsUntil([&] { return top->didLoad(); }));
    // A local link to a folder sorts and opens as a folder, unlike a remote link, which is a leaf
    // row.
    EXPECT_EQ(names(top->children()).mid(0, 3), (QStringList{".tavik-trash", "link-to-sub", "sub"}));
    auto link = childNamed(top, "link-to-sub");
    // Written into the real folder before the link is first opened, so finding it under the link
    // shows that the listing follows the link.
    writeFile(dir.file("sub/inside.txt"), "i");
    tree->toggle(link);
    ASSERT_TRUE(processEventsUntil([&] { return link->didLoad(); }));
    EXPECT_EQ(names(link->children()), QStringList{"inside.txt"});
}

TEST(FileTreeModelLifetime, AListingUnderWayKeepsItsTreeAndNodeAlive)
{
    auto transport = std::make_shared<FakeTransport>();
    transport->setDirectory("/srv", {fileEntry("late.txt")});
    auto tree = makeRemoteTree(transport);
    tree->setRoots({"/srv"});
    FileNodePtr root = tree->roots().first();
    int loads = 0;
    // Refers to the local counter and not to the tree. A callback holding a shared_ptr to its own
    // tree would keep it alive forever, and the last check would fail.
    tree->onDidLoad = [&] { ++loads; };
    transport->setHeld(true);
    tree->refresh(root);
    // Lets the listing start and come to rest at the held transport before the tree is let go.
    settle(20);
    ASSERT_TRUE(root->isLoading());

    std::weak_ptr<FileTreeModel> watched = tree;
    tree.reset(); // the session let go while the listing waits
    // The listing owns a reference of its own, so its result still has a tree and a node to be
    // delivered to.
    EXPECT_FALSE(watched.expired());
    transport->releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return !root->isLoading(); }));
    EXPECT_EQ(names(root->children()), QStringList{"late.txt"});
    EXPECT_EQ(loads, 1);
    // The listing may give up its last reference a little after isLoading turns false. Once it
    // has, the tree must be gone, although the test still holds the root node.
    settle(20);
    EXPECT_TRUE(watched.expired());
}

// A folder listed again (a refresh, or the re-list after a transfer into it) keeps what the user
// opened and chose below it: open folders that are still there stay open and are listed again,
// and the focused row stays focused. Rows that went away go, new ones come in collapsed.
TEST_F(RemoteTreeTest, AListingAgainKeepsExpansionAndSelection)
{
    transport->setDirectory("/srv/a", {folderEntry("deep"), folderEntry("shut"), fileEntry("x.txt")});
    transport->setDirectory("/srv/a/deep", {fileEntry("y.txt")});
    transport->setDirectory("/srv/a/shut", {fileEntry("old.txt")});
    transport->setDirectory("/srv/b", {});
    auto root = listedRoot({folderEntry("a"), folderEntry("b"), fileEntry("c.txt")});
    // Each level has to be loaded before a child of it can be looked up, so the folders are opened
    // one after another from the top. A failing ASSERT leaves only this lambda, not the test.
    const auto open = [&](const FileNodePtr& folder) {
        tree->toggle(folder);
        ASSERT_TRUE(processEventsUntil([&] { return folder->didLoad() && !folder->isLoading(); }));
    };
    open(childNamed(root, "a"));
    open(childNamed(childNamed(root, "a"), "deep"));
    open(childNamed(childNamed(root, "a"), "shut"));
    tree->toggle(childNamed(childNamed(root, "a"), "shut")); // listed, then closed again
    const FileNodePtr x = childNamed(childNamed(root, "a"), "x.txt");
    tree->setSelectedID(x->id());

    // Meanwhile a file lands in /srv/a/deep, another in the closed /srv/a/shut, and b goes away.
    transport->setDirectory("/srv", {folderEntry("a"), fileEntry("c.txt"), fileEntry("d.txt")});
    transport->setDirectory("/srv/a/deep", {fileEntry("y.txt"), fileEntry("z.txt")});
    transport->setDirectory("/srv/a/shut", {fileEntry("new.txt")});
    // Just the top folder is named as changed, yet z.txt in /srv/a/deep must appear: open folders
    // below it are listed again too.
    tree->invalidate("/srv");
    // Folders come first on each level, and shut shows as one closed row without its files. Row b
    // is gone and d.txt is new.
    const QStringList expected{
        "/srv",        "/srv/a",       "/srv/a/deep", "/srv/a/deep/y.txt", "/srv/a/deep/z.txt",
        "/srv/a/shut", "/srv/a/x.txt", "/srv/c.txt",  "/srv/d.txt"};
    // The whole row list is compared while waiting, because the tree passes through partial states
    // as the nested listings arrive one by one.
    EXPECT_TRUE(processEventsUntil([&] { return paths(tree->flattened()) == expected; }))
        << paths(tree->flattened()).join(' ').toStdString();
    ASSERT_TRUE(tree->selectedNode());
    // Compared by path, so the check asks for the same row to be focused and not for the same node
    // object.
    EXPECT_EQ(tree->selectedNode()->path(), "/srv/a/x.txt");
    EXPECT_EQ(tree->currentPath(), "/srv/a");

    // The closed folder lists afresh when it opens again.
    const FileNodePtr shut = childNamed(childNamed(root, "a"), "shut");
    // Looked up after the new listing, so it is the node the tree holds now. Its earlier rows had
    // old.txt; finding new.txt proves they were not reused.
    open(shut);
    EXPECT_EQ(names(shut->children()), QStringList{"new.txt"});
}
