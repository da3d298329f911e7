/*
 * Drives the remote search sheet against a fake transport whose runHandler answers each command. A
 * query typed into the sheet becomes a find command for the session's server, the output is split
 * into paths and listed, and opening a result reveals its folder in the session's remote tree. The
 * state's remoteSearchSession marks the search as open, and the tests read it to see that the
 * sheet has closed. Tests that depend on timing hold the transport's replies and release them
 * later, so they choose which of two searches answers first.
 */
#include "UI/FileViewsFixture.h"

#include "Tavik/Features/Files/ServerTransportFind.h"
#include "Tavik/Transport/TransportError.h"
#include "Tavik/UI/Sheets/RemoteSearchSheet.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

namespace tavik::test {
namespace {

class RemoteSearch : public FileViewsFixture {
protected:
    // The caller owns the returned sheet. The session is also set on the state, because the
    // closing checks look for remoteSearchSession becoming empty, which would prove nothing if it
    // had never been set.
    std::unique_ptr<RemoteSearchSheet> openSheet(const std::shared_ptr<Session>& session)
    {
        state->setRemoteSearchSession(session);
        auto sheet = std::make_unique<RemoteSearchSheet>(*state, session);
        sheet->show();
        return sheet;
    }

    // Submits with Return, as a user would, and blocks until the sheet stops searching, so results
    // and message can be read straight afterwards. It cannot be used while the transport holds
    // replies, since the wait would not end in success. A failed ASSERT here leaves only this
    // helper, and the calling test carries on.
    void searchFor(RemoteSearchSheet& sheet, const QString& query)
    {
        sheet.setQuery(query);
        QTest::keyClick(sheet.field(), Qt::Key_Return);
        ASSERT_TRUE(processEventsUntil([&] { return !sheet.isSearching(); }));
    }
};

TEST_F(RemoteSearch, CommandQuotesThePatternAndTheFolder)
{
    struct Case {
        QString name;
        QString under;
        int limit;
        QString command;
    };
    // Everything typed goes inside single quotes, where the shell expands nothing, so $(reboot)
    // stays plain text. A single quote closes the string, adds an escaped quote and reopens it:
    // it's becomes '*it'\''s*'. A leading ~ would not expand inside quotes, so it turns into
    // "$HOME" and only the rest is single-quoted: ~/app dir gives "$HOME"/'app dir'. Wildcards in
    // the query are kept, so *.log becomes **.log*.
    const QList<Case> cases{
        {"log_", "/var/www", 500, "find '/var/www' -maxdepth 6 -iname '*log_*' 2>/dev/null | head -n 500"},
        {"it's", "/srv", 500, "find '/srv' -maxdepth 6 -iname '*it'\\''s*' 2>/dev/null | head -n 500"},
        {"*.log", "~", 10, "find \"$HOME\" -maxdepth 6 -iname '**.log*' 2>/dev/null | head -n 10"},
        {"my file", "~/app dir", 500,
         "find \"$HOME\"/'app dir' -maxdepth 6 -iname '*my file*' 2>/dev/null | head -n 500"},
        {"$(reboot)", "/o'k", 1, "find '/o'\\''k' -maxdepth 6 -iname '*$(reboot)*' 2>/dev/null | head -n 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerTransportFind::command(c.name, c.under, c.limit), c.command);

    // Empty lines are dropped but lines are not trimmed: "/c " keeps its last space, because a
    // file name may end in one.
    EXPECT_EQ(ServerTransportFind::parse("/a b\n\n/c \n"), (QStringList{"/a b", "/c "}));
    EXPECT_TRUE(ServerTransportFind::parse("").isEmpty());

    struct Folder {
        QString path;
        QString folder;
    };
    // The path is cut at its last slash, with three edge cases: a file directly under the root
    // gives "/" and not an empty string, a name without a slash comes back unchanged, and a
    // trailing slash is ignored first, so /srv/app/logs/ gives /srv/app.
    for (const Folder& f : {Folder{"/srv/app/a.log", "/srv/app"}, Folder{"/a.log", "/"},
                            Folder{"name", "name"}, Folder{"/srv/app/logs/", "/srv/app"}})
        EXPECT_EQ(RemoteSearchSheet::folderOf(f.path), f.folder) << f.path.toStdString();
}

TEST_F(RemoteSearch, SearchesBelowTheCurrentFolderAndShowsTheAnswer)
{
    auto session = openSrv();
    QStringList sent;
    QString answer = "/srv/a/x.txt\n/srv/b/conf.d/app.conf\n";
    // Commands other than find get an empty success and are left out of sent, so its size counts
    // searches alone. The answer is captured by reference, so changing it later changes the next
    // reply.
    transports.last()->runHandler = [&](const QString& command) {
        if (!command.startsWith("find "))
            return CommandResult{0, {}, {}};
        sent.append(command);
        // Exit status 1 with error text still has to show the paths that were found, as find
        // reports failure when it could not read some folder.
        return CommandResult{1, answer, "find: denied"};
    };
    auto sheet = openSheet(session);
    EXPECT_EQ(sheet->shownContent(), "서버에서 find를 돌린다. 목록을 내려받아 거르는 것보다 훨씬 빠르다.");
    EXPECT_FALSE(sheet->findButton()->isEnabled());
    EXPECT_FALSE(sheet->openButton()->isEnabled());
    EXPECT_EQ(sheet->focusWidget(), sheet->field());

    // The selected folder decides where the search starts, and the spaces around the query are
    // trimmed: "  x " is sent as '*x*'.
    session->remoteTree()->setSelectedID(row(*session->remoteTree(), "/srv/a")->id());
    searchFor(*sheet, "  x ");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first(), "find '/srv/a' -maxdepth 6 -iname '*x*' 2>/dev/null | head -n 500");
    EXPECT_EQ(sheet->results(), (QStringList{"/srv/a/x.txt", "/srv/b/conf.d/app.conf"}));
    EXPECT_FALSE(sheet->message());
    EXPECT_FALSE(sheet->countLabel()->isHidden());
    EXPECT_EQ(sheet->countLabel()->text(), "2개");

    // The status is still 1, yet empty output reads as no match rather than as an error, and the
    // count is hidden.
    answer.clear();
    searchFor(*sheet, "nothing");
    EXPECT_EQ(sheet->message(), QString("맞는 것이 없다"));
    EXPECT_TRUE(sheet->results().isEmpty());
    EXPECT_TRUE(sheet->countLabel()->isHidden());

    // An exception from the transport ends the search, and its text becomes the sheet's message.
    transports.last()->runHandler = [](const QString&) -> CommandResult {
        throw std::runtime_error("서버에 닿지 못했다.");
    };
    searchFor(*sheet, "x");
    EXPECT_EQ(sheet->message(), QString("서버에 닿지 못했다."));
    EXPECT_EQ(sheet->shownContent(), "서버에 닿지 못했다.");

    // Only spaces: nothing is sent and the button stays disabled.
    const int before = int(transports.last()->commands().size());
    sheet->setQuery(" \t ");
    EXPECT_FALSE(sheet->findButton()->isEnabled());
    // Calls search() directly, since a disabled button alone would not prove that a blank query is
    // refused.
    sheet->search();
    EXPECT_FALSE(sheet->isSearching());
    EXPECT_EQ(transports.last()->commands().size(), before);
}

TEST_F(RemoteSearch, OnlyTheNewestSearchAnswers)
{
    auto session = openSrv();
    auto& transport = *transports.last();
    // The reply depends on the pattern, so the listed path tells which search it came from.
    transport.runHandler = [](const QString& command) {
        return CommandResult{0, command.contains("'*old*'") ? "/srv/old.txt\n" : "/srv/new.txt\n", {}};
    };
    auto sheet = openSheet(session);
    // Unlike searchFor, this does not wait, because a held search would not finish.
    const auto ask = [&](const QString& query) {
        sheet->setQuery(query);
        QTest::keyClick(sheet->field(), Qt::Key_Return);
    };

    // The older search answers last: its answer must not replace the newer one.
    transport.setHeld(true);
    ask("old");
    transport.setHeld(false); // the old search stays held; the new one runs
    ask("new");
    ASSERT_TRUE(processEventsUntil([&] { return !sheet->isSearching(); }));
    EXPECT_EQ(sheet->results(), QStringList{"/srv/new.txt"});
    transport.releaseHeld();
    // A dropped answer leaves no visible change to wait for, so the test gives it time to arrive
    // before checking that the list is the same.
    settle(std::chrono::milliseconds(20));
    EXPECT_EQ(sheet->results(), QStringList{"/srv/new.txt"}) << "a stale answer is dropped";
    EXPECT_FALSE(sheet->isSearching());

    // The older search answers first: the newer one is still running, and the sheet says so.
    ask("old");
    // Holding starts after the old search was sent, so only the new one is kept waiting.
    transport.setHeld(true);
    ask("new");
    settle(std::chrono::milliseconds(20));
    EXPECT_TRUE(sheet->isSearching()) << "the newer search still runs";
    EXPECT_FALSE(sheet->findButton()->isVisible());
    transport.releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return !sheet->isSearching(); }));
    EXPECT_EQ(sheet->results(), QStringList{"/srv/new.txt"});
}

