// Items of a transfer queue over the embedded transport against OpenSSH sshd on 127.0.0.1, with the
// server counting the SFTP sessions: its sftp subsystem is a script that notes its process id and then
// becomes the real sftp-server.
#include "Common/TestSupport.h"
#include "EmbeddedTestSupport.h"
#include "Support/AwaitFuture.h"
#include "Support/TransportPrinters.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <sstream>

using namespace tavik;
namespace tt = tavik::test;
namespace fs = std::filesystem;

namespace {

struct QueuedTransfers : ::testing::Test {
    tt::TempDir dir;
    const std::string starts = dir.file("sftp-starts");
    const std::string requests = dir.file("sftp-requests");
    const std::string remote = dir.file("remote");
    tt::SshdServer server{[] {
        tt::SshdOptions options{{"ed25519"}, {"ed25519"}, {}, ""};
        // A raised SHLVL keeps bash from reading the user's start-up files for the subsystem.
        options.extraConfig = {"Match all", "LogLevel INFO", "SetEnv SHLVL=5"};
        return options;
    }()};
    const std::string counter = [this] {
        const std::string script = dir.file("counted-sftp-server");
        // The remote folder is the server's home for "~/", and the server's log says what it was
        // asked.
        tt::writeFile(script,
                      "#!/bin/sh\necho $$ >> '" + starts + "'\nexec /usr/lib/openssh/sftp-server -d '" +
                          remote + "' -e -l VERBOSE \"$@\" 2>> '" + requests + "'\n",
                      0755);
        return script;
    }();
    tt::SshdVariant counted{server, "Subsystem sftp " + counter};
    std::shared_ptr<EmbeddedSSHTransport> transport = tt::uncheckedTransport(
        server.host(), counted.port(), server.user(), server.clientKeyPath("ed25519"), dir.file("home"));
    const std::string local = dir.file("local");

    QueuedTransfers()
    {
        fs::create_directories(local);
        fs::create_directories(remote);
    }
    ~QueuedTransfers() override { tt::awaitVoid(transport->disconnect()); }

