// Delete, new folder and rename in both panes, remembered pins, the split, refresh and typing a
// selected path into the terminal.
#include "AppStateFixture.h"

#include "Support/FakeTerminalChannel.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/PathWords.h"
#include "Tavik/Transport/RemoteFileCommands.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <sys/stat.h>

using namespace tavik;
using namespace tavik::test;

namespace {

// Drives AppState's file actions against real files in a home folder on one side and a fake
// transport on the other. A typical test selects a row, sets the focused pane, calls a request
// method that may raise a sheet, calls the matching confirm method, then checks the banner and
// what reached the disk, the server or the shell. Focus and selection live in the session and its
// trees and stay as the last step left them, so cases set them again wherever they matter.
// Listings arrive through the event loop, so a row is waited for before its id is used.
class AppStateFileOperations : public AppStateFixture {
protected:
    // Returns a connected session with rows in both trees. The files are written before the local
    // tree gets its root, so its first listing already shows them, and x is opened because a child
    // row exists only after its folder has been listed. The remote pane starts with /srv/a.txt and
    // /srv/app. EXPECT is used here since gtest's ASSERT macros need a function that returns void.
    std::shared_ptr<Session> ready()
    {
        QDir(homeDir()).mkpath(QStringLiteral("x"));
        writeFile(home.file("x/report.txt"), "r");
        writeFile(home.file("taken.txt"), "t");
        makeState();
        auto session = openWithRemote(
            serverSite(), {fileEntry(QStringLiteral("a.txt")), folderEntry(QStringLiteral("app"))});
        session->localTree()->setRoots({homeDir()});
        EXPECT_TRUE(waitLoaded(*session->localTree()));
        auto& tree = *session->localTree();
        tree.toggle(row(tree, local("x")));
        EXPECT_TRUE(processEventsUntil([&] { return row(tree, local("x/report.txt")) != nullptr; }));
        return session;
    }

