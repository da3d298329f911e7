/*
 * Drives a TransferQueue through the fake transport of QueueFixture and checks what comes out at
 * both ends: item states, refreshed folders and batches on one side, commands and transfers on the
 * other. A typical test enqueues items and then runs the event loop until the drain count reaches
 * the number it expects. Handlers installed on the transport decide its answers, and holding the
 * transport freezes an item in the middle of a step, so that closing, clearing or batching can be
 * tried while work is under way. The transport's records and the drain count grow over a whole
 * test, so a test that loops over cases either compares with earlier counts or builds a new
 * QueueFixture for each case.
 */
#include "TransferQueueTestSupport.h"

#include "Tavik/Transport/RemoteSafety.h"
#include "Tavik/Transport/TransportError.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace tavik;
using namespace tavik::test;

namespace {

using Kind = TransferState::Kind;

// googletest builds a new fixture object for each test, so settings, handlers and recorded calls
// start afresh every time.
class TransferQueueTest : public ::testing::Test, protected QueueFixture {};

CommandResult ok()
{
    return CommandResult{0, QString(), QString()};
}

// The text goes to standard error, the only place where the queue looks for a failure's sentence.
CommandResult failing(int status, const QString& error)
{
    return CommandResult{status, QString(), error};
}

} // namespace

TEST_F(TransferQueueTest, PerformsOneItemAtATimeAndReportsStatesInOrder)
{
    // Progress and answers come from another thread here, so the order of states checked below
    // also covers their way back to the main thread.
    transport->transferOffMainThread = true;
    transport->transferHandler = [](const FileTransferRequest&,
                                    const FileTransferTransport::Progress& progress) {
        for (double fraction : {0.25, 0.5, 1.0})
            progress(fraction);
        return CommandResult{};
    };
    auto first = upload("/l/a.txt", "/srv/a.txt");
    auto second = upload("/l/b.txt", "/srv/b.txt");
    StateRecorder firstStates(first), secondStates(second);
    QList<Kind> secondWhileFirstChanged;
    // Samples the second item at every change of the first, which shows whether the two ever
    // overlap.
    QObject::connect(first.get(), &TransferItem::stateChanged,
                     [&] { secondWhileFirstChanged.append(second->state().kind()); });
    QList<bool> running;
    QObject::connect(queue.get(), &TransferQueue::isRunningChanged,
                     [&] { running.append(queue->isRunning()); });

    queue->enqueue(first);
    queue->enqueue(second);
    EXPECT_TRUE(queue->isRunning());
    ASSERT_TRUE(waitForDrain());

    // running(-1) is the state before any fraction is known. With three reports and the end, each
    // item passes through five states.
    const QList<TransferState> expected{TransferState::running(-1), TransferState::running(0.25),
                                        TransferState::running(0.5), TransferState::running(1.0),
                                        TransferState::done()};
    EXPECT_EQ(firstStates.states, expected);
    EXPECT_EQ(secondStates.states, expected);
    // One sample for each of the first item's five states, its end included. The second item still
    // shows as waiting at that last one, even if its transfer has already been handed over.
    EXPECT_EQ(secondWhileFirstChanged, QList<Kind>(5, Kind::waiting));
    EXPECT_EQ(running, (QList<bool>{true, false})); // true from the first start until the drain
    EXPECT_EQ(drains, 1);
    // Each upload reports its folder, even when the one before reported the same folder.
    EXPECT_EQ(changedPaths, (QStringList{"/srv", "/srv"}));
    ASSERT_EQ(transport->transfers().size(), 2);
    EXPECT_EQ(transport->transfers().at(0),
              (FileTransferRequest{TransferDirection::upload, "/l/a.txt", "/srv/a.txt", false}));
    EXPECT_EQ(queue->lastBatch(), (QList<TransferItemPtr>{first, second}));
}

// Notes each transfer and command at the moment the queue hands it over, beside the items' ends.
class CallLog : public FakeTransport {
public:
    // The test adds the "end" entries itself from itemStateChanged, so this one list holds the
    // order of events across the transport and the window.
    QStringList calls;
    using FakeTransport::run;
    QFuture<CommandResult> transfer(const FileTransferRequest& request, Progress progress) override
    {
        // Noted before the call is passed on; otherwise something set off by the answer could
        // enter the list ahead of the send that caused it.
        calls.append("send " + request.localPath.section('/', -1));
        return FakeTransport::transfer(request, std::move(progress));
    }
    // A command that does not begin with reload is noted as backup, since the real backup command
    // carries a path and a stamp. The using line above keeps any other run overloads of the base
    // class visible, which this override would hide.
    QFuture<CommandResult> run(const QString& command, AnswerBound bound) override
    {
        calls.append(command.startsWith("reload") ? command : QStringLiteral("backup"));
        return FakeTransport::run(command, bound);
    }
};

