/*
 * Runs the queue's one-off remote operations, making, renaming and deleting, against a fake
 * transport that records each command and answers with whatever handler a test installs. One test
 * pins the command text itself. The others run an operation to its end with finish() and compare
 * the optional sentence it returns, where no value means success. They also check which parent
 * folders were reported as changed, something that only a successful operation does.
 */
#include "TransferQueueTestSupport.h"

#include "Tavik/Transport/RemoteFileCommands.h"
#include "Tavik/Transport/RemoteSafety.h"
#include "Tavik/Transport/TransportError.h"

#include <gtest/gtest.h>

using namespace tavik;
using namespace tavik::test;

namespace {

class RemoteOperationsTest : public ::testing::Test, protected QueueFixture {
protected:
    // Makes every later command end with this status and standard error text, until another
    // handler is installed. The lambda copies both values, so it can outlive the call.
    void answer(int status, const QString& error)
    {
        transport->runHandler = [=](const QString&) { return CommandResult{status, QString(), error}; };
    }
};

} // namespace

TEST(RemoteFileCommands, QuoteEveryPathWhereverItOccurs)
{
    // A quote inside single quotes is written by closing the string, adding an escaped quote and
    // opening it again, at each of the four places the path occurs. The -L test sends a symbolic
    // link to a folder to rm, because -d follows the link and rmdir would refuse it.
    EXPECT_EQ(RemoteFileCommands::deleteCommand("/srv/it's"),
              R"(if [ -d '/srv/it'\''s' ] && [ ! -L '/srv/it'\''s' ]; then rmdir -- '/srv/it'\''s'; )"
              R"(else rm -f -- '/srv/it'\''s'; fi)");
    // The home folder has to stand outside the single quotes, or the shell would not expand it;
    // only the rest of the path is quoted.
    EXPECT_EQ(RemoteFileCommands::makeDirectoryCommand("~/new dir"), R"(mkdir -- "$HOME"/'new dir')");
    // Status 17 is how the command says that the target exists, in place of overwriting it. The -L
    // test catches a dangling link, which -e takes for a missing file.
    EXPECT_EQ(RemoteFileCommands::renameCommand("/srv/a.txt", "~"),
              R"(if [ -e "$HOME" ] || [ -L "$HOME" ]; then exit 17; else mv -- '/srv/a.txt' "$HOME"; fi)");
}

TEST_F(RemoteOperationsTest, EachOperationSendsItsCommandAndReportsTheParent)
{
    EXPECT_EQ(finish(queue->makeRemoteDirectory("/srv/site/new")), std::nullopt);
    EXPECT_EQ(finish(queue->renameRemote("/srv/site/a.txt", "/srv/site/b.txt")), std::nullopt);
    EXPECT_EQ(finish(queue->deleteRemote("/srv/site/old")), std::nullopt);
    // The same call now sends the trash command, whose text takes a time stamp, so the expected
    // one is built with the fixture's fixed stamp.
    queue->useRemoteTrash = true;
    EXPECT_EQ(finish(queue->deleteRemote("~/site/old dir")), std::nullopt);
    EXPECT_EQ(transport->commands(),
              (QStringList{RemoteFileCommands::makeDirectoryCommand("/srv/site/new"),
                           RemoteFileCommands::renameCommand("/srv/site/a.txt", "/srv/site/b.txt"),
                           RemoteFileCommands::deleteCommand("/srv/site/old"),
                           *RemoteSafety::trashCommand("~/site/old dir", fixedStamp).command}));
    // One parent for each operation, in call order. The home form is kept: ~/site/old dir reports
    // ~/site and not an expanded path.
    EXPECT_EQ(changedPaths, (QStringList{"/srv/site", "/srv/site", "/srv/site", "~/site"}));
    // They never touch the item queue.
    EXPECT_TRUE(queue->items().isEmpty());
    EXPECT_FALSE(queue->isRunning());
    EXPECT_EQ(drains, 0);
}

