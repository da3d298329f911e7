// How a remote shell or command ended reaches the user in words: its exit status, the signal that
// killed it (with a core dump), a channel closed without either, a connection that went away. A
// scripted asyncssh server ends each one as the test asks.
#include "Common/TestSupport.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Core/Secrets/MemoryPasswordVault.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/TerminalChannel.h"

#include <gtest/gtest.h>

#include <QDir>

using tavik::AuthMethod;
using tavik::CommandResult;
using tavik::EmbeddedSSHTransport;
using tavik::EmbeddedTransportConfig;
using tavik::EmbeddedTransportRegistry;
using tavik::ExitSignal;
using tavik::TerminalChannel;
namespace tt = tavik::test;
using namespace std::chrono_literals;

namespace {

struct Endings : ::testing::Test {
    tt::TempDir dir;
    QString home = QString::fromStdString(dir.file("home"));
    std::shared_ptr<tavik::MemoryPasswordVault> vault = std::make_shared<tavik::MemoryPasswordVault>();
    std::optional<tt::BackgroundProcess> peer;
    int port = 0;

    void SetUp() override
    {
        QDir().mkpath(home + "/.ssh");
        qputenv("TAVIK_KNOWN_HOSTS", QByteArray::fromStdString(dir.file("known_hosts")));
        EmbeddedTransportRegistry::hostKeyDecision = [](const tavik::HostKeyQuestion&) {
            return QtFuture::makeReadyFuture(true);
        };
        const std::string log = dir.file("peer.log");
        peer.emplace(std::vector<std::string>{"/usr/bin/python3",
                                              std::string(TAVIK_SOURCE_DIR) +
                                                  "/tests/Tavik/Embedded/peers/ending_peer.py",
                                              "0"},
                     log);
        port = tt::waitForReadyPort(log, 30s);
        ASSERT_GT(port, 0) << tt::readFile(log);
    }
    void TearDown() override
    {
        EmbeddedTransportRegistry::hostKeyDecision = {};
        qunsetenv("TAVIK_KNOWN_HOSTS");
    }

    // The server takes any user without a password; the user name says how its shell ends.
    std::shared_ptr<EmbeddedSSHTransport> transport(const QString& user)
    {
        EmbeddedTransportConfig c;
        c.host = "127.0.0.1";
        c.port = port;
        c.user = user;
        c.auth = AuthMethod::automatic;
        return EmbeddedSSHTransport::create(c, [this](const EmbeddedTransportConfig& config) {
            return tavik::SSHClientConnection::connect(config, vault, home, tt::patientTimeouts());
        });
    }
};

TEST_F(Endings, AShellsEndSaysHowItEnded)
{
    struct Case {
        const char* user;
        QString message;
        TerminalChannel::Ending ending;
        bool closedHere = false; // this side closes the shell instead of letting it end
    };
    const QList<Case> cases{
        {"status-0", "셸이 종료되었습니다. (종료 코드: 0)", TerminalChannel::Ending::finished},
        {"status-3", "셸이 종료되었습니다. (종료 코드: 3)", TerminalChannel::Ending::broken},
        {"signal-KILL", "셸이 종료되었습니다. (신호: SIGKILL)", TerminalChannel::Ending::broken},
        {"signal-SEGV-core", "셸이 종료되었습니다. (신호: SIGSEGV, 코어 덤프)",
         TerminalChannel::Ending::broken},
        {"silent", "서버가 종료 상태를 알리지 않고 셸을 닫았습니다.", TerminalChannel::Ending::broken},
        {"hangup", "연결 오류: 연결이 끊겼습니다 — 다시 접속하십시오", TerminalChannel::Ending::broken},
        {"status-0", "연결이 닫혔습니다.", TerminalChannel::Ending::broken, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + (c.closedHere ? ", closed here" : ""));
        auto t = transport(c.user);
        auto shell = tt::awaitResult(t->openShell("xterm-256color", 80, 24), 30s);
        ASSERT_TRUE(shell);
        QByteArray output;
        QStringList closes;
        shell->setOnOutput([&](const QByteArray& bytes) { output += bytes; });
        shell->setOnClose([&](const QString& message) { closes.append(message); });
        ASSERT_TRUE(tt::processEventsUntil([&] { return output.contains("ready"); }, 30s));
        if (c.closedHere)
            shell->close();
        else
            shell->write("go\r");
        ASSERT_TRUE(tt::processEventsUntil([&] { return !closes.isEmpty(); }, 30s));
        EXPECT_EQ(closes, QStringList{c.message});
        EXPECT_EQ(shell->ending(), c.ending);
        tt::awaitFinished(t->disconnect(), 10s);
    }
}

TEST_F(Endings, ACommandKilledByASignalSaysWhichOne)
{
    struct Case {
        const char* command;
        int exitStatus;
        bool hasExitStatus;
        std::optional<ExitSignal> signal;
    };
    const Case cases[] = {
        {"status-4", 4, true, std::nullopt},
        {"signal-TERM", 128 + 15, false, ExitSignal{"TERM", false}},
        {"signal-ABRT-core", 128 + 6, false, ExitSignal{"ABRT", true}},
        {"silent", 255, false, std::nullopt},
    };
    auto t = transport("anyone");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const CommandResult result = tt::awaitResult(t->run(c.command), 30s);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.hasExitStatus, c.hasExitStatus);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.stderr, "said before\n");
    }
    tt::awaitFinished(t->disconnect(), 10s);
}

// A listing that printed its rows and then failed or stopped keeps the rows as they came, with their
// times, and says in its note what went wrong: the server's words, or that it was cut short and why.
TEST_F(Endings, AListingThatEndsBadlyKeepsItsRowsAndSaysHow)
{
    struct Case {
        const char* how;
        QString note; // empty: none
    };
    const Case cases[] = {
        {"status-0", ""},
        {"status-2", "said before"},
        // One line for each entry it could not look at: the first few, and how many more.
        {"status-1-unseen-2", "said before\nls: cannot access 'unseen0': Permission denied\n"
                              "ls: cannot access 'unseen1': Permission denied"},
        {"status-1-unseen-5000", "said before\nls: cannot access 'unseen0': Permission denied\n"
                                 "ls: cannot access 'unseen1': Permission denied\n그 밖에 4998줄"},
        // Entries gone by the time ls looked at them are no fault of the listing: the rest is said.
        {"status-1-gone-2", "said before"},
        {"signal-KILL", "목록이 중간에 끊겼다: ls가 신호를 받고 끝났다 (SIGKILL)"},
        {"signal-SEGV-core", "목록이 중간에 끊겼다: ls가 신호를 받고 끝났다 (SIGSEGV, 코어 덤프)"},
        {"silent", "목록이 중간에 끊겼다: 서버가 종료 상태를 알리지 않고 닫았다"},
        {"drop", "목록이 중간에 끊겼다: 연결이 끊겼습니다 — 다시 접속하십시오"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto t = transport("anyone");
        const tavik::RemoteListing listing = tt::awaitResult(t->listFolder(QStringLiteral("/") + c.how), 30s);
        ASSERT_EQ(listing.entries.size(), 1);
        EXPECT_EQ(listing.entries[0].name, "kept.txt");
        EXPECT_EQ(listing.entries[0].modified, QDateTime::fromSecsSinceEpoch(1700000000));
        EXPECT_EQ(listing.note.has_value(), !c.note.isEmpty());
        EXPECT_EQ(listing.note.value_or(QString()).toStdString(), c.note.toStdString());
        EXPECT_TRUE(t->supportsEpochListing());
        tt::awaitFinished(t->disconnect(), 10s);
    }
}

} // namespace