// The next item's transfer goes to the transport as soon as the item before has nothing more for the
// server, before that item's end is told to the window; what an item starts with on the server
// (a backup copy) and what follows an upload (the site's command) keep their places.
TEST_F(TransferQueueTest, TheNextTransferLeavesBeforeTheItemBeforeIsShownDone)
{
    struct Case {
        const char* label;
        bool backup;
        std::optional<QString> hook;
        bool firstFails;
        QStringList calls;
    };
    // In the plain row the queue is one transfer ahead: b leaves before a is told done, and c
    // before b. A hook still belongs to a's work on the server, so b leaves after a's reload but
    // before a's end. A backup is the start of b's own work and waits until a has ended. A first
    // transfer that fails does not change the order.
    const Case cases[] = {
        {"plain", false, std::nullopt, false, {"send a", "send b", "end a", "send c", "end b", "end c"}},
        {"the first fails",
         false,
         std::nullopt,
         true,
         {"send a", "send b", "end a", "send c", "end b", "end c"}},
        {"a command after each upload",
         false,
         QStringLiteral("reload"),
         false,
         {"send a", "reload", "send b", "end a", "reload", "send c", "end b", "reload", "end c"}},
        {"a backup before each upload",
         true,
         std::nullopt,
         false,
         {"backup", "send a", "end a", "backup", "send b", "end b", "backup", "send c", "end c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The queue is the same in every round, so each round swaps in a new log as its transport
        // and sets the backup and the hook again.
        auto log = std::make_shared<CallLog>();
        log->transferHandler = [&c](const FileTransferRequest& request,
                                    const FileTransferTransport::Progress&) {
            return c.firstFails && request.localPath.endsWith("/a") ? CommandResult{1, "", "refused"}
                                                                    : CommandResult{};
        };
        queue->embedded = log;
        queue->backupBeforeOverwrite = c.backup;
        queue->uploadHook = c.hook;
        // The connection ends with this object at the close of the round. Without it the lambda
        // would be called again in later rounds, with references to locals that are gone.
        QObject context;
        QObject::connect(queue.get(), &TransferQueue::itemStateChanged, &context, [&](TransferItem* item) {
            if (item->state().isFinished())
                log->calls.append("end " + item->localPath().section('/', -1));
        });
        // The drain count runs on through the rounds, so the wait is for one more than there were.
        const int before = drains;
        QList<TransferItemPtr> items;
        for (const char* name : {"a", "b", "c"})
            items.append(upload(QString("/l/") + name, QString("/srv/") + name));
        queue->enqueue(items);
        ASSERT_TRUE(processEventsUntil([&] { return drains > before; }));
        EXPECT_EQ(log->calls.join(", ").toStdString(), c.calls.join(", ").toStdString());
        EXPECT_EQ(log->transfers().size(), 3);
        EXPECT_EQ(items[0]->state().kind(), c.firstFails ? Kind::failed : Kind::done);
        for (const auto& item : items.mid(1))
            EXPECT_EQ(item->state(), TransferState::done());
        log->retire();
    }
}

TEST_F(TransferQueueTest, ABackupThatFailsStillSendsTheFileWithAWarning)
{
    queue->backupBeforeOverwrite = true;
    // Built from the same path and the fixture's fixed stamp, so it equals the queue's command to
    // the letter, and the handlers below can tell the backup from the hook by comparing.
    const QString backup = *RemoteSafety::backupCommand("/srv/site/index.html", fixedStamp).command;
    struct Case {
        const char* label;
        std::function<CommandResult(const QString&)> server;
        std::optional<QString> hook;
        TransferState expected;
    };
    // A failed backup or hook turns done into done with a warning, never into a failure, since the
    // file itself has gone. When both fail, the hook's warning replaces the backup's: the third
    // row shows "hook failed". The hook's text is its last non-empty line; a fixed sentence stands
    // in when it printed none or could not be sent.
    const Case cases[] = {
        {"backup exits 1", [&](const QString& c) { return c == backup ? failing(1, "cp: denied") : ok(); },
         std::nullopt, TransferState::doneWithWarning("사본을 남기지 못했다")},
        {"backup cannot be sent",
         [&](const QString& c) -> CommandResult {
             if (c == backup)
                 throw TransportError::notConnected();
             return ok();
         },
         std::nullopt, TransferState::doneWithWarning("사본을 남기지 못했다")},
        {"then the hook exits 2",
         [&](const QString& c) { return c == backup ? failing(1, "") : failing(2, "warn\nhook failed\n\n"); },
         QStringLiteral("systemctl reload nginx"), TransferState::doneWithWarning("hook failed")},
        {"then the hook fails silently",
         [&](const QString& c) { return c == backup ? failing(1, "") : failing(2, "\n"); },
         QStringLiteral("reload"), TransferState::doneWithWarning("완료 후 명령이 실패했다")},
        {"then the hook cannot be sent",
         [&](const QString& c) -> CommandResult {
             if (c != backup)
                 throw TransportError::notConnected();
             return ok();
         },
         QStringLiteral("reload"), TransferState::doneWithWarning("완료 후 명령이 실패했다")},
        {"backup and hook succeed", [](const QString&) { return ok(); }, QStringLiteral("reload"),
         TransferState::done()},
        // The site's own command is never cut off for what it prints; its last words are kept.
        {"then the hook prints much and fails",
         [&](const QString& c) {
             // 3 << 20 is 3,145,728 characters on a single line, all of them ahead of the one line
             // that has to survive.
             return c == backup ? ok()
                                : failing(2, QString(3 << 20, QLatin1Char('x')) + "\nthe last words\n");
         },
         QStringLiteral("make deploy"), TransferState::doneWithWarning("the last words")},
    };
    int drained = 0;
    for (const auto& c : cases) {
        transport->runHandler = c.server;
        queue->uploadHook = c.hook;
        auto item = upload("/l/index.html", "/srv/site/index.html");
        const qsizetype transfersBefore = transport->transfers().size();
        const qsizetype commandsBefore = transport->commands().size();
        queue->enqueue(item);
        // Drains are counted over the whole test, so the first round waits for one, the second for
        // two, and so on.
        ASSERT_TRUE(waitForDrain(++drained)) << c.label;
        EXPECT_EQ(item->state(), c.expected) << c.label;
        EXPECT_EQ(transport->transfers().size(), transfersBefore + 1) << c.label;
        const QStringList sent = transport->commands().mid(commandsBefore);
        // An ASSERT, because first() and last() below need a list that is not empty.
        ASSERT_FALSE(sent.isEmpty()) << c.label;
        EXPECT_EQ(sent.first(), backup) << c.label;
        if (c.hook) {
            EXPECT_EQ(sent.last(), *c.hook) << c.label; // sent as written: no quoting, no path
        }
    }
}

TEST_F(TransferQueueTest, AHookEndedWithoutAnExitStatusSaysWhatEndedIt)
{
    // What it wrote before it was killed is not why it ended.
    const auto ended = [](std::int32_t status, std::optional<ExitSignal> signal) {
        // The status field still holds a number, but hasExitStatus set to false says that it means
        // nothing. The line on standard error is there to be passed over.
        CommandResult result{status, QString(), QStringLiteral("starting reload\n")};
        result.hasExitStatus = false;
        result.signal = std::move(signal);
        return result;
    };
    struct Case {
        const char* label;
        CommandResult result;
        TransferState expected;
    };
    // 128 + 9 = 137 and 128 + 11 = 139 are what a shell would report for these signals, yet the
    // warning names the signal and not the number. KILL and SEGV get the SIG prefix, while a name
    // with an @ is shown as it came. The last row is 255 as well, but as a true exit status, so
    // its error line counts again.
    const Case cases[] = {
        {"killed", ended(128 + 9, ExitSignal{QStringLiteral("KILL"), false}),
         TransferState::doneWithWarning("완료 후 명령이 신호를 받고 끝났다 (SIGKILL)")},
        {"crashed with a core dump", ended(128 + 11, ExitSignal{QStringLiteral("SEGV"), true}),
         TransferState::doneWithWarning("완료 후 명령이 신호를 받고 끝났다 (SIGSEGV, 코어 덤프)")},
        {"a server's own signal", ended(255, ExitSignal{QStringLiteral("XCPU@example.org"), false}),
         TransferState::doneWithWarning("완료 후 명령이 신호를 받고 끝났다 (XCPU@example.org)")},
        {"no status and no signal", ended(255, std::nullopt),
         TransferState::doneWithWarning("완료 후 명령이 종료 상태 없이 끝났다")},
        {"an exit status of 255 is a status", failing(255, "starting reload\n"),
         TransferState::doneWithWarning("starting reload")},
    };
    int drained = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        transport->runHandler = [&c](const QString&) { return c.result; };
        queue->uploadHook = QStringLiteral("systemctl reload nginx");
        auto item = upload("/l/index.html", "/srv/site/index.html");
        queue->enqueue(item);
        ASSERT_TRUE(waitForDrain(++drained));
        EXPECT_EQ(item->state(), c.expected);
    }
}

TEST_F(TransferQueueTest, OnlyFileUploadsAreBackedUpAndOnlyUploadsRunTheHook)
{
    queue->backupBeforeOverwrite = true;
    queue->uploadHook = QStringLiteral("touch /srv/.hook");
    // The folder skips the backup despite the setting, and the download below skips both backup
    // and hook, which leaves one command for the two items.
    queue->enqueue(upload("/l/dir", "/srv/dir", true));
    queue->enqueue(download("/srv/a.txt", "/home/me/dl/a.txt"));
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(transport->commands(), QStringList{"touch /srv/.hook"}); // the folder upload's hook only
    // The refreshed folder is on the receiving side: the remote parent for an upload, the local
    // one for a download.
    EXPECT_EQ(changedPaths, (QStringList{"/srv", "/home/me/dl"}));

    // This sets a hook that has no text, which is not the same as std::nullopt, so testing only
    // whether a hook is set would not be enough.
    queue->uploadHook = QString();
    queue->backupBeforeOverwrite = false;
    queue->enqueue(upload("/l/x", "/srv/x"));
    ASSERT_TRUE(waitForDrain(2));
    EXPECT_EQ(transport->commands().size(), 1); // an empty hook runs nothing
}

TEST_F(TransferQueueTest, AFailedTransferReportsItsLastErrorLineAndTheQueueGoesOn)
{
    int calls = 0;
    transport->transferHandler = [&](const FileTransferRequest&,
                                     const FileTransferTransport::Progress& progress) {
        // Items run one at a time in the order they were queued, so the call number tells which
        // one is asking: 1 is broken, 2 is silent and 3 is fine.
        ++calls;
        if (calls == 1) {
            progress(0.3); // the connection drops halfway
            return CommandResult{1, QString(), QStringLiteral("partial\n연결이 끊어졌다\n")};
        }
        if (calls == 2)
            return CommandResult{1, QString(), QStringLiteral("\n\n")};
        return CommandResult{};
    };
    queue->uploadHook = QStringLiteral("hook");
    auto broken = upload("/l/a", "/srv/a");
    auto silent = upload("/l/b", "/srv/b");
    auto fine = upload("/l/c", "/srv/c");
    StateRecorder brokenStates(broken);
    queue->enqueue(broken);
    queue->enqueue(silent);
    queue->enqueue(fine);
    ASSERT_TRUE(waitForDrain());
    // The last fraction reached is left as it was; no report of 1.0 is put in before the failure.
    EXPECT_EQ(brokenStates.states,
              (QList<TransferState>{TransferState::running(-1), TransferState::running(0.3),
                                    TransferState::failed("연결이 끊어졌다")}));
    // An error text of nothing but line breaks has no line to quote, so the fixed sentence is
    // used.
    EXPECT_EQ(silent->state(), TransferState::failed("전송에 실패했다"));
    EXPECT_EQ(fine->state(), TransferState::done());
    EXPECT_EQ(transport->commands(), QStringList{"hook"}); // no hook after a failure
    EXPECT_EQ(changedPaths, QStringList{"/srv"});          // only the successful one
}

// A folder tree that arrived only in part ends failed with the transport's sentence, but what did
// arrive is shown: its folder is refreshed. The command after upload, meant for a whole upload, is
// not run.
TEST_F(TransferQueueTest, AFolderThatArrivedInPartFailsAndIsRefreshed)
{
    const QString sentence =
        QStringLiteral("폴더를 읽지 못했습니다: secret — 권한이 없습니다 (Permission denied) · "
                       "읽은 파일 3개는 받았습니다");
    transport->transferHandler = [&](const FileTransferRequest&, const FileTransferTransport::Progress&) {
        return CommandResult{FileTransferTransport::partlyDone, QString(), sentence};
    };
    queue->uploadHook = QStringLiteral("hook");
    QList<TransferItemPtr> told;
    // Called for items that end in failure, in the order in which they end; here that is both of
    // them.
    queue->onItemNeedsWord = [&](const TransferItemPtr& item) { told.append(item); };
    auto down = download("/srv/survey", "/l/work/survey", true);
    auto up = upload("/l/site", "/srv/www/site", true);
    queue->enqueue(QList<TransferItemPtr>{down, up});
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(down->state(), TransferState::failed(sentence));
    EXPECT_EQ(up->state(), TransferState::failed(sentence));
    EXPECT_EQ(told, (QList<TransferItemPtr>{down, up}));
    EXPECT_EQ(changedPaths, (QStringList{"/l/work", "/srv/www"}));
    EXPECT_TRUE(transport->commands().isEmpty());
}

TEST_F(TransferQueueTest, WithoutATransportItemsFail)
{
    // The item must still end and the queue must still drain, or whoever waits for it would wait
    // for ever.
    queue->embedded = nullptr;
    auto item = upload("/l/a", "/srv/a");
    queue->enqueue(item);
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(item->state(), TransferState::failed("전송할 수 없습니다."));
    EXPECT_TRUE(changedPaths.isEmpty());
}

TEST(TransferQueueElevation, ProtectedPathsMatchWholeComponents)
{
    // A bare queue is enough, because needsElevation answers from sudoPaths alone and needs no
    // transport.
    TransferQueue queue;
    EXPECT_FALSE(queue.needsElevation("/etc/nginx"));
    queue.sudoPaths = {"/etc/nginx"};
    EXPECT_TRUE(queue.needsElevation("/etc/nginx"));
    EXPECT_TRUE(queue.needsElevation("/etc/nginx/conf.d/a.conf"));
    // A plain prefix test would match here, since /etc/nginx2/x begins with /etc/nginx. A match
    // has to end at a slash or at the end of the path, and letter case counts.
    EXPECT_FALSE(queue.needsElevation("/etc/nginx2/x"));
    EXPECT_FALSE(queue.needsElevation("/ETC/nginx/x"));
    // With a trailing slash the entry covers what lies inside the folder but not the folder's own
    // path, unlike the entry without a slash above.
    queue.sudoPaths = {"/etc/"};
    EXPECT_TRUE(queue.needsElevation("/etc/hosts"));
    EXPECT_FALSE(queue.needsElevation("/etc"));
    // The root covers absolute paths. A path under ~ is compared as written, not expanded, so it
    // does not match.
    queue.sudoPaths = {"/"};
    EXPECT_TRUE(queue.needsElevation("/srv/a"));
    EXPECT_FALSE(queue.needsElevation("~/a"));
}

TEST_F(TransferQueueTest, PrivilegedUploadGoesThroughAPrivateStagingFolder)
{
    queue->sudoPaths = {"/etc/nginx"};
    // The quote and the space put the shell quoting to the test in the staging folder's name, the
    // staged file and the target alike.
    auto item = upload("/l/site.conf", "/etc/nginx/it's site.conf");
    StateRecorder states(item);
    queue->enqueue(item);
    ASSERT_TRUE(waitForDrain());
    // The staging copy's progress is the item's: the user sees the file go.
    EXPECT_EQ(states.states, (QList<TransferState>{TransferState::running(-1), TransferState::running(0.5),
                                                   TransferState::running(1.0), TransferState::done()}));
    // One command makes the folder, the transfer fills it, and a second command both installs the
    // file and tidies up.
    ASSERT_EQ(transport->commands().size(), 2);
    // The eight hex digits are not known beforehand, so they are captured here and the later
    // expectations are built from them. Mode 700 keeps other users out of the folder, and mkdir
    // without -p fails when the name is already taken.
    const QRegularExpression mkdir(
        R"(^mkdir -m 700 -- '/tmp/\.tavik-staging-([0-9A-F]{8})-it'\\''s site\.conf'$)");
    const auto made = mkdir.match(transport->commands().at(0));
    ASSERT_TRUE(made.hasMatch()) << transport->commands().at(0).toStdString();
    const QString folder = "/tmp/.tavik-staging-" + made.captured(1) + "-it's site.conf";
    ASSERT_EQ(transport->transfers().size(), 1);
    // In a folder of its own, which a transfer stopped by a close removes as well.
    EXPECT_EQ(transport->transfers().first(), (FileTransferRequest{TransferDirection::upload, "/l/site.conf",
                                                                   folder + "/it's site.conf", false, true}));
    // The staged file and its folder, quoted by hand and not with the queue's own quoting, so that
    // the expectation does not rest on the code it checks.
    const QString s = "'" + QString(folder).replace("'", R"('\'')") + "/it'\\''s site.conf'";
    const QString d = "'" + QString(folder).replace("'", R"('\'')") + "'";
    // One shell installs the staged file where the target leads, with only install run as root (what
    // it keeps of the old file is shown against a real shell); the staging folder goes once it is done.
    const QString install = transport->commands().at(1);
    EXPECT_TRUE(install.startsWith("sh -c '")) << install.toStdString();
    // With -n sudo fails at once when it would need a password, instead of waiting for one that
    // nobody can type.
    EXPECT_TRUE(install.contains(" sudo -n install -o ")) << install.toStdString();
    EXPECT_FALSE(install.contains("sudo -n sh")) << install.toStdString();
    // Each && makes the next step depend on the one before. If the install fails, nothing is
    // removed here and the clean-up is left to a separate rm -rf, as the next test shows. rmdir
    // comes last because it removes only an empty folder.
    EXPECT_TRUE(install.endsWith("' sh " + s + " '/etc/nginx/it'\\''s site.conf' && rm -f -- " + s +
                                 " && rmdir -- " + d))
        << install.toStdString();
    // The target's folder is refreshed; the staging folder is never reported.
    EXPECT_EQ(changedPaths, QStringList{"/etc/nginx"});
}

TEST_F(TransferQueueTest, PrivilegedUploadFailuresCleanUpTheStagingFolder)
{
    queue->sudoPaths = {"/etc/nginx"};
    struct Case {
        const char* label;
        bool stagingFails;
        std::function<CommandResult(const QString&)> server;
        TransferState expected;
        bool installSent;
    };
    // The rows break the steps in turn: making the folder, the staging transfer, then the install
    // in three ways. installSent tells whether the item got as far as the install.
    const Case cases[] = {
        {"staging folder cannot be made", false,
         [](const QString& c) { return c.startsWith("mkdir") ? failing(1, "mkdir: File exists") : ok(); },
         TransferState::failed("mkdir: File exists"), false},
        {"staging transfer fails", true, [](const QString&) { return ok(); },
         TransferState::failed("원격 파일을 쓰지 못했다"), false},
        {"install exits non-zero", false,
         [](const QString& c) {
             // Anything else succeeds, the clean-up included, so the sentence shown can only come
             // from the install.
             return c.startsWith("sh -c") ? failing(1, "sudo: a password is required\n") : ok();
         },
         TransferState::failed("sudo: a password is required"), true},
        {"install exits non-zero silently", false,
         [](const QString& c) { return c.startsWith("sh -c") ? failing(1, "") : ok(); },
         TransferState::failed("전송에 실패했다"), true},
        {"install cannot be sent", false,
         [](const QString& c) -> CommandResult {
             // There is no exit status to go by here, so the item gets a sentence about this step
             // and not the general one of the silent row above.
             if (c.startsWith("sh -c"))
                 throw TransportError::notConnected();
             return ok();
         },
         TransferState::failed("제자리에 놓지 못했다"), true},
    };
    int drained = 0;
    for (const auto& c : cases) {
        transport->runHandler = c.server;
        transport->transferHandler = [&](const FileTransferRequest&, const FileTransferTransport::Progress&) {
            return c.stagingFails ? CommandResult{1, QString(), "원격 파일을 쓰지 못했다"} : CommandResult{};
        };
        const qsizetype before = transport->commands().size();
        auto item = upload("/l/a.conf", "/etc/nginx/a.conf");
        queue->enqueue(item);
        ASSERT_TRUE(waitForDrain(++drained)) << c.label;
        EXPECT_EQ(item->state(), c.expected) << c.label;
        const QStringList sent = transport->commands().mid(before);
        bool sawInstall = false;
        // Looks through all the commands and not just at the last, because the clean-up follows a
        // failed install.
        for (const auto& command : sent)
            sawInstall = sawInstall || command.startsWith("sh -c");
        EXPECT_EQ(sawInstall, c.installSent) << c.label;
        // When mkdir failed, the folder of that name may belong to someone else, so no rm -rf may
        // be sent for it. In the other rows the clean-up has to be the very last command.
        if (QString(c.label) != "staging folder cannot be made")
            EXPECT_TRUE(sent.last().startsWith("rm -rf -- '/tmp/.tavik-staging-")) << c.label;
        else
            EXPECT_EQ(sent.size(), 1) << c.label; // nothing of ours to clean up
    }
    // A failed install or staging step leaves the target's folder unreported, unlike a folder tree
    // that arrived in part.
    EXPECT_TRUE(changedPaths.isEmpty());
}

TEST_F(TransferQueueTest, AFolderForAProtectedPathIsRefused)
{
    queue->sudoPaths = {"/etc/nginx"};
    auto folder = upload("/l/conf.d", "/etc/nginx/conf.d", true);
    queue->enqueue(folder);
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(folder->state(), TransferState::failed("보호된 경로에는 폴더를 올릴 수 없다"));
    // The refusal comes before the first step, so there is no staging folder to make or to clean
    // up.
    EXPECT_TRUE(transport->commands().isEmpty());
    EXPECT_TRUE(transport->transfers().isEmpty());

    // Downloads never need elevation.
    auto down = download("/etc/nginx/conf.d", "/l/conf.d", true);
    queue->enqueue(down);
    ASSERT_TRUE(waitForDrain(2));
    EXPECT_EQ(down->state(), TransferState::done());
}

TEST_F(TransferQueueTest, SummaryCountsActiveItems)
{
    EXPECT_FALSE(queue->summary().has_value());
    // Holding the transport keeps the first item running and the second waiting for as long as the
    // summary is being read.
    transport->setHeld(true);
    auto first = upload("/l/a", "/srv/a");
    auto second = upload("/l/b", "/srv/b");
    queue->enqueue(first);
    queue->enqueue(second);
    ASSERT_TRUE(processEventsUntil([&] { return first->state().kind() == Kind::running; }));
    // While the fraction is still -1 the summary gives the count alone.
    EXPECT_EQ(queue->summary(), QStringLiteral("전송 2건"));
    // The percentage is cut and not rounded: 0.4567 is 45.67 percent and shows as 45%.
    first->setState(TransferState::running(0.4567));
    EXPECT_EQ(queue->summary(), QStringLiteral("전송 2건 · 45%"));
    // Zero is a known fraction and is shown, where -1 is not.
    first->setState(TransferState::running(0));
    EXPECT_EQ(queue->summary(), QStringLiteral("전송 2건 · 0%"));
    transport->releaseHeld();
    ASSERT_TRUE(waitForDrain());
    EXPECT_FALSE(queue->summary().has_value());
}

TEST_F(TransferQueueTest, ClearFinishedKeepsActiveItemsAndTheBatches)
{
    transport->setHeld(true);
    // Already finished when it is enqueued. The queue lists such an item and counts it in the
    // batch, but does not run it.
    auto done = upload("/l/a", "/srv/a");
    done->setState(TransferState::done());
    auto running = upload("/l/b", "/srv/b");
    auto failed = upload("/l/c", "/srv/c");
    failed->setState(TransferState::failed("x"));
    auto waiting = upload("/l/d", "/srv/d");
    for (const auto& item : {done, running, failed, waiting})
        queue->enqueue(item);
    ASSERT_TRUE(processEventsUntil([&] { return running->state().kind() == Kind::running; }));
    queue->clearFinished();
    // The done and the failed item leave the list, while the batch goes on holding all four.
    EXPECT_EQ(queue->items(), (QList<TransferItemPtr>{running, waiting}));
    EXPECT_EQ(queue->currentBatch().size(), 4);
    transport->releaseHeld();
    ASSERT_TRUE(waitForDrain());
}

TEST_F(TransferQueueTest, BatchesEndAfterAGapOfMoreThanNinetySeconds)
{
    transport->setHeld(true); // nothing drains while the clock moves
    auto a = upload("/l/a", "/srv/a");
    auto b = upload("/l/b", "/srv/b");
    auto c = upload("/l/c", "/srv/c");
    queue->enqueue(a);
    // A gap of exactly 90 seconds still belongs to the same batch.
    clock = clock.addSecs(90);
    queue->enqueue(b);
    EXPECT_EQ(queue->currentBatch(), (QList<TransferItemPtr>{a, b}));
    // c comes 90.001 seconds after b, one millisecond over the limit, and opens a new batch even
    // though a and b have not finished yet.
    clock = clock.addMSecs(90'001);
    queue->enqueue(c);
    EXPECT_EQ(queue->currentBatch(), QList<TransferItemPtr>{c});
    transport->releaseHeld();
    ASSERT_TRUE(waitForDrain());
    // All three items ran before this drain, but only the batch that was current at the time is
    // published.
    EXPECT_EQ(queue->lastBatch(), QList<TransferItemPtr>{c});

    // Within the window after a drain the batch grows, and the next drain publishes all of it.
    clock = clock.addSecs(80);
    auto d = upload("/l/d", "/srv/d");
    queue->enqueue(d);
    ASSERT_TRUE(waitForDrain(2));
    EXPECT_EQ(queue->lastBatch(), (QList<TransferItemPtr>{c, d}));

    // Closing empties both lists, so e starts a batch of its own although the clock has not moved
    // since d.
    queue->closeBatch();
    EXPECT_TRUE(queue->lastBatch().isEmpty());
    EXPECT_TRUE(queue->currentBatch().isEmpty());
    auto e = upload("/l/e", "/srv/e");
    queue->enqueue(e);
    EXPECT_EQ(queue->currentBatch(), QList<TransferItemPtr>{e});
    ASSERT_TRUE(waitForDrain(3));
    EXPECT_EQ(queue->lastBatch(), QList<TransferItemPtr>{e});
}

TEST_F(TransferQueueTest, FailureTextIsTheLastNonEmptyLineUnchanged)
{
    // Empty lines at the end are passed over, and the line found keeps its spaces, two on either
    // side of "second".
    EXPECT_EQ(TransferQueue::failureText({1, "", "first\n  second  \n\n"}), QStringLiteral("  second  "));
    EXPECT_EQ(TransferQueue::failureText({1, "", "only"}), QStringLiteral("only"));
    EXPECT_FALSE(TransferQueue::failureText({1, "", "\n\n"}).has_value());
    // Standard output is not searched, even when standard error is empty.
    EXPECT_FALSE(TransferQueue::failureText({1, "out", ""}).has_value());
}

TEST_F(TransferQueueTest, ClosingEndsTheStepUnderWayAndSendsNothingAfterIt)
{
    // The first of two uploads is on its way to the server at one of its steps when the queue
    // closes. That step ends as it will; nothing after it reaches the transport, and the item
    // keeps the failure it got at the close.
    const QString backup = *RemoteSafety::backupCommand("/srv/a.txt", fixedStamp).command;
    const QString hook = QStringLiteral("systemctl reload nginx");
    struct Case {
        const char* step;
        bool backupFirst;
        QStringList commands; // what reached the server in the end
        int transfers;
    };
    // Each row gives what has reached the server once the held step is let go. A held backup is
    // followed by no transfer, a held transfer by no hook, and a held hook is the last thing sent
    // for an upload that had already gone.
    const Case cases[] = {
        {"backup copy", true, {backup}, 0},
        {"transfer", false, {}, 1},
        {"command after upload", false, {hook}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        // A closed queue cannot be used again, so every row has a fixture of its own and the
        // test's own queue stays idle.
        QueueFixture f;
        f.queue->backupBeforeOverwrite = c.backupFirst;
        f.queue->uploadHook = hook;
        const bool holdsTheHook = c.commands == QStringList{hook};
        // Held from the start, or from the moment the file has gone, for the hook.
        f.transport->setHeld(!holdsTheHook);
        f.transport->transferHandler = [&f, holdsTheHook](const FileTransferRequest&,
                                                          const FileTransferTransport::Progress& progress) {
            progress(0.5);
            progress(1.0);
            // Set while the transfer is already being answered, so the next call, the hook, is the
            // one that gets held.
            if (holdsTheHook)
                f.transport->setHeld(true);
            return CommandResult{};
        };
        auto first = f.upload("/l/a.txt", "/srv/a.txt");
        auto second = f.upload("/l/b.txt", "/srv/b.txt");
        f.queue->enqueue(QList<TransferItemPtr>{first, second});
        // Only one call is held in every row: with a hook set, the second upload is not handed
        // over ahead of time, so the close falls on a step of the first item.
        ASSERT_TRUE(processEventsUntil([&] { return f.transport->heldCount() == 1; }));

        // Told once a transfer under way has answered, for what it left on the server.
        const QFuture<qsizetype> told = f.queue->close();
        // The failure is set by the close itself, while the step is still held and has given no
        // answer.
        EXPECT_EQ(first->state(), TransferState::failed(QStringLiteral("세션을 닫아 멈췄다")));
        // The item under way stays in the list. The second is taken out, and the check further
        // down shows that it keeps its waiting state.
        EXPECT_EQ(f.queue->items(), QList<TransferItemPtr>{first});
        EXPECT_FALSE(f.queue->isRunning());
        EXPECT_EQ(f.transport->endTransfersCount(), 1);
        f.transport->releaseHeld();
        ASSERT_TRUE(processEventsUntil([&] { return told.isFinished(); }));
        // Both items count as unsent in every row. In the last two the first file does arrive, but
        // its hook had not finished when the queue closed, so the item is not whole.
        EXPECT_EQ(told.result(), 2) << "the site's command is part of the item";
        // Waits for the expected number of calls and then settles, which gives a call too many the
        // time to show up in the checks below.
        ASSERT_TRUE(processEventsUntil([&] {
            return f.transport->commands().size() + f.transport->transfers().size() >=
                   c.commands.size() + c.transfers;
        }));
        settle();

        EXPECT_EQ(f.transport->commands(), c.commands);
        EXPECT_EQ(f.transport->transfers().size(), c.transfers);
        EXPECT_EQ(first->state(), TransferState::failed(QStringLiteral("세션을 닫아 멈췄다")));
        EXPECT_EQ(second->state(), TransferState::waiting());
        // Closing is not draining: no drain is announced and no folder is refreshed.
        EXPECT_EQ(f.drains, 0);
        EXPECT_EQ(f.changedPaths, QStringList());

        // A closed queue takes nothing new and closes once.
        f.queue->enqueue(f.upload("/l/c.txt", "/srv/c.txt"));
        settle();
        EXPECT_EQ(f.queue->items().size(), 1);
        EXPECT_EQ(f.transport->transfers().size(), c.transfers);
        // This future has to be finished already, because result() blocks and would keep the event
        // loop from running.
        EXPECT_EQ(f.queue->close().result(), 0);
    }
}

TEST_F(TransferQueueTest, AClosedQueueCountsWhatArrivedOnceItsTransfersAnswer)
{
    // Two plain uploads: the first is at the transport when the queue closes, the second was handed
    // over behind it. The count waits for the transport's answer, since a file whose last request
    // had already gone arrived all the same; the second, let go of before its turn, sends nothing.
    struct Case {
        const char* label;
        bool firstArrives;
        qsizetype unsent;
        TransferState firstEnds;
    };
    // When the first file arrives, only the second counts as unsent, which gives 1, and the first
    // still ends done although the queue was closed. When it is cut, both count.
    const Case cases[] = {
        {"the first arrives", true, 1, TransferState::done()},
        {"the first is cut", false, 2, TransferState::failed(QStringLiteral("세션을 닫아 멈췄다"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QueueFixture f;
        f.transport->setHeld(true);
        f.transport->transferHandler = [&c](const FileTransferRequest&,
                                            const FileTransferTransport::Progress&) {
            return c.firstArrives ? CommandResult{} : CommandResult{1, QString(), QStringLiteral("끊겼다")};
        };
        auto first = f.upload("/l/a.txt", "/srv/a.txt");
        auto second = f.upload("/l/b.txt", "/srv/b.txt");
        f.queue->enqueue(QList<TransferItemPtr>{first, second});
        // No backup or hook is set here, so the second transfer is handed over early and two calls
        // are held, where the test above had one.
        ASSERT_TRUE(processEventsUntil([&] { return f.transport->heldCount() == 2; }))
            << "the second is handed over while the first is under way";

        QFuture<qsizetype> told = f.queue->close();
        // Gives an answer that comes too early the chance to arrive before the check.
        settle();
        EXPECT_FALSE(told.isFinished()) << "told only once the transport has answered";
        f.transport->releaseHeld();
        ASSERT_TRUE(processEventsUntil([&] { return told.isFinished(); }));
        EXPECT_EQ(told.result(), c.unsent);
        // A transfer cut by the close shows the sentence about closing and not the transport's own
        // text.
        EXPECT_EQ(first->state(), c.firstEnds);
        EXPECT_EQ(f.transport->transfers().size(), 1);
        EXPECT_EQ(f.changedPaths, QStringList()) << "a closed queue refreshes nothing";
    }
}

TEST_F(TransferQueueTest, TheTransportIsToldWhenARunEnds)
{
    queue->enqueue(
        QList<TransferItemPtr>{upload("/l/a.txt", "/srv/a.txt"), upload("/l/b.txt", "/srv/b.txt")});
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(transport->endTransfersCount(), 1) << "told between the items of one run";
    // The queue has drained, so this item begins a second run and brings a second notice.
    queue->enqueue(download("/srv/c.txt", "/l/c.txt"));
    ASSERT_TRUE(waitForDrain(2));
    EXPECT_EQ(transport->endTransfersCount(), 2);
}

TEST_F(TransferQueueTest, AnItemUnderWayKeepsTheQueueAlive)
{
    transport->setHeld(true);
    auto item = upload("/l/a", "/srv/a");
    queue->enqueue(item);
    ASSERT_TRUE(processEventsUntil([&] { return item->state().kind() == Kind::running; }));
    // A weak pointer can tell whether the queue still exists without itself keeping it alive.
    std::weak_ptr<TransferQueue> watched = queue;
    queue.reset(); // the session closed while the transfer waits
    EXPECT_FALSE(watched.expired());
    transport->releaseHeld();
    // The drain and the refreshed folder are still reported, although the fixture no longer holds
    // the queue.
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(item->state(), TransferState::done());
    EXPECT_EQ(changedPaths, QStringList{"/srv"});
    // The last reference may be let go only after the drain has been told, so the event loop is
    // given another turn before the check.
    settle();
    EXPECT_TRUE(watched.expired());
}

// A confirmed batch enters the list as one change, whatever its size, and then runs exactly as its
// items enqueued one by one would: in order, one at a time, a refused one told and passed over, one
// drain for the whole batch.
TEST(TransferQueueBatch, OneChangeThenRunsItemByItem)
{
    for (const int size : {1, 100, 3000}) {
        SCOPED_TRACE(size);
        QueueFixture f;
        QList<TransferItemPtr> batch;
        // Targets repeat every three items: items 0 and 3 both go to /srv/d0/f, and both are sent,
        // because the queue tells items apart by the item and not by its path.
        for (int i = 0; i < size; ++i)
            batch.append(f.upload(QString("/l/%1").arg(i), QString("/srv/d%1/f").arg(i % 3)));
        // A lone item is sent; in a longer batch one comes refused.
        const TransferItemPtr refused = size > 1 ? batch[size / 2] : nullptr;
        if (refused)
            refused->setState(TransferState::failed("접속 설정이 바뀌어 보내지 않았다"));
        // For a size of 100 the refused item is batch[50] and 99 are sent; a lone item is sent
        // itself.
        const int sent = refused ? size - 1 : size;
        QList<TransferItemPtr> told;
        f.queue->onItemNeedsWord = [&](const TransferItemPtr& item) { told.append(item); };
        int running = 0;
        int mostRunning = 0;
        QObject::connect(f.queue.get(), &TransferQueue::itemStateChanged,
                         [&](TransferItem* item, const TransferState& previous) {
                             // Entering the running state adds one and leaving it takes one off. A
                             // progress report goes from running to running, 1 - 1 = 0, and
                             // changes nothing. A maximum of one therefore proves that no two
                             // items overlapped.
                             running += int(item->state().kind() == Kind::running) -
                                        int(previous.kind() == Kind::running);
                             mostRunning = std::max(mostRunning, running);
                         });
        QSignalSpy changed(f.queue.get(), &TransferQueue::itemsChanged);
        QSignalSpy appended(f.queue.get(), &TransferQueue::itemsAppended);
        QSignalSpy batchChanged(f.queue.get(), &TransferQueue::currentBatchChanged);

        f.queue->enqueue(batch);
        // Checked before the event loop has had a turn, so the whole change to the list has to
        // happen inside enqueue.
        EXPECT_EQ(changed.size(), 1);
        ASSERT_EQ(appended.size(), 1);
        // The signal carries the index of the first new item, which is 0 in a list that was empty.
        EXPECT_EQ(appended.first().first().value<qsizetype>(), 0);
        EXPECT_EQ(batchChanged.size(), 1);
        EXPECT_EQ(f.queue->items(), batch);
        EXPECT_EQ(f.queue->currentBatch(), batch);
        // The refused item is announced inside enqueue as well, without waiting for its turn to
        // come.
        EXPECT_EQ(told, refused ? QList<TransferItemPtr>{refused} : QList<TransferItemPtr>{});
        EXPECT_EQ(f.queue->activeCount(), sent);

        ASSERT_TRUE(f.waitForDrain());
        settle();
        EXPECT_EQ(f.drains, 1);
        EXPECT_EQ(mostRunning, 1);
        QList<FileTransferRequest> expected;
        for (const auto& item : batch) {
            if (item == refused)
                continue;
            expected.append({TransferDirection::upload, item->localPath(), item->remotePath(), false});
            EXPECT_EQ(item->state(), TransferState::done());
        }
        EXPECT_EQ(f.transport->transfers(), expected);
        // Reports are not merged by folder: 3000 items give 2999 of them for just three folders.
        EXPECT_EQ(f.changedPaths.size(), sent);
        EXPECT_EQ(f.queue->lastBatch(), batch);
        EXPECT_EQ(f.queue->activeCount(), 0);
    }
}

// An item handed over twice, in one batch or again while it is queued, is queued once: the queue's
// counts come back to nothing when it drains.
TEST_F(TransferQueueTest, AnItemQueuedTwiceRunsOnce)
{
    // Held, so that both items are still in the queue when they are handed over again.
    transport->setHeld(true);
    auto a = upload("/l/a", "/srv/a");
    auto b = upload("/l/b", "/srv/b");
    QSignalSpy appended(queue.get(), &TransferQueue::itemsAppended);
    queue->enqueue(QList<TransferItemPtr>{a, a, b});
    queue->enqueue(b);
    queue->enqueue(QList<TransferItemPtr>{a, b});
    EXPECT_EQ(queue->items(), (QList<TransferItemPtr>{a, b}));
    EXPECT_EQ(queue->currentBatch(), (QList<TransferItemPtr>{a, b}));
    // If a repeated item were counted each time, two endings could not bring this number back to
    // zero.
    EXPECT_EQ(queue->activeCount(), 2);
    EXPECT_EQ(appended.size(), 1) << "nothing new, no change of the list";
    transport->releaseHeld();
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(transport->transfers().size(), 2);
    EXPECT_EQ(queue->activeCount(), 0);
    EXPECT_FALSE(queue->summary().has_value());
    EXPECT_EQ(queue->lastBatch(), (QList<TransferItemPtr>{a, b}));
}

// The first active and the first running item are looked for from where the finished ones end; a
// state set by hand, a finished item made active again included, moves them as it should.
TEST_F(TransferQueueTest, SummaryAndRunningItemFollowStatesSetByHand)
{
    transport->setHeld(true);
    auto a = upload("/l/a", "/srv/a");
    auto b = upload("/l/b", "/srv/b");
    auto c = upload("/l/c", "/srv/c");
    queue->enqueue(QList<TransferItemPtr>{a, b, c});
    ASSERT_TRUE(processEventsUntil([&] { return a->state().kind() == Kind::running; }));
    EXPECT_EQ(queue->firstRunning(), a);

    // Each step sets one state and gives what the queue should say right after it. The percentage
    // belongs to the first active item in list order. With c at 0.3 but b still waiting ahead of
    // it, only the count is shown; once b has failed, c comes first and 30% appears. When a is
    // made active again it takes that place back, first without a percentage and then with 75%.
    struct Step {
        TransferItemPtr item;
        TransferState state;
        std::optional<QString> summary;
        TransferItemPtr running;
    };
    const Step steps[] = {
        {a, TransferState::done(), QStringLiteral("전송 2건"), nullptr},
        {c, TransferState::running(0.3), QStringLiteral("전송 2건"), c},
        {b, TransferState::failed("x"), QStringLiteral("전송 1건 · 30%"), c},
        {a, TransferState::waiting(), QStringLiteral("전송 2건"), c},
        {a, TransferState::running(0.75), QStringLiteral("전송 2건 · 75%"), a},
        {a, TransferState::skipped("y"), QStringLiteral("전송 1건 · 30%"), c},
        {c, TransferState::done(), std::nullopt, nullptr},
    };
    for (const auto& step : steps) {
        // The state is set on the item and not through the queue, which has to keep its count and
        // its search positions right all the same.
        step.item->setState(step.state);
        EXPECT_EQ(queue->summary(), step.summary) << step.item->localPath().toStdString();
        EXPECT_EQ(queue->firstRunning(), step.running) << step.item->localPath().toStdString();
    }
    EXPECT_EQ(queue->activeCount(), 0);
    // The transfer of a is still held at the transport, although its state was finished by hand;
    // the queue can drain only once that has answered.
    transport->releaseHeld();
    ASSERT_TRUE(waitForDrain());
}

// Progress made on the transport's thread while the main thread is busy reaches the main thread in
// one delivery, whatever the number of reports, and every report still lands on the item in order.
TEST(TransferQueueProgress, ReportsOfOneFrameWakeTheMainThreadOnce)
{
    // Deliveries to the application object: the fake transport's own and the queue's hops.
    struct Deliveries : QObject {
        // A filter on the application object sees the events of other objects in the main thread
        // too, which is why eventFilter compares the target.
        Deliveries() { QCoreApplication::instance()->installEventFilter(this); }
        ~Deliveries() override { QCoreApplication::instance()->removeEventFilter(this); }
        bool eventFilter(QObject* target, QEvent* event) override
        {
            // Calls queued from another thread arrive as MetaCall events, so counting these counts
            // the wake-ups of the main thread.
            if (target == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
                ++count;
            // Returning false lets the event go on to its target; returning true would swallow the
            // deliveries being counted.
            return false;
        }
        int count = 0;
    };
    // Filled by the first round, which makes a single report. The rounds with 100 and 4000 reports
    // must then get by with the same number of deliveries.
    std::optional<int> deliveriesOfOne;
    for (const int reports : {1, 100, 4000}) {
        SCOPED_TRACE(reports);
        QueueFixture f;
        f.transport->transferOffMainThread = true; // the main thread waits for the worker meanwhile
        f.transport->transferHandler = [reports](const FileTransferRequest&,
                                                 const FileTransferTransport::Progress& progress) {
            for (int i = 1; i <= reports; ++i)
                progress(double(i) / reports);
            return CommandResult{};
        };
        auto item = f.upload("/l/big.iso", "/srv/big.iso");
        StateRecorder states(item);
        // Installed after the fixture and the recorder have been set up, so that their own events
        // stay out of the count.
        Deliveries deliveries;
        f.queue->enqueue(item);
        ASSERT_TRUE(f.waitForDrain());
        settle();

        // running(-1) comes first and done last, which adds two to the reports: 3, 102 and 4002
        // states.
        ASSERT_EQ(states.states.size(), reports + 2);
        // Index 0 holds running(-1), so report i stands at index i. The fraction is worked out by
        // the same division as in the handler, which makes an exact comparison possible.
        for (int i = 1; i <= reports; ++i)
            ASSERT_EQ(states.states[i], TransferState::running(double(i) / reports)) << i;
        EXPECT_EQ(states.states.last(), TransferState::done());
        if (!deliveriesOfOne)
            deliveriesOfOne = deliveries.count;
        EXPECT_EQ(deliveries.count, *deliveriesOfOne) << "no delivery of its own for each report";
    }
}