    // The process ids of the SFTP sessions the server started, in order.
    std::vector<pid_t> sessions() const
    {
        std::vector<pid_t> pids;
        std::istringstream lines(fs::exists(starts) ? tt::readFile(starts) : std::string());
        for (pid_t pid = 0; lines >> pid;)
            pids.push_back(pid);
        return pids;
    }
    // How often the servers were asked `what` ("realpath": where a path leads; "opendir": a listing).
    int asked(const std::string& what) const
    {
        const std::string log = fs::exists(requests) ? tt::readFile(requests) : std::string();
        const std::string request = what + " \"";
        int count = 0;
        for (std::size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1))
            ++count;
        return count;
    }
    int realpaths() const { return asked("realpath"); }
    static bool ended(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

    // A window's queue over a transport, counting its drains.
    class CountedQueue {
    public:
        explicit CountedQueue(std::shared_ptr<EmbeddedSSHTransport> over)
        {
            queue->embedded = std::move(over);
            queue->onQueueDrained = [this] { ++drains; };
        }
        CountedQueue(const CountedQueue&) = delete;
        CountedQueue& operator=(const CountedQueue&) = delete;

        // Runs the items as one batch until the queue drains; each ends done.
        void run(const QList<TransferItemPtr>& items)
        {
            const int before = drains;
            queue->enqueue(items);
            ASSERT_TRUE(tt::processEventsUntil([&] { return drains > before; }));
            for (const auto& item : items)
                EXPECT_EQ(item->state(), TransferState::done()) << item->state().message().toStdString();
        }

        const std::shared_ptr<TransferQueue> queue = std::make_shared<TransferQueue>();
        int drains = 0;
    };

    CommandResult move(TransferDirection direction, const std::string& from, const std::string& to)
    {
        const bool up = direction == TransferDirection::upload;
        const FileTransferRequest request{direction, QString::fromStdString(up ? from : to),
                                          QString::fromStdString(up ? to : from), false};
        return tt::awaitResult(transport->transfer(request, nullptr));
    }
};

TEST_F(QueuedTransfers, ARunOfItemsSharesOneSessionThatEndsWithTheRun)
{
    constexpr int files = 12;
    CountedQueue queue(transport);
    auto run = [&](TransferDirection direction, const std::string& localFolder) {
        QList<TransferItemPtr> items;
        for (int i = 0; i < files; ++i) {
            const std::string name = "/file-" + std::to_string(i);
            items.append(TransferItem::make(direction, QString::fromStdString(localFolder + name),
                                            QString::fromStdString(remote + name), false));
        }
        queue.run(items);
    };
    for (int i = 0; i < files; ++i)
        tt::writeFile(local + "/file-" + std::to_string(i), "content of file " + std::to_string(i));

    run(TransferDirection::upload, local);
    ASSERT_EQ(sessions().size(), 1u) << "one SFTP session for a run of " << files << " items";
    EXPECT_TRUE(tt::processEventsUntil([&] { return ended(sessions()[0]); }))
        << "the run's session stays open";

    const std::string back = dir.file("back");
    fs::create_directories(back);
    run(TransferDirection::download, back);
    EXPECT_EQ(sessions().size(), 2u) << "the next run opens its own";
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(tt::readFile(back + "/file-" + std::to_string(i)), "content of file " + std::to_string(i));
}

TEST_F(QueuedTransfers, ASessionTheServerEndedIsOpenedAgain)
{
    // Between two transfers of one run the server's sftp-server goes away: the next transfer takes a
    // new session, whether or not the end has reached this side yet.
    tt::writeFile(local + "/a", "first");
    tt::writeFile(local + "/b", "second");
    EXPECT_EQ(move(TransferDirection::upload, local + "/a", remote + "/a"), (CommandResult{0, "", ""}));
    ASSERT_EQ(sessions().size(), 1u);
    ASSERT_EQ(::kill(sessions()[0], SIGKILL), 0);
    ASSERT_TRUE(tt::processEventsUntil([&] { return ended(sessions()[0]); }));

    EXPECT_EQ(move(TransferDirection::upload, local + "/b", remote + "/b"), (CommandResult{0, "", ""}));
    EXPECT_EQ(tt::readFile(remote + "/b"), "second");
    EXPECT_EQ(sessions().size(), 2u);
    transport->endTransfers();
}

// Transfers asked for one after another, a large file before small ones, reach the server in that
// order: each file's first request follows the last request of the one before (its rename over the
// target), and one asked for before endTransfers() that had not had its turn sends nothing.
TEST_F(QueuedTransfers, TransfersReachTheServerInTheOrderTheyWereAskedFor)
{
    const std::vector<std::size_t> sizes{3'000'000, 10, 200'000, 10, 10};
    std::vector<QFuture<CommandResult>> sending;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = "/f" + std::to_string(i);
        tt::writeFile(local + name, std::string(sizes[i], char('a' + i)));
        sending.push_back(
            transport->transfer({TransferDirection::upload, QString::fromStdString(local + name),
                                 QString::fromStdString(remote + name), false},
                                nullptr));
    }
    for (auto& result : sending)
        EXPECT_EQ(tt::awaitResult(result), (CommandResult{0, "", ""}));
    // Where the server's log first names each file's temporary name, and where it renames it.
    const std::string log = tt::readFile(requests);
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        const std::size_t opened = log.find("open \"" + remote + "/.f" + std::to_string(i) + ".tavik-part-");
        const std::size_t placedBefore = log.find("\" new \"" + remote + "/f" + std::to_string(i - 1) + "\"");
        ASSERT_NE(opened, std::string::npos) << i;
        ASSERT_NE(placedBefore, std::string::npos) << i;
        EXPECT_LT(placedBefore, opened) << "f" << i << " began before f" << i - 1 << " took its place";
        EXPECT_EQ(tt::readFile(remote + "/f" + std::to_string(i)), std::string(sizes[i], char('a' + i)));
    }