TEST_F(RemoteOperationsTest, FailuresBecomeOneSentence)
{
    struct Case {
        const char* label;
        int status;
        QString error;
        std::optional<QString> remove, make, rename;
    };
    // The last non-empty line of the error text is the sentence, so the x of the first row is
    // dropped. Text made of line breaks counts as none, and each operation then has its own
    // wording. Status 17 means something to a rename alone, where it wins even over a message.
    const Case cases[] = {
        {"the server's own words", 1, "x\nrmdir: failed to remove 'd': Directory not empty\n",
         "rmdir: failed to remove 'd': Directory not empty",
         "rmdir: failed to remove 'd': Directory not empty",
         "rmdir: failed to remove 'd': Directory not empty"},
        {"nothing on standard error", 1, "\n", "지우지 못했다", "폴더를 만들지 못했다",
         "이름을 바꾸지 못했습니다"},
        {"exit status 17", 17, "", "지우지 못했다", "폴더를 만들지 못했다", "그 이름은 이미 있습니다"},
        {"exit status 17 with a message", 17, "taken", "taken", "taken", "그 이름은 이미 있습니다"},
    };
    for (const auto& c : cases) {
        answer(c.status, c.error);
        EXPECT_EQ(finish(queue->deleteRemote("/srv/d")), c.remove) << c.label;
        EXPECT_EQ(finish(queue->makeRemoteDirectory("/srv/d")), c.make) << c.label;
        EXPECT_EQ(finish(queue->renameRemote("/srv/a", "/srv/b")), c.rename) << c.label;
    }
    EXPECT_TRUE(changedPaths.isEmpty());

    // A command that could not be sent has neither a status nor an error text to quote, so all
    // three operations share one sentence.
    transport->runHandler = [](const QString&) -> CommandResult { throw TransportError::notConnected(); };
    // The unary plus turns each lambda into a plain function pointer; without it the three would
    // have different types and the list could not be deduced.
    for (auto* answerOf : {+[](TransferQueue& q) { return q.deleteRemote("/srv/d"); },
                           +[](TransferQueue& q) { return q.makeRemoteDirectory("/srv/d"); },
                           +[](TransferQueue& q) { return q.renameRemote("/srv/a", "/srv/b"); }})
        EXPECT_EQ(finish(answerOf(*queue)), QStringLiteral("서버에 명령을 보내지 못했다"));

    queue->embedded = nullptr;
    EXPECT_EQ(finish(queue->deleteRemote("/srv/d")), QStringLiteral("전송할 수 없습니다."));
    EXPECT_EQ(finish(queue->makeRemoteDirectory("/srv/d")), QStringLiteral("전송할 수 없습니다."));
    EXPECT_EQ(finish(queue->renameRemote("/srv/a", "/srv/b")), QStringLiteral("전송할 수 없습니다."));
    EXPECT_TRUE(changedPaths.isEmpty());
}

TEST_F(RemoteOperationsTest, TrashRefusesPathsWithoutAFolderOfTheirOwn)
{
    queue->useRemoteTrash = true;
    // Said in the voice of the other delete failures ("지우지 못했다").
    const struct {
        QString path;
        QString banner;
    } cases[] = {
        {QStringLiteral("/"), QStringLiteral("휴지통으로 옮길 수 없는 경로다: /")},
        {QStringLiteral("~"), QStringLiteral("휴지통으로 옮길 수 없는 경로다: ~")},
        {QStringLiteral("/srv/.."), QStringLiteral("휴지통으로 옮길 수 없는 경로다: /srv/..")},
        {QString(), QStringLiteral("휴지통으로 옮길 수 없는 경로다: (빈 경로)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto refusal = finish(queue->deleteRemote(c.path));
        ASSERT_TRUE(refusal.has_value());
        // Checked against the literal wording and then against trashCommand's own refusal, which
        // the queue has to pass on unchanged.
        EXPECT_EQ(*refusal, c.banner);
        EXPECT_EQ(*refusal, RemoteSafety::trashCommand(c.path, fixedStamp).refusal);
    }
    // A refused path sends nothing at all; in particular the delete does not fall back to removing
    // the path for good.
    EXPECT_TRUE(transport->commands().isEmpty());
}

TEST_F(RemoteOperationsTest, RunBesideATransferInProgress)
{
    transport->transferHandler = [](const FileTransferRequest&, const FileTransferTransport::Progress&) {
        return CommandResult{};
    };
    auto item = upload("/l/a", "/srv/a");
    queue->enqueue(item);
    // Asked for right after the enqueue, before the drain is awaited. The upload still ends done
    // and the list holds it alone, so the operation neither disturbed it nor became an item.
    EXPECT_EQ(finish(queue->makeRemoteDirectory("/srv/new")), std::nullopt);
    ASSERT_TRUE(waitForDrain());
    EXPECT_EQ(item->state(), TransferState::done());
    EXPECT_EQ(queue->items().size(), 1);
}
