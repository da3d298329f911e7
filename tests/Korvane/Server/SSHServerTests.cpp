// The library's client against the library's server on loopback: the extra algorithms on both ends,
// exec with exit codes, refused services, password logins and the listener's life.
#include "Korvane/Algorithms/AES128CTR.h"
#include "Korvane/Algorithms/DiffieHellmanGroup14.h"
#include "Korvane/Client/SSHClient.h"
#include "Korvane/Client/SSHClientCommandFailed.h"
#include "Korvane/RemotePortForward/RemotePortForwardDelegate.h"
#include "Korvane/Server/ServerConnectionCounter.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "ServerFixture.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

using Algorithm = rendossh::RendoSSHKeyExchangeAlgorithmProtocol::Algorithm;
using Scheme = rendossh::RendoSSHTransportProtection::Scheme;

// Makes settings for a password login as the one user these tests use. The default password is the
// one the server accepts; the login test passes another to be refused. The port is read from the
// running server at the call, so the settings keep that port even if the listener closes
// afterwards.
SSHClientSettings clientSettings(const TestServer& t, std::string password = serverPassword)
{
    SSHClientSettings settings(
        "127.0.0.1", t.server->port(),
        [password] { return SSHAuthenticationMethod::passwordBased(serverUser, password); },
        SSHHostKeyValidator::acceptAnything());
    // Replaces the default timeouts, so that a slow machine does not fail a login that would have
    // succeeded.
    settings.timeouts = korvane::test::patientTimeouts();
    return settings;
}

// Both lists are replaced rather than added to, so a connection can be agreed only with this one
// scheme and this one key exchange. With additions, the two ends could settle on a built-in
// algorithm and the test would pass without running the extra ones.
SSHAlgorithms only(Scheme scheme, Algorithm kex)
{
    SSHAlgorithms a;
    a.transportProtectionSchemes = SSHAlgorithms::SchemeModification::replace({scheme});
    a.keyExchangeAlgorithms = SSHAlgorithms::KeyExchangeModification::replace({kex});
    return a;
}

TEST(SSHServer, ExtraAlgorithmsWorkWithTheLibraryOnBothEnds)
{
    const std::vector<std::pair<const char*, Algorithm>> exchanges{
        {"group14-sha1", Algorithm::of<DiffieHellmanGroup14Sha1>()},
        {"group14-sha256", Algorithm::of<DiffieHellmanGroup14Sha256>()},
    };
    for (const auto& [name, kex] : exchanges) {
        SCOPED_TRACE(name);
        // The same restricted set goes to the server here and to the client below. If either end
        // could not carry out the pair, there would be nothing else in common to fall back on and
        // the connect would fail.
        auto algorithms = only(Scheme::of<AES128CTR>(), kex);
        TestServer t(algorithms);
        t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
        auto settings = clientSettings(t);
        settings.algorithms = algorithms;
        auto client = await(SSHClient::connect(settings));
        // The expected text needs both commands to run, so the string has to reach a shell whole
        // and not be taken as the name of one program.
        EXPECT_EQ(await(client->executeCommand("echo ok; echo more", 1024)).readableString(), "ok\nmore\n");
        await(client->close());
    }
}