TEST_F(RemoteSearch, NotConnectedSendsNothing)
{
    auto session = openSrv();
    auto sheet = openSheet(session);
    // The connection changes after the sheet opened, so the sheet must check it at the moment of
    // searching. The command count is taken afterwards and leaves out whatever opening sent.
    session->setState(ConnectionState::connecting());
    const int before = int(transports.last()->commands().size());
    sheet->setQuery("x");
    sheet->search();
    EXPECT_EQ(sheet->message(), QString("아직 연결되지 않았다"));
    EXPECT_FALSE(sheet->isSearching());
    EXPECT_EQ(transports.last()->commands().size(), before);
}

// The session goes while a search runs: Return then says so at once, the spinner stops, and the
// running search's late answer does not replace the sentence.
TEST_F(RemoteSearch, ASearchAfterTheSessionWentStopsTheRunningOne)
{
    auto session = openSrv();
    auto& transport = *transports.last();
    bool oldAnswered = false;
    transport.runHandler = [&](const QString& command) {
        // Records that the old search really reached the handler. Without this the final checks
        // could pass merely because its answer had not come yet.
        oldAnswered = oldAnswered || command.contains("'*old*'");
        return CommandResult{0, "/srv/old.txt\n", {}};
    };
    auto sheet = openSheet(session);
    transport.setHeld(true);
    sheet->setQuery("old");
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    ASSERT_TRUE(sheet->isSearching());

    session->setState(ConnectionState::failed(QStringLiteral("연결이 끊겼다")));
    sheet->setQuery("new");
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_EQ(sheet->message(), QString("아직 연결되지 않았다"));
    EXPECT_FALSE(sheet->isSearching());
    EXPECT_TRUE(sheet->findButton()->isVisible()) << "the spinner gives way to the button";

    transport.releaseHeld();
    ASSERT_TRUE(processEventsUntil([&] { return oldAnswered; }));
    settle(std::chrono::milliseconds(20));
    EXPECT_EQ(sheet->message(), QString("아직 연결되지 않았다")) << "the older answer is dropped";
    EXPECT_EQ(sheet->shownContent(), "아직 연결되지 않았다");
    EXPECT_TRUE(sheet->results().isEmpty());
    EXPECT_FALSE(sheet->isSearching());
}