    tt::writeFile(local + "/late", "late");
    const auto first = transport->transfer({TransferDirection::upload, QString::fromStdString(local + "/f0"),
                                            QString::fromStdString(remote + "/again"), false},
                                           nullptr);
    const auto behind =
        transport->transfer({TransferDirection::upload, QString::fromStdString(local + "/late"),
                             QString::fromStdString(remote + "/late"), false},
                            nullptr);
    transport->endTransfers();
    tt::awaitResult(first);
    EXPECT_EQ(tt::awaitResult(behind).exitStatus, 1);
    EXPECT_EQ(tt::readFile(requests).find("/.late."), std::string::npos)
        << "the one let go of sent a request";
    EXPECT_FALSE(fs::exists(remote + "/late"));
}

// A pane rooted under "~" queues every file as "~/…": the server is asked where that is once for a
// run's file service, not once a file.
TEST_F(QueuedTransfers, TheHomeIsAskedOnceForARunUnderTheTilde)
{
    constexpr int files = 8;
    for (int i = 0; i < files; ++i)
        tt::writeFile(local + "/file-" + std::to_string(i), "content " + std::to_string(i));
    const std::string back = dir.file("back");
    fs::create_directories(back);
    CountedQueue queue(transport);
    struct Run {
        TransferDirection direction;
        std::string folder;
    };
    for (const Run& run : {Run{TransferDirection::upload, local}, Run{TransferDirection::download, back}}) {
        SCOPED_TRACE(run.direction == TransferDirection::upload ? "up" : "down");
        QList<TransferItemPtr> items;
        for (int i = 0; i < files; ++i) {
            const std::string name = "file-" + std::to_string(i);
            items.append(TransferItem::make(run.direction, QString::fromStdString(run.folder + "/" + name),
                                            QString::fromStdString("~/" + name), false));
        }
        const int asked = realpaths();
        queue.run(items);
        // The server writes its log as it answers; the run's session ends with the run.
        ASSERT_TRUE(tt::processEventsUntil([&] { return ended(sessions().back()); }));
        EXPECT_EQ(realpaths() - asked, 1);
    }
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(tt::readFile(remote + "/file-" + std::to_string(i)), "content " + std::to_string(i));
        EXPECT_EQ(tt::readFile(back + "/file-" + std::to_string(i)), "content " + std::to_string(i));
    }
}

// Files sent one item each over the account's own earlier copies in one folder (a deploy): whether
// each may be replaced turns on its link count, which only a listing of its folder states. The folder
// is listed once for the run, not once a file, and again by the next run.
TEST_F(QueuedTransfers, AnUpdateOverOwnCopiesListsTheirFolderOnceARun)
{
    constexpr int files = 12;
    CountedQueue queue(transport);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round == 0 ? "new files" : "over own copies");
        QList<TransferItemPtr> items;
        for (int i = 0; i < files; ++i) {
            const std::string name = "/file-" + std::to_string(i);
            tt::writeFile(local + name, "round " + std::to_string(round) + " of file " + std::to_string(i));
            items.append(TransferItem::make(TransferDirection::upload, QString::fromStdString(local + name),
                                            QString::fromStdString(remote + name), false));
        }
        const int listed = asked("opendir");
        queue.run(items);
        ASSERT_TRUE(tt::processEventsUntil([&] { return ended(sessions().back()); }));
        EXPECT_EQ(asked("opendir") - listed, round == 0 ? 0 : 1);
        for (int i = 0; i < files; ++i)
            EXPECT_EQ(tt::readFile(remote + "/file-" + std::to_string(i)),
                      "round " + std::to_string(round) + " of file " + std::to_string(i));
    }
}