TEST(SSHServer, ExitCodesAndOutputReachTheClient)
{
    TestServer t;
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    // One client runs all the cases in turn, so a command that fails must also leave the
    // connection usable for the next one.
    auto client = await(SSHClient::connect(clientSettings(t)));
    struct Case {
        const char* command;
        // Empty means the command is expected to succeed and its output is compared. With a value
        // only the exit code is compared, so the out of such a row is never looked at: the third
        // row leaves it empty although the command prints "visible".
        std::optional<int> failure;
        std::string out;
    };
    const std::vector<Case> cases{
        {"printf abc", std::nullopt, "abc"},
        {"exit 7", 7, ""},
        {"echo visible; echo hidden >&2; exit 1", 1, ""},
        {"head -c 100000 /dev/zero | tr '\\0' z", std::nullopt, std::string(100000, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Success and failure arrive by different ways, as a result or as an exception, and each
        // branch checks that it was the expected one. A command that succeeds against its row is
        // caught by EXPECT_FALSE, one that fails against it by the assertion in the handler.
        try {
            // The second argument is 1048576 here, well above the 100000 bytes of the longest
            // output.
            auto out = await(client->executeCommand(c.command, 1 << 20)).readableString();
            EXPECT_FALSE(c.failure);
            EXPECT_EQ(out, c.out);
        } catch (const SSHClientCommandFailed& e) {
            // Has to be an assertion that stops the test: the next line reads the optional, which
            // is empty in the rows that should succeed.
            ASSERT_TRUE(c.failure);
            EXPECT_EQ(e.exitCode, *c.failure);
        }
    }
    await(client->close());
}

TEST(SSHServer, LoginNeedsTheRightPasswordAndExecNeedsADelegate)
{
    TestServer t;
    // The refused login gives no client to close. The next line connects to the same server, so
    // one failed login must not stop later ones.
    EXPECT_ANY_THROW(await(SSHClient::connect(clientSettings(t, "wrong"))));
    auto client = await(SSHClient::connect(clientSettings(t)));
    // No exec delegate yet: the request is refused.
    EXPECT_ANY_THROW(await(client->executeCommand("echo ok", 1024), std::chrono::seconds(10)));
    // A delegate enabled later serves the channels opened afterwards.
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    // This is the same client that was refused above, so the refusal may end only its own request
    // and not the connection.
    EXPECT_EQ(await(client->executeCommand("echo ok", 1024)).readableString(), "ok\n");
    await(client->close());
}

TEST(SSHServer, ClosingTheListenerKeepsConnectionsAndRefusesNewOnes)
{
    TestServer t;
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    auto client = await(SSHClient::connect(clientSettings(t)));
    // Made while the server is still listening, so that the refused connect below aims at the port
    // that was really being served.
    const auto settings = clientSettings(t);
    await(t.server->close());
    // Checked without waiting: once the future returned by close has completed, closeFuture must
    // be complete as well.
    EXPECT_TRUE(t.server->closeFuture().isDone());
    // The command starts after the listener has closed, so an established connection must still be
    // able to open new channels, not just finish old ones.
    EXPECT_EQ(await(client->executeCommand("echo still", 1024)).readableString(), "still\n");
    EXPECT_ANY_THROW(await(SSHClient::connect(settings), std::chrono::seconds(10)));
    await(client->close());
}

TEST(SSHServer, AClientThatDoesNotLogInInTimeIsDisconnected)
{
    SSHServerSettings settings;
    // Short enough to wait out in a test. It applies to the real client too, which has to finish
    // its login within it.
    settings.loginGraceTime = std::chrono::milliseconds(300);
    TestServer t(settings);
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    auto client = await(SSHClient::connect(clientSettings(t)));
    // The two idle clients are started differently and neither logs in; the time limit has to end
    // both, however far they got.
    IdleClient silent(t.server->port(), false);
    IdleClient versionOnly(t.server->port());
    EXPECT_TRUE(silent.closedByServer());
    EXPECT_TRUE(versionOnly.closedByServer());
    // The client that logged in keeps its connection past the grace time.
    EXPECT_EQ(await(client->executeCommand("echo still here", 1024)).readableString(), "still here\n");
    // The count reaches 1 only when both idle connections have been given back. That may happen a
    // little after their sockets are seen to close, so it is polled.
    EXPECT_TRUE(eventually([&] { return t.server->delegate()->connections->connections() == 1; },
                           std::chrono::seconds(10)));
    await(client->close());
}

TEST(SSHServer, ConnectionsBeyondTheCapsAreClosedAtOnce)
{
    // The logged-in and idle connections of a row fill one cap exactly and stay below the other.
    // In the first row 2 idle ones reach the unauthenticated cap of 2 while the total is 3 of 10.
    // In the second 1 + 1 reaches the total cap of 2 with 1 of 10 unauthenticated.
    struct Case {
        const char* name;
        std::size_t maxConnections;
        std::size_t maxUnauthenticated;
        int loggedIn;
        int idle;
    };
    // The next connection after these is over a cap.
    const std::vector<Case> cases{
        {"unauthenticated connections", 10, 2, 1, 2},
        {"all connections", 2, 10, 1, 1},
        {"all connections, all logged in", 2, 10, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SSHServerSettings settings;
        settings.maxConnections = c.maxConnections;
        settings.maxUnauthenticatedConnections = c.maxUnauthenticated;
        TestServer t(settings);
        t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
        std::vector<std::shared_ptr<SSHClient>> clients;
        // The real clients come before the idle ones because a connection counts as
        // unauthenticated until its login is done. In the first row, 2 idle connections would
        // already fill that cap and the login would be turned away.
        for (int i = 0; i < c.loggedIn; ++i)
            clients.push_back(await(SSHClient::connect(clientSettings(t))));
        std::vector<std::unique_ptr<IdleClient>> idle;
        for (int i = 0; i < c.idle; ++i)
            idle.push_back(std::make_unique<IdleClient>(t.server->port()));
        // A connect can complete before the server has counted the connection. Without this wait
        // the next one could arrive while there is still room and be admitted.
        ASSERT_TRUE(eventually(
            [&] {
                return t.server->delegate()->connections->connections() == std::size_t(c.loggedIn + c.idle);
            },
            std::chrono::seconds(10)));
        IdleClient refused(t.server->port());
        EXPECT_TRUE(refused.closedByServer());
        // The connection over the cap must be the one that goes, not an older one. A wait of zero
        // asks only whether the close has already happened.
        for (auto& i : idle)
            EXPECT_FALSE(i->closedByServer(std::chrono::milliseconds(0)));
        for (auto& client : clients)
            EXPECT_EQ(await(client->executeCommand("echo served", 1024)).readableString(), "served\n");
        // A place that frees up is taken again.
        if (!idle.empty()) {
            // Destroying the idle client ends its connection and frees the place. The row without
            // idle clients closes a logged-in one instead and takes it off the list, so that the
            // last loop does not close it again.
            idle.pop_back();
        } else {
            await(clients.back()->close());
            clients.pop_back();
        }
        // The server learns of the end of a connection later than the side that ended it.
        // Connecting before the count has dropped would still meet a full cap.
        ASSERT_TRUE(eventually(
            [&] {
                return t.server->delegate()->connections->connections() ==
                       std::size_t(c.loggedIn + c.idle - 1);
            },
            std::chrono::seconds(10)));
        auto again = await(SSHClient::connect(clientSettings(t)));
        EXPECT_EQ(await(again->executeCommand("echo admitted", 1024)).readableString(), "admitted\n");
        await(again->close());
        for (auto& client : clients)
            await(client->close());
    }
}

// Past the start limit (sshd's MaxStartups 10:30:100), a new unauthenticated connection is dropped
// when sshd's draw of 0 to 99 falls below its chance: 30 at the limit, rising evenly to certain at
// the cap; below the limit nothing is drawn.
TEST(SSHServer, ConnectionsPastTheStartLimitAreDroppedAsSshdDropsThem)
{
    struct Case {
        std::size_t unauthenticated;
        // The number handed out for the last connection only; those before it get 99.
        unsigned draw;
        bool admitted;
    };
    // With n waiting the chance is 30 + 70 * (n - 10) / 90. For 55 that is 30 + 35 = 65, so a draw
    // of 64 is dropped and 65 admitted. For 99 it is 99 after rounding down, so 98 is dropped and
    // 99 admitted. At 100 the cap refuses whatever the draw.
    const std::vector<Case> cases{
        {0, 0, true},   {9, 0, true},    {10, 29, false}, {10, 30, true},   {55, 64, false},
        {55, 65, true}, {99, 98, false}, {99, 99, true},  {100, 99, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unauthenticated);
        // Every connection before the last is admitted; the last meets the case's draw.
        unsigned next = 99;
        std::size_t draws = 0;
        // The total cap of 1000 is out of reach, since the largest case makes 101 connections. The
        // function holds next by reference, so changing it later changes the draw. A draw of 99
        // admits everything up to the cap, because the chance is at most 99 while fewer than 100
        // wait.
        ServerConnectionCounter counter(1000, 100, 10, 30, [&](unsigned below) {
            EXPECT_EQ(below, 100u);
            ++draws;
            return next;
        });
        for (std::size_t i = 0; i < c.unauthenticated; ++i)
            ASSERT_TRUE(counter.admit());
        next = c.draw;
        // Filling up has already drawn for each connection from the eleventh on. The count starts
        // again so that it covers the last connection alone.
        draws = 0;
        EXPECT_EQ(counter.admit(), c.admitted);
        EXPECT_EQ(draws, c.unauthenticated >= 10 && c.unauthenticated < 100 ? 1u : 0u);
        // A dropped connection must not stay in the count, or refusals alone would push the server
        // towards its cap.
        EXPECT_EQ(counter.unauthenticated(), c.unauthenticated + (c.admitted ? 1 : 0));
    }
}

// A remote-forwarding delegate that throws instead of answering refuses that request; the
// connection goes on.
TEST(SSHServer, AForwardingDelegateThatThrowsRefusesOnlyItsRequest)
{
    // Both methods throw straight from the call, before there is a future that could carry the
    // error. The server therefore has to catch it around the call itself.
    struct Throwing final : RemotePortForwardDelegate {
        runtime::Future<std::optional<int>> startListening(const std::string&, int,
                                                           rendossh::RendoSSHHandler&, runtime::EventLoop&,
                                                           const SSHContext&) override
        {
            throw std::runtime_error("no listener today");
        }
        runtime::Future<void> stopListening(const std::string&, int, rendossh::RendoSSHHandler&,
                                            runtime::EventLoop&, const SSHContext&) override
        {
            throw std::runtime_error("no listener today");
        }
    };
    TestServer t;
    t.server->enableRemotePortForward(std::make_shared<Throwing>());
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    auto client = SSHClient::connect(clientSettings(t)).wait();
    // The requests go through the protocol handler directly, so the test sees the server's bare
    // answer to each one.
    auto handler = client->channel()->pipeline().handler<rendossh::RendoSSHHandler>();
    using Request = rendossh::GlobalRequest::TCPForwardingRequest;
    // One request for each method of the delegate. Port 0 asks the server to choose a port;
    // nothing listens on 4000, which does not matter because the delegate throws first.
    for (auto request :
         {Request{Request::Listen{"127.0.0.1", 0}}, Request{Request::Cancel{"127.0.0.1", 4000}}}) {
        rendossh::RendoSSHHandler::TCPForwardingPromise answered(client->eventLoop());
        handler->sendTCPForwardingRequest(request, answered);
        try {
            answered.future().wait();
            // Reached only if the future completed without an error, which means the request was
            // granted. The failure is recorded and the loop still tries the other request.
            ADD_FAILURE() << "granted";
        } catch (const rendossh::RendoSSHError& e) {
            EXPECT_EQ(e.type(), rendossh::RendoSSHError::ErrorType::globalRequestRefused);
        }
    }
    EXPECT_EQ(client->executeCommand("echo still here", 1024).wait().readableString(), "still here\n");
}

TEST(SSHServer, BindingATakenPortFails)
{
    TestServer first;
    // The second server gets its own event loops and a valid host key, so the taken port is what
    // is left to make it fail. The first server holds that port until the end of the test.
    runtime::EventLoopGroup group(1);
    EXPECT_ANY_THROW(SSHServer::host("127.0.0.1", first.server->port(),
                                     {rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate())},
                                     {}, {}, TestServer::logger(),
                                     std::make_shared<TestAuthDelegate>(std::nullopt), group)
                         .wait());
}

} // namespace