TEST_F(RemoteSearch, RevealOpensTheResultsFolderAndCloses)
{
    auto session = openSrv();
    transports.last()->runHandler = [](const QString& command) {
        return CommandResult{
            0, command.startsWith("find ") ? "/srv/a/x.txt\n/elsewhere/logs/a.log\n" : "", {}};
    };
    transports.last()->setDirectory("/elsewhere/logs", {fileEntry("a.log")});
    auto sheet = openSheet(session);
    searchFor(*sheet, "a");
    // Focus starts on the terminal so that the later check shows that revealing moved it to the
    // remote files.
    session->setFocus(PaneID::terminal);

    sheet->setSelection(QString("/srv/a/x.txt"));
    EXPECT_TRUE(sheet->openButton()->isEnabled());
    sheet->openButton()->click();
    EXPECT_EQ(session->focus(), PaneID::remoteFiles);
    EXPECT_FALSE(state->remoteSearchSession());
    FileTreeModel& tree = *session->remoteTree();
    // The tree selects the containing folder, /srv/a, not the file itself, and may do so only
    // after events have run.
    ASSERT_TRUE(processEventsUntil([&] { return selectedPath(tree) == "/srv/a"; }));

    // A folder under none of the roots becomes the only root; a double click reveals too.
    state->setRemoteSearchSession(session);
    // Row 1 is /elsewhere/logs/a.log, the result outside the tree's roots. The session was set
    // again just before, because the first reveal had cleared it.
    auto* item = sheet->list()->item(1);
    ASSERT_TRUE(item);
    emit sheet->list()->itemDoubleClicked(item);
    ASSERT_TRUE(processEventsUntil(
        [&] { return tree.roots().size() == 1 && tree.roots().first()->path() == "/elsewhere/logs"; }));
    EXPECT_FALSE(state->remoteSearchSession());

    // Escape closes from anywhere in the sheet.
    state->setRemoteSearchSession(session);
    ASSERT_TRUE(shown<RemoteSearchSheet>());
    QTest::keyClick(shown<RemoteSearchSheet>()->field(), Qt::Key_Escape);
    EXPECT_FALSE(state->remoteSearchSession());
}

} // namespace
} // namespace tavik::test