    QString local(const QString& name) const { return homeDir() + QLatin1Char('/') + name; }
};

TEST_F(AppStateFileOperations, TerminalFocusAndMissingConnectionStopTheRequests)
{
    makeState();
    const Site site = addSite(serverSite());
    // The session stays unconnected after this call, which the assertion inside the loop checks.
    // That gives one session in which both refusals can be seen: first for the focused terminal,
    // then for a remote pane without a connection.
    state->open(site, false);
    auto session = state->sessions().active();
    session->setFocus(PaneID::terminal);
    EXPECT_EQ(state->focusedTree(), nullptr);

    // Delete is silent when the terminal has focus, while new folder and rename answer with a
    // banner that points to a file pane.
    const struct {
        const char* name;
        std::function<void(AppState&)> request;
        QString terminalBanner;
    } cases[] = {
        {"delete", [](AppState& a) { a.requestDelete(); }, QString()},
        {"new folder", [](AppState& a) { a.requestNewFolder(); }, QStringLiteral("파일 패널에서 만든다")},
        {"rename", [](AppState& a) { a.requestRename(); }, QStringLiteral("파일 패널에서 바꾼다")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sheet, focus and banner are reset for each case. Otherwise a sheet or banner left by the
        // case before could hide what this request did, above all for delete, whose expected
        // banner is empty.
        state->dismissSheet();
        session->setFocus(PaneID::terminal);
        state->showBanner(QString());
        c.request(*state);
        EXPECT_EQ(banner(), c.terminalBanner);
        EXPECT_FALSE(state->activeSheet());

        // The remote pane of a session that is still connecting.
        ASSERT_FALSE(session->state().isConnected());
        session->setFocus(PaneID::remoteFiles);
        c.request(*state);
        EXPECT_EQ(banner(), QStringLiteral("아직 연결되지 않았다"));
        EXPECT_FALSE(state->activeSheet());
    }
}

TEST_F(AppStateFileOperations, NewFolderGoesIntoTheSelectedFolderBesideAFileOrTheCurrentPath)
{
    auto session = ready();
    session->setFocus(PaneID::localFiles);
    auto& tree = *session->localTree();
    // The parent depends on what is selected: a folder takes the new one inside itself, a file
    // passes it to the folder it lies in, and with no selection the current path is used. So
    // x/report.txt gives x, and an empty selection gives the home folder.
    const struct {
        QString selected;
        QString parent;
    } cases[] = {
        {local("x"), local("x")},
        {local("x/report.txt"), local("x")},
        {QString(), homeDir()},
        {homeDir(), homeDir()}, // a selected root counts like any folder
    };
    for (const auto& c : cases) {
        // The earlier request is neither confirmed nor dismissed, so each new request has to
        // replace the pending one. A stale parent would show in the third case, where x must give
        // way to the home folder.
        tree.setSelectedID(c.selected.isEmpty() ? std::nullopt
                                                : std::optional<QUuid>(row(tree, c.selected)->id()));
        state->requestNewFolder();
        ASSERT_TRUE(state->pendingNewFolder());
        EXPECT_EQ(state->pendingNewFolder()->parent, c.parent) << c.selected.toStdString();
        EXPECT_EQ(state->pendingNewFolder()->source, FileTreeModel::Source::local);
    }
}

TEST_F(AppStateFileOperations, LocalNewFolderTrimsTheNameAndRefusesNamesThatLeaveTheFolder)
{
    auto session = ready();
    session->setFocus(PaneID::localFiles);
    // Blanks and tabs at the ends are cut first, so " \tnew \t" makes "new" and "   " is left with
    // nothing. An empty name, one with a slash, "." and ".." close the sheet with no folder made
    // and no banner.
    const struct {
        QString typed;
        QString made; // empty: nothing is made
        QString banner;
    } cases[] = {
        {QStringLiteral(" \tnew \t"), QStringLiteral("new"), QStringLiteral("폴더를 만들었다 · new")},
        {QStringLiteral("   "), QString(), QString()},
        {QStringLiteral("a/b"), QString(), QString()},
        {QStringLiteral(".."), QString(), QString()},
        {QStringLiteral("."), QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // With no selection the parent is the home folder, the same folder that is listed before
        // and after the confirm step.
        session->localTree()->setSelectedID(std::nullopt);
        state->showBanner(QString());
        state->requestNewFolder();
        // The listing is taken after the request and before the confirm, so a refused name is
        // checked by comparing the whole folder and not just the one name that was typed.
        const auto before = QDir(homeDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        state->confirmNewFolder(c.typed);
        EXPECT_FALSE(state->pendingNewFolder());
        EXPECT_EQ(banner(), c.banner);
        const auto after = QDir(homeDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        if (c.made.isEmpty()) {
            EXPECT_EQ(after, before);
        } else {
            EXPECT_TRUE(QFileInfo(local(c.made)).isDir());
        }
    }
    EXPECT_FALSE(QFileInfo(local("a")).exists());

    // An existing name: the system's own description.
    state->requestNewFolder();
    // The last loop pass left nothing selected, so the parent is the home folder, where ready()
    // wrote taken.txt. A plain file blocks the folder as well: mkdir reports EEXIST for any
    // existing entry. The expected text comes from strerror, so it follows the system and its
    // locale encoding instead of being spelled out here.
    state->confirmNewFolder(QStringLiteral("taken.txt"));
    EXPECT_EQ(banner(), QString::fromLocal8Bit(std::strerror(EEXIST)));
}

TEST_F(AppStateFileOperations, LocalRenameAndDelete)
{
    auto session = ready();
    session->setFocus(PaneID::localFiles);
    auto& tree = *session->localTree();

    // A root row cannot be renamed. It is treated as if nothing had been picked, so the user is
    // told to choose something first and no sheet opens.
    tree.setSelectedID(tree.roots().first()->id());
    state->requestRename();
    EXPECT_EQ(banner(), QStringLiteral("바꿀 것을 먼저 고른다"));
    EXPECT_FALSE(state->pendingRename());

    // Typing the old name again counts as no change and stays silent, unlike the name of another
    // existing item further down. The rest are blank or would leave the folder: from x,
    // "../taken.txt" leads to the real taken.txt in the home folder.
    const struct {
        QString typed;
        QString banner;
        bool moved;
    } cases[] = {
        {QStringLiteral("report.txt"), QString(), false},   {QStringLiteral("sub/r.txt"), QString(), false},
        {QStringLiteral(".."), QString(), false},           {QStringLiteral("  "), QString(), false},
        {QStringLiteral("../taken.txt"), QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        state->showBanner(QString());
        // The row is looked up and selected again for each name, and the file must still be at its
        // old path afterwards, so the cases do not depend on one another.
        tree.setSelectedID(row(tree, local("x/report.txt"))->id());
        state->requestRename();
        ASSERT_TRUE(state->pendingRename());
        EXPECT_FALSE(state->pendingRename()->isDirectory);
        state->confirmRename(c.typed);
        EXPECT_FALSE(state->pendingRename());
        EXPECT_EQ(banner(), c.banner);
        EXPECT_TRUE(QFileInfo::exists(local("x/report.txt")));
    }
    // Onto an existing item: nothing moves.
    writeFile(home.file("x/exists.txt"), "e");
    // report.txt is still selected from the loop. A plain POSIX rename replaces an existing target
    // without asking, so the check has to come before the move; the content "e" read back below
    // proves that exists.txt was not overwritten.
    state->requestRename();
    state->confirmRename(QStringLiteral("exists.txt"));
    EXPECT_EQ(banner(), QStringLiteral("그 이름은 이미 있습니다"));
    EXPECT_EQ(QString::fromStdString(readFile(home.file("x/exists.txt"))), QStringLiteral("e"));
    EXPECT_TRUE(QFileInfo::exists(local("x/report.txt")));

    state->requestRename();
    // The refused rename left the selection on report.txt, so the same row can be tried again. The
    // blanks around the name are cut before it is used, both for the file and for the banner.
    state->confirmRename(QStringLiteral(" renamed.txt "));
    EXPECT_EQ(banner(), QStringLiteral("이름을 바꿨습니다 · renamed.txt"));
    EXPECT_TRUE(QFileInfo::exists(local("x/renamed.txt")));
    EXPECT_FALSE(QFileInfo::exists(local("x/report.txt")));

    // Delete: a root row asks nothing; a file goes to the trash and its folder is listed again.
    tree.setSelectedID(tree.roots().first()->id());
    state->requestDelete();
    EXPECT_FALSE(state->pendingDelete());
    // The folder is listed again after the rename, and that result comes through the event loop.
    // Without this wait, row() could still give null for the new name and the next line would
    // dereference it.
    ASSERT_TRUE(processEventsUntil([&] { return row(tree, local("x/renamed.txt")) != nullptr; }));
    tree.setSelectedID(row(tree, local("x/renamed.txt"))->id());
    state->requestDelete();
    ASSERT_TRUE(state->pendingDelete());
    EXPECT_TRUE(state->pendingDelete()->goesToTrash);
    // The local delete is done by the time this call returns, so the file is checked at once. The
    // row goes later, when the folder has been listed again, and therefore needs a wait.
    state->confirmPendingDelete();
    EXPECT_FALSE(state->pendingDelete());
    EXPECT_FALSE(QFileInfo::exists(local("x/renamed.txt")));
    EXPECT_EQ(banner(), QStringLiteral("휴지통으로 보냈습니다 · renamed.txt"));
    EXPECT_TRUE(processEventsUntil([&] { return row(tree, local("x/renamed.txt")) == nullptr; }));
}

// Local names that are no UTF-8 (as downloads from such servers leave them): each is a row of its
// own, shown escaped, and rename and delete act on exactly its bytes.
TEST_F(AppStateFileOperations, LocalNamesThatAreNoUTF8AreRowsOfTheirOwn)
{
    // Made before ready(), so that the first listing of the home folder already has a row for odd.
    QDir(homeDir()).mkpath(QStringLiteral("odd"));
    // Both names carry a byte that starts a three-byte UTF-8 sequence but is followed by a dot, so
    // neither decodes. A decoder that puts the replacement character there would turn both into
    // the same text, and an action could then hit the wrong file. The contents "e9" and "ef" tell
    // the two files apart later.
    const std::string latin = home.file("odd/caf\xE9.txt");
    const std::string twin = home.file("odd/caf\xEF.txt");
    writeFile(latin, "e9");
    writeFile(twin, "ef");
    auto session = ready();
    session->setFocus(PaneID::localFiles);
    auto& tree = *session->localTree();
    // The tree knows these files by a text form of their raw bytes, so the test builds its lookup
    // keys with the same conversion. The name shown to the user is a separate form, with a
    // backslash, an x and two hex digits in place of the byte.
    const QString latinRow = localPathText(QByteArray::fromStdString(latin));
    const QString twinRow = localPathText(QByteArray::fromStdString(twin));
    tree.toggle(row(tree, local("odd")));
    ASSERT_TRUE(processEventsUntil([&] { return row(tree, latinRow) && row(tree, twinRow); }));
    EXPECT_EQ(row(tree, latinRow)->shownName(), QStringLiteral("caf\\xE9.txt"));
    EXPECT_EQ(row(tree, twinRow)->shownName(), QStringLiteral("caf\\xEF.txt"));
    // Asks the system with the raw bytes, so no conversion through QString can change which name
    // is looked up.
    const auto onDisk = [](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0;
    };

    tree.setSelectedID(row(tree, latinRow)->id());
    state->requestRename();
    ASSERT_TRUE(state->pendingRename());
    state->confirmRename(QStringLiteral("renamed.txt"));
    EXPECT_EQ(banner(), QStringLiteral("이름을 바꿨습니다 · renamed.txt"));
    // The content shows which file was moved: "e9" under the new name and "ef" still at the twin's
    // old path.
    EXPECT_EQ(readFile(home.file("odd/renamed.txt")), "e9");
    EXPECT_FALSE(onDisk(latin));
    EXPECT_EQ(readFile(twin), "ef");

    // The trash goes into this test's home, not the account's.
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", homeDir().toUtf8());
    ASSERT_TRUE(processEventsUntil([&] { return row(tree, local("odd/renamed.txt")) != nullptr; }));
    tree.setSelectedID(row(tree, twinRow)->id());
    state->requestDelete();
    ASSERT_TRUE(state->pendingDelete());
    state->confirmPendingDelete();
    // HOME belongs to the whole process, so it is put back as soon as the confirm call has
    // returned. The file is already gone from its folder by then, as the check below shows without
    // running any events.
    qputenv("HOME", savedHome);
    // The first 11 characters are the fixed part of the banner, five letters, a blank and five
    // more. The escaped name after them is left out of the comparison.
    EXPECT_EQ(banner().left(11), QStringLiteral("휴지통으로 보냈습니다"));
    EXPECT_FALSE(onDisk(twin));
    EXPECT_EQ(readFile(home.file("odd/renamed.txt")), "e9");
    EXPECT_TRUE(processEventsUntil([&] { return row(tree, twinRow) == nullptr; }));
}

TEST_F(AppStateFileOperations, RemoteOperationsGoThroughTheQueueAndReportItsFailureText)
{
    auto session = ready();
    session->setFocus(PaneID::remoteFiles);
    auto& remote = *session->remoteTree();
    auto& transport = *transports.last();
    // Each case pairs the request and confirm steps with the exact command the server must
    // receive. The folder name "it's" has a quote in it, so the command also has to quote the path
    // properly. An empty success text means that the banner stays as it was, which is the case for
    // delete.
    const struct {
        const char* name;
        std::function<void()> request;
        std::function<void()> confirm;
        QString command;
        QString success; // banner after success
    } cases[] = {
        {"new folder", [&] { remote.setSelectedID(std::nullopt), state->requestNewFolder(); },
         [&] { state->confirmNewFolder(QStringLiteral("it's")); },
         RemoteFileCommands::makeDirectoryCommand(QStringLiteral("/srv/it's")),
         QStringLiteral("폴더를 만들었다 · it's")},
        {"rename", [&] { remote.setSelectedID(row(remote, "/srv/a.txt")->id()), state->requestRename(); },
         [&] { state->confirmRename(QStringLiteral("b.txt")); },
         RemoteFileCommands::renameCommand(QStringLiteral("/srv/a.txt"), QStringLiteral("/srv/b.txt")),
         QStringLiteral("이름을 바꿨습니다 · b.txt")},
        {"delete", [&] { remote.setSelectedID(row(remote, "/srv/a.txt")->id()), state->requestDelete(); },
         [&] { state->confirmPendingDelete(); },
         RemoteFileCommands::deleteCommand(QStringLiteral("/srv/a.txt")), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each action runs twice, first failing and then succeeding. The fake's listing of /srv is
        // not changed by the commands, so the row a.txt can still be selected for delete after a
        // rename has succeeded.
        for (const bool fails : {true, false}) {
            // Only the command under test fails. Its error text ends in blank lines, and the
            // banner must show the last line with text in it: "mkdir: Permission denied", neither
            // "first" nor an empty string.
            transport.runHandler = [&, fails](const QString& command) {
                if (fails && command == c.command)
                    return CommandResult{1, {}, QStringLiteral("first\nmkdir: Permission denied\n\n")};
                return CommandResult{};
            };
            state->showBanner(QStringLiteral("before"));
            // Counted before the request, so that a larger number later means the folder was
            // listed again because of this action.
            const qsizetype listed = transport.listedPaths().size();
            c.request();
            ASSERT_TRUE(state->activeSheet());
            c.confirm();
            EXPECT_FALSE(state->activeSheet());
            ASSERT_TRUE(processEventsUntil([&] { return transport.commands().contains(c.command); }));
            if (fails) {
                ASSERT_TRUE(processEventsUntil([&] { return banner() == "mkdir: Permission denied"; }));
            } else {
                // The parent is listed again.
                ASSERT_TRUE(processEventsUntil([&] { return transport.listedPaths().size() > listed; }));
                EXPECT_EQ(banner(), c.success.isEmpty() ? QStringLiteral("before") : c.success);
            }
        }
    }
    // The handler refers to locals of this function, while the transport belongs to the fixture
    // and lives longer. Clearing it keeps later commands, such as those during teardown, from
    // reaching variables that are gone.
    transport.runHandler = nullptr;
}

TEST_F(AppStateFileOperations, RememberedPinsLiveInTheSitesOwnLayer)
{
    makeState();
    SiteFolder folder;
    folder.name = QStringLiteral("F");
    // The pin sits in the folder above the site. The site may inherit it, but it does not count as
    // remembered by the site, and forgetting it through the site changes neither the folder nor
    // the banner.
    folder.settings.pins = QStringList{QStringLiteral("/from/folder")};
    store->add(folder);
    Site site = serverSite();
    site.parentID = folder.id;
    site = addSite(site);
    state->open(site, false);
    auto session = state->sessions().active();

    EXPECT_FALSE(state->isPinRemembered(QStringLiteral("/from/folder"), session));
    state->showBanner(QString());
    state->forgetPin(QStringLiteral("/from/folder"), session);
    EXPECT_EQ(store->folder(folder.id)->settings.pins, QStringList{QStringLiteral("/from/folder")});
    EXPECT_EQ(banner(), QString());

    state->rememberPin(QStringLiteral("/srv/a"), session);
    EXPECT_EQ(banner(), QStringLiteral("이 서버에 기억했다 · /srv/a"));
    state->showBanner(QString());
    state->rememberPin(QStringLiteral("/srv/a"), session);
    EXPECT_EQ(banner(), QString());
    state->rememberPin(QStringLiteral("/srv/b"), session);
    // The newest pin goes first, so remembering a and then b gives b, a. The repeated call for a
    // in between added no second entry and showed no banner.
    EXPECT_EQ(store->site(site.id)->settings.pins, (QStringList{"/srv/b", "/srv/a"}));
    EXPECT_TRUE(state->isPinRemembered(QStringLiteral("/srv/a"), session));
    // Pins are compared as exact text, so a slash at the end makes a different path.
    EXPECT_FALSE(state->isPinRemembered(QStringLiteral("/srv/a/"), session));

    state->forgetPin(QStringLiteral("/srv/b"), session);
    EXPECT_EQ(banner(), QStringLiteral("기억에서 뺐다 · /srv/b"));
    state->forgetPin(QStringLiteral("/srv/a"), session);
    // Removing the last pin unsets the value instead of leaving an empty list, so the site has no
    // pin setting of its own any more.
    EXPECT_FALSE(store->site(site.id)->settings.pins.has_value());

    // The session outlives its stored site here. Remembering a pin must then do nothing, and above
    // all must not put the removed site back into the store.
    store->removeSite(site.id);
    EXPECT_FALSE(state->isPinRemembered(QStringLiteral("/srv/a"), session));
    state->rememberPin(QStringLiteral("/srv/a"), session);
    EXPECT_FALSE(store->site(site.id).has_value());
}

TEST_F(AppStateFileOperations, TogglePinNudgeAndPathIntoTerminal)
{
    auto session = ready();
    auto& remote = *session->remoteTree();
    session->setFocus(PaneID::remoteFiles);
    remote.setSelectedID(row(remote, "/srv/app")->id());
    // Pinning from the pane changes the roots of the open session, with the pinned folder first.
    // It is not written to the site, which is what rememberPin does.
    state->togglePinAtSelection();
    EXPECT_EQ(remote.roots().first()->path(), QStringLiteral("/srv/app"));
    EXPECT_FALSE(store->site(session->site().id)->settings.pins.has_value());

    // The ratio is held between 0.15 and 0.85: 0.83 + 0.05 would be 0.88 and ends at 0.85. A
    // further nudge at the limit changes nothing and sends no signal, and -1 lands on 0.15.
    session->setSplitRatio(0.83);
    state->nudgeSplit(0.05);
    EXPECT_DOUBLE_EQ(session->splitRatio(), 0.85);
    QSignalSpy splits(session.get(), &Session::splitRatioChanged);
    state->nudgeSplit(0.05);
    EXPECT_EQ(splits.count(), 0);
    state->nudgeSplit(-1);
    EXPECT_DOUBLE_EQ(session->splitRatio(), 0.15);

    // Home-relative and quoted remote paths arrive as one shell word, typed but not run.
    auto shell = transports.last()->lastShell();
    // A shell does not expand a tilde inside quotes, so "~" becomes "$HOME" in double quotes,
    // followed by the rest in single quotes. A quote within a name closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'. The blank at the end separates the
    // word from what is typed next.
    const struct {
        QString root;
        QString name;
        QString typed;
    } cases[] = {
        {QStringLiteral("~"), QStringLiteral("logs"), QStringLiteral("\"$HOME\"/'logs' ")},
        {QStringLiteral("/srv"), QStringLiteral("it's"), QStringLiteral("'/srv/it'\\''s' ")},
    };
    for (const auto& c : cases) {
        transports.last()->setDirectory(c.root, {fileEntry(c.name)});
        remote.setRoots({c.root});
        remote.reloadRoots();
        const QString path = c.root + QLatin1Char('/') + c.name;
        ASSERT_TRUE(processEventsUntil([&] { return row(remote, path) != nullptr; }));
        remote.setSelectedID(row(remote, path)->id());
        session->setFocus(PaneID::terminal); // the remote tree serves the terminal focus too
        const QByteArray before = shell->written();
        state->insertSelectedPathIntoTerminal();
        EXPECT_EQ(shell->written().mid(before.size()), c.typed.toUtf8());
        EXPECT_EQ(session->focus(), PaneID::terminal);
    }
    // With the local pane focused, the path comes from the local tree and focus moves to the
    // terminal, ready for typing. The shell's record still holds the earlier cases, so just its
    // end is compared.
    session->setFocus(PaneID::localFiles);
    session->localTree()->setSelectedID(row(*session->localTree(), local("x"))->id());
    state->insertSelectedPathIntoTerminal();
    EXPECT_EQ(session->focus(), PaneID::terminal);
    EXPECT_TRUE(shell->written().endsWith(("'" + local("x") + "' ").toUtf8()));
}

TEST_F(AppStateFileOperations, APathWithAControlCharacterIsNeverTypedIntoTheTerminal)
{
    // The terminal and the shell's line editor act on these bytes before the shell reads a quote.
    auto session = ready();
    auto& remote = *session->remoteTree();
    auto shell = transports.last()->lastShell();
    // Covers the control characters below 0x20, delete at 0x7f and the C1 range from 0x80 to 0x9f.
    // In the first entry, 0x15 commonly erases the typed line and the carriage return submits what
    // follows, all before any quote is parsed, so quoting cannot help and the path is refused
    // whole.
    const struct {
        const char* name;
        QString entry;
    } cases[] = {
        {"kill the line and run", QStringLiteral("a\x15touch pwned\r")},
        {"interrupt", QStringLiteral("b\x03")},
        {"carriage return", QStringLiteral("c\r")},
        {"line feed", QStringLiteral("d\nrm -rf x")},
        {"tab completes", QStringLiteral("e\t")},
        {"escape", QStringLiteral("f\x1b[A")},
        {"delete", QStringLiteral("g\x7f")},
        {"start of line", QStringLiteral("h\x01")},
        {"next line (C1)", QStringLiteral("i\u0085")},
        {"control sequence introducer (C1)", QStringLiteral("j\u009b")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transports.last()->setDirectory(QStringLiteral("/srv"), {folderEntry(c.entry)});
        remote.setRoots({QStringLiteral("/srv")});
        remote.reloadRoots();
        const QString path = QStringLiteral("/srv/") + c.entry;
        ASSERT_TRUE(processEventsUntil([&] { return row(remote, path) != nullptr; }));
        remote.setSelectedID(row(remote, path)->id());
        // Focus starts in the file pane so that the check at the end can tell a refusal, which
        // leaves it there, from an accepted path, which moves it to the terminal.
        session->setFocus(PaneID::remoteFiles);
        state->showBanner(QString());
        const QByteArray before = shell->written();
        state->insertSelectedPathIntoTerminal();
        EXPECT_EQ(shell->written(), before);
        EXPECT_EQ(banner(), QStringLiteral("제어 문자가 든 경로는 터미널에 넣지 않는다"));
        EXPECT_EQ(session->focus(), PaneID::remoteFiles);
    }

    // Everything else that is printable goes in as one word: blanks, quotes, dollars, Hangul.
    const QString printable = QStringLiteral("it's $(x) `y` \\ 한글 \u00a0\u2028");
    transports.last()->setDirectory(QStringLiteral("/srv"), {folderEntry(printable)});
    remote.reloadRoots();
    ASSERT_TRUE(processEventsUntil([&] { return row(remote, "/srv/" + printable) != nullptr; }));
    remote.setSelectedID(row(remote, "/srv/" + printable)->id());
    const QByteArray before = shell->written();
    state->insertSelectedPathIntoTerminal();
    EXPECT_EQ(shell->written().mid(before.size()),
              QStringLiteral("'/srv/it'\\''s $(x) `y` \\ 한글 \u00a0\u2028' ").toUtf8());
    EXPECT_EQ(session->focus(), PaneID::terminal);
}

TEST_F(AppStateFileOperations, ARowWhoseNameMayBeWrongIsNeverActedOn)
{
    // A row marked inexact may name another file on the server: no action reaches the server or
    // the terminal, and the banner says why.
    auto session = ready();
    auto& remote = *session->remoteTree();
    auto& transport = *transports.last();
    auto shell = transport.lastShell();
    RemoteEntry file = fileEntry(QStringLiteral("lead-space.txt"));
    file.exactName = false;
    RemoteEntry folder = folderEntry(QStringLiteral("new"));
    folder.exactName = false;
    transport.setDirectory(QStringLiteral("/srv"), {file, folder});
    remote.reloadRoots();
    ASSERT_TRUE(processEventsUntil([&] { return row(remote, "/srv/new") != nullptr; }));

    // These four actions start from the selected row itself. Each has to stop at the request,
    // before a sheet, a pending action or a queued transfer exists.
    const struct {
        const char* name;
        std::function<void()> request;
    } actions[] = {
        {"delete", [&] { state->requestDelete(); }},
        {"rename", [&] { state->requestRename(); }},
        {"download", [&] { state->transfer(TransferDirection::download); }},
        {"path into the terminal", [&] { state->insertSelectedPathIntoTerminal(); }},
    };
    for (const QString& path : {QStringLiteral("/srv/lead-space.txt"), QStringLiteral("/srv/new")}) {
        for (const auto& action : actions) {
            SCOPED_TRACE(path.toStdString() + " · " + action.name);
            session->setFocus(PaneID::remoteFiles);
            remote.setSelectedID(row(remote, path)->id());
            state->showBanner(QString());
            // Commands and shell bytes are recorded per action. The comparison comes after
            // settle(), because something sent through the event loop would not show up directly
            // after the request.
            const QStringList commands = transport.commands();
            const QByteArray written = shell->written();
            action.request();
            EXPECT_EQ(banner(), QStringLiteral("이름을 정확히 알 수 없는 항목이라 손대지 않았다 · ") +
                                    PathWords::lastComponent(path));
            EXPECT_FALSE(state->activeSheet());
            EXPECT_FALSE(state->pendingDelete());
            EXPECT_FALSE(state->pendingRename());
            EXPECT_FALSE(state->pendingTransfer());
            EXPECT_TRUE(session->transfers()->items().isEmpty());
            settle();
            EXPECT_EQ(transport.commands(), commands);
            EXPECT_TRUE(transport.transfers().isEmpty());
            EXPECT_EQ(shell->written(), written);
        }
    }
}

TEST_F(AppStateFileOperations, AFolderWhoseNameMayBeWrongTakesNothingIn)
{
    // Focused in the tree or shown by the list view, such a folder may be another one on the
    // server: nothing is sent or made in it.
    auto session = ready();
    auto& remote = *session->remoteTree();
    auto& transport = *transports.last();
    RemoteEntry folder = folderEntry(QStringLiteral("new"));
    folder.exactName = false;
    transport.setDirectory(QStringLiteral("/srv"), {folder, folderEntry(QStringLiteral("other"))});
    remote.reloadRoots();
    ASSERT_TRUE(processEventsUntil([&] { return row(remote, "/srv/new") != nullptr; }));
    auto& localTree = *session->localTree();
    // The upload needs a local file to send. With one selected, the refusal can only come from the
    // target folder.
    localTree.setSelectedID(row(localTree, local("x/report.txt"))->id());

    const struct {
        const char* name;
        std::function<void()> request;
    } actions[] = {
        {"upload", [&] { state->transfer(TransferDirection::upload); }},
        {"new folder",
         [&] {
             session->setFocus(PaneID::remoteFiles);
             state->requestNewFolder();
         }},
    };
    // The target folder is reached in two ways: as the selected row, or as the folder the list
    // view has entered while nothing is selected. The list view comes last because it switches the
    // mode of the same tree and does not switch it back.
    const struct {
        const char* name;
        std::function<void()> show;
    } views[] = {
        {"tree view", [&] { remote.setSelectedID(row(remote, "/srv/new")->id()); }},
        {"list view",
         [&] {
             remote.setSelectedID(std::nullopt);
             remote.toggleViewMode();
             remote.descendFlat(row(remote, "/srv/new"));
         }},
    };
    for (const auto& view : views) {
        view.show();
        // Makes sure that both views really aim at the inexact folder; the exact folder "other"
        // next to it would be a valid target.
        ASSERT_EQ(remote.currentPath(), QStringLiteral("/srv/new"));
        for (const auto& action : actions) {
            SCOPED_TRACE(std::string(view.name) + " · " + action.name);
            state->showBanner(QString());
            action.request();
            EXPECT_EQ(banner(), QStringLiteral("이름을 정확히 알 수 없는 항목이라 손대지 않았다 · new"));
            EXPECT_FALSE(state->activeSheet());
            EXPECT_TRUE(session->transfers()->items().isEmpty());
        }
    }
    settle();
    EXPECT_TRUE(transport.transfers().isEmpty());
}

TEST_F(AppStateFileOperations, EntriesLeftOutOfThePaneAreToldInTheBanner)
{
    // A name with "/" (a hostile server) is never a row; the banner says what was left out, and a
    // second listing of the same folder does not say it again.
    auto session = ready();
    auto& remote = *session->remoteTree();
    auto& transport = *transports.last();
    QStringList banners;
    QObject::connect(state.get(), &AppState::transitionBannerChanged, [&] {
        // Only banners with a text are collected, so clearing one adds no entry and the list shows
        // exactly what was told and how often.
        if (const auto& text = state->transitionBanner())
            banners.append(*text);
    });
    transport.setDirectory(QStringLiteral("/srv"),
                           {fileEntry(QStringLiteral("../escape.txt")),
                            fileEntry(QStringLiteral("/etc/passwd")), fileEntry(QStringLiteral("kept.txt"))});
    const QString told =
        QStringLiteral("/srv · 이름에 \"/\"나 NUL이 든 항목 2개는 보이지 않는다: ../escape.txt, /etc/passwd");
    for (int listing = 0; listing < 2; ++listing) {
        const qsizetype lists = transport.listedPaths().size();
        remote.reloadRoots();
        // The count shows that a new listing was asked for, and the loading flag shows that its
        // result is in. The row count is checked after both.
        ASSERT_TRUE(processEventsUntil(
            [&] { return transport.listedPaths().size() > lists && !remote.roots().first()->isLoading(); }));
        settle();
        ASSERT_EQ(remote.roots().first()->children().size(), 1);
        EXPECT_EQ(remote.roots().first()->children().first()->name(), QStringLiteral("kept.txt"));
        // Holds after the first pass and again after the second: one entry in total means that the
        // repeated listing added no banner.
        EXPECT_EQ(banners, QStringList{told});
    }
}

TEST_F(AppStateFileOperations, PathsGoIntoTheTerminalInTheSitesEncoding)
{
    // On a CP949 site the shell reads CP949: "가" is B0 A1 there, and a path that CP949 cannot
    // spell would name another folder or none, so it is not typed at all.
    QDir(homeDir()).mkpath(QStringLiteral("x"));
    makeState();
    Site site = serverSite();
    site.settings.encoding = RemoteTextEncoding::cp949;
    auto session =
        openWithRemote(site, {folderEntry(QStringLiteral("가")), folderEntry(QStringLiteral("😀"))});
    auto& remote = *session->remoteTree();
    auto shell = transports.last()->lastShell();
    ASSERT_TRUE(shell);
    // "가" is three bytes in UTF-8 and the two bytes B0 A1 in CP949, so the expected bytes show
    // which encoding was used. An empty value stands for a refusal in which nothing at all is
    // sent.
    const struct {
        const char* name;
        QString path;
        std::function<void()> request;
        QByteArray typed; // empty: refused
    } cases[] = {
        {"path into the terminal", QStringLiteral("/srv/가"),
         [&] { state->insertSelectedPathIntoTerminal(); }, QByteArray("'/srv/\xB0\xA1' ")},
        {"terminal into this folder", QStringLiteral("/srv/가"),
         [&] {
             // Prefix and suffix are sent as given and only the path between them is quoted. The
             // line feed at the end makes the shell run the cd, unlike the plain path, which ends
             // in a blank.
             state->typePathIntoTerminal(session, QStringLiteral("cd "), QStringLiteral("/srv/가"),
                                         QStringLiteral("\n"));
         },
         QByteArray("cd '/srv/\xB0\xA1'\n")},
        {"path CP949 cannot spell", QStringLiteral("/srv/😀"),
         [&] { state->insertSelectedPathIntoTerminal(); }, QByteArray()},
        {"folder CP949 cannot spell", QStringLiteral("/srv/😀"),
         [&] {
             state->typePathIntoTerminal(session, QStringLiteral("cd "), QStringLiteral("/srv/😀"),
                                         QStringLiteral("\n"));
         },
         QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session->setFocus(PaneID::remoteFiles);
        remote.setSelectedID(row(remote, c.path)->id());
        state->showBanner(QString());
        const QByteArray before = shell->written();
        c.request();
        if (c.typed.isEmpty()) {
            // The prefix must be held back too. A lone "cd " would be left on the command line if
            // it were written before the path turned out not to fit the encoding.
            EXPECT_EQ(shell->written(), before);
            EXPECT_EQ(banner(),
                      QStringLiteral(
                          "서버의 파일명 인코딩으로 나타낼 수 없는 글자가 든 경로는 터미널에 넣지 않는다"));
        } else {
            EXPECT_EQ(shell->written().mid(before.size()), c.typed);
            EXPECT_EQ(banner(), QString());
        }
    }
}

TEST_F(AppStateFileOperations, RefreshListsTheRootsOneAfterAnother)
{
    auto session = ready();
    auto& remote = *session->remoteTree();
    auto& transport = *transports.last();
    for (const QString& path : {QStringLiteral("/r1"), QStringLiteral("/r2"), QStringLiteral("/r3")})
        transport.setDirectory(path, {});
    remote.setRoots({"/r1", "/r2", "/r3"});
    session->setFocus(PaneID::remoteFiles);
    QStringList listedWhenFirstDone;
    // Compared by address in the handler below, so the refresh has to reload the existing root
    // nodes and not replace them.
    const FileNode* first = remote.roots().first().get();
    QObject::connect(&remote, &FileTreeModel::nodeChanged,
                     [&](const FileNode* node, FileNode::Change change) {
                         // Records what had been listed at the moment the first root finished. If
                         // the roots were asked for all at once, /r2 and /r3 would already be in
                         // this copy; one after another, it holds just /r1.
                         if (node == first && change == FileNode::Change::didLoad && node->didLoad())
                             listedWhenFirstDone = transport.listedPaths();
                     });
    const qsizetype before = transport.listedPaths().size();
    state->showBanner(QString());
    state->refreshFocusedTree();
    // Waiting for the last root is enough, because its listing does not begin until those before
    // it are done.
    ASSERT_TRUE(processEventsUntil([&] { return remote.roots().last()->didLoad(); }));
    EXPECT_EQ(transport.listedPaths().mid(before), (QStringList{"/r1", "/r2", "/r3"}));
    EXPECT_EQ(listedWhenFirstDone.mid(before), QStringList{"/r1"});
    EXPECT_EQ(banner(), QString());
}

} // namespace