// On a CP949 site a name of stray bytes can spell another name's local form, so a download over a
// local file this session did not write asks the remote folder whether another name has its form. Files
// fetched one item each over local copies cost one listing of their folder for the run, not one each.
TEST_F(QueuedTransfers, ADownloadOverLocalCopiesOnACP949SiteListsTheFolderOnceARun)
{
    constexpr int files = 12;
    const auto cp949 =
        tt::uncheckedTransport(server.host(), counted.port(), server.user(), server.clientKeyPath("ed25519"),
                               dir.file("home-cp949"), RemoteTextEncoding::cp949);
    CountedQueue queue(cp949);
    const std::string gaCP949 = "\xb0\xa1"; // 가 in CP949
    const QString ga = QString::fromUtf8("가");
    QList<TransferItemPtr> items;
    for (int i = 0; i < files; ++i) {
        const std::string number = std::to_string(i);
        tt::writeFile(remote + "/" + gaCP949 + number, "the server's " + number);
        tt::writeFile(local + "/" + (ga + QString::number(i)).toStdString(), "an earlier copy");
        items.append(TransferItem::make(
            TransferDirection::download, QString::fromStdString(local) + "/" + ga + QString::number(i),
            QString::fromStdString(remote) + "/" + ga + QString::number(i), false));
    }
    const int listed = asked("opendir");
    queue.run(items);
    ASSERT_TRUE(tt::processEventsUntil([&] { return ended(sessions().back()); }));
    EXPECT_EQ(asked("opendir") - listed, 1);
    for (int i = 0; i < files; ++i)
        EXPECT_EQ(tt::readFile(local + "/" + (ga + QString::number(i)).toStdString()),
                  "the server's " + std::to_string(i));
    tt::awaitVoid(cp949->disconnect());
}

TEST(QueuedSignIn, ASignInLeftUnansweredUntilTheServerGaveUpEndsTheRun)
{
    // The server allows a login 2 s; its password question is never answered. The run's other items
    // fail with the same sentence instead of each putting the question again; the next run asks.
    tt::TempDir dir;
    tt::SshdServer sshd(
        {{"ed25519"}, {"ed25519"}, {"LoginGraceTime 2", "Match all", "PasswordAuthentication yes"}, ""});
    QList<std::shared_ptr<QPromise<std::optional<QStringList>>>> asked;
    EmbeddedTransportRegistry::interactivePrompt = [&asked](const InteractivePrompt&) {
        auto sheet = std::make_shared<QPromise<std::optional<QStringList>>>();
        sheet->start();
        asked.append(sheet);
        return sheet->future();
    };
    EmbeddedTransportConfig config;
    config.host = QString::fromStdString(sshd.host());
    config.port = sshd.port();
    config.user = QString::fromStdString(sshd.user());
    config.auth = AuthMethod::password;
    config.skipsHostKeyCheck = true;
    const auto transport = EmbeddedSSHTransport::create(
        config, [vault = std::make_shared<MemoryPasswordVault>(),
                 home = QString::fromStdString(dir.file("home"))](const EmbeddedTransportConfig& c) {
            return SSHClientConnection::connect(c, vault, home, tt::patientTimeouts());
        });
    auto queue = std::make_shared<TransferQueue>();
    queue->embedded = transport;
    int drains = 0;
    queue->onQueueDrained = [&drains] { ++drains; };
    tt::writeFile(dir.file("page"), "page");
    auto run = [&](int items) {
        QList<TransferItemPtr> batch;
        for (int i = 0; i < items; ++i)
            batch.append(
                TransferItem::make(TransferDirection::upload, QString::fromStdString(dir.file("page")),
                                   QString::fromStdString(dir.file("up-" + std::to_string(i))), false));
        const int before = drains;
        queue->enqueue(batch);
        EXPECT_TRUE(tt::processEventsUntil([&] { return drains > before; }));
        return batch;
    };
    const QString sentence =
        "127.0.0.1:" + QString::number(sshd.port()) +
        " 에 연결했지만 서버가 로그인을 기다리다 연결을 끊었습니다 — 다시 접속하여 로그인 "
        "질문에 곧바로 답하십시오";

    for (const auto& item : run(3))
        EXPECT_EQ(item->state(), TransferState::failed(sentence)) << item->state().message().toStdString();
    EXPECT_EQ(asked.size(), 1) << "one question for the run";
    EXPECT_TRUE(asked.front()->future().isCanceled()) << "taken back when the server gave up";

    run(1);
    EXPECT_EQ(asked.size(), 2) << "the next run asks again";
    for (const auto& sheet : std::as_const(asked))
        sheet->finish();
    EmbeddedTransportRegistry::interactivePrompt = nullptr;
}

} // namespace
