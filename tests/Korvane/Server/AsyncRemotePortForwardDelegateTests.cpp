// The ready-made remote port forwarding of the server: allow lists, listeners on chosen and given
// ports, their hand-over to onAccept, and cancels by host text, port and owning connection.
#include "EchoServer.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/RemotePortForward/AsyncRemotePortForwardDelegate.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Support/SFTPChannelHarness.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using namespace korvane;
using namespace korvane::test;

namespace {

// Bundles a delegate with what it needs: a captured log, a counter of accepted connections, an
// event loop and the handler of the asking connection. start() opens a listener, a client connects
// to it, and the accept callback counts the connection. The callback captures this, so an instance
// has to stay where it was built.
struct Forwarding {
    Forwarding(std::optional<std::vector<std::string>> hosts, std::optional<std::vector<int>> ports,
               GatewayPorts gatewayPorts = GatewayPorts::no)
        : delegate(std::make_shared<AsyncRemotePortForwardDelegate>(
              runtime::EventLoopGroup::shared(), std::move(hosts), std::move(ports), log.logger,
              [this](std::shared_ptr<runtime::SocketChannel> connection, asio::ip::tcp::endpoint) {
                  // Runs on an event loop while the test thread reads the counter, hence the
                  // atomic.
                  ++accepted;
                  // Closes without sending anything, which is why the round trips in these tests
                  // expect an empty answer.
                  connection->close();
                  return connection->eventLoop().makeSucceededVoidFuture();
              },
              gatewayPorts))
    {}
    // Waits for the outcome: the port actually bound, or nullopt when the request is refused.
    std::optional<int> start(const std::string& host, int port)
    {
        return await(delegate->startListening(host, port, *handler, loop, SSHContext{"tester"}));
    }
    // A cancel from `from` (by default the connection that asked for the listener).
    runtime::Future<void> stop(const std::string& host, int port, rendossh::RendoSSHHandler* from = nullptr)
    {
        return delegate->stopListening(host, port, from ? *from : *handler, loop, SSHContext{"tester"});
    }
    static std::shared_ptr<rendossh::RendoSSHHandler> connection()
    {
        // No traffic runs through this handler in the tests. They need it as the identity of a
        // connection, which decides whose listeners a cancel can find.
        return std::make_shared<rendossh::RendoSSHHandler>(
            rendossh::SSHConnectionRole(rendossh::SSHClientConfiguration(nullptr, nullptr)));
    }

    // Has to be declared before delegate: members are initialized in this order, and the
    // delegate's constructor is given log.logger.
    CapturedLogger log;
    std::atomic<int> accepted{0};
    std::shared_ptr<AsyncRemotePortForwardDelegate> delegate;
    std::shared_ptr<rendossh::RendoSSHHandler> handler = connection();
    runtime::EventLoop& loop = runtime::EventLoopGroup::shared().next();
};

TEST(AsyncRemotePortForwardDelegate, AllowListsDecideBeforeAnythingIsBound)
{
    const int port = tavik::test::freeTcpPort();
    // An absent list places no limit, while an empty one allows nothing. A null warning marks the
    // rows in which the listener is expected to start.
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> hosts;
        std::optional<std::vector<int>> ports;
        int requestedPort;
        bool listens;
        const char* warning;
    };
    const std::vector<Case> cases{
        {"no lists", std::nullopt, std::nullopt, port, true, nullptr},
        {"empty host list", std::vector<std::string>{}, std::nullopt, port, false, "host not allowed"},
        {"host in another form", std::vector<std::string>{"localhost"}, std::nullopt, port, false,
         "host not allowed"},
        {"both refuse: only the host is told", std::vector<std::string>{}, std::vector<int>{}, port, false,
         "host not allowed"},
        {"empty port list", std::nullopt, std::vector<int>{}, port, false, "port not allowed"},
        // Port 0 asks the server to choose: a list of allowed ports must allow that too.
        {"port 0 against an empty port list", std::nullopt, std::vector<int>{}, 0, false, "port not allowed"},
        {"port 0 against a list without it", std::nullopt, std::vector<int>{port}, 0, false,
         "port not allowed"},
        {"port 0 listed", std::nullopt, std::vector<int>{0}, 0, true, nullptr},
        {"listed port", std::vector<std::string>{"127.0.0.1"}, std::vector<int>{port}, port, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance for each row starts with an empty log and a zero counter, so one row's
        // messages cannot satisfy the next.
        Forwarding f(c.hosts, c.ports);
        const auto bound = f.start("127.0.0.1", c.requestedPort);
        EXPECT_EQ(bound.has_value(), c.listens);
        if (bound) {
            // For a request of port 0 this is the port that was chosen, which is the one to
            // connect to and to cancel.
            EXPECT_GT(*bound, 0);
            if (c.requestedPort != 0) {
                EXPECT_EQ(*bound, c.requestedPort);
            }
            EXPECT_EQ(roundTrip(*bound, "x"), "");
            // The client may be done before the callback has been counted on its loop, so the
            // check waits instead of reading once.
            EXPECT_TRUE(eventually([&] { return f.accepted.load() == 1; }, std::chrono::seconds(10)));
            EXPECT_TRUE(f.log.sink->contains("Remote port forward listener started"));
            // Several rows ask for the same port, so the listener must be gone before the next row
            // starts.
            await(f.stop("127.0.0.1", *bound));
        }
        if (c.warning) {
            EXPECT_TRUE(
                f.log.sink->contains(std::string("Remote port forward request rejected - ") + c.warning));
            // The host is checked first and ends the decision. The row in which both lists refuse
            // must therefore log nothing about the port.
            EXPECT_EQ(f.log.sink->contains("port not allowed"), std::string(c.warning) == "port not allowed");
        }
    }
}

TEST(AsyncRemotePortForwardDelegate, CancelsFindListenersByHostTextPortAndConnection)
{
    Forwarding f(std::nullopt, std::nullopt);
    const auto bound = f.start("127.0.0.1", 0);
    ASSERT_TRUE(bound);
    // A cancel for port 0 or another host text finds nothing and still succeeds.
    await(f.stop("127.0.0.1", 0));
    await(f.stop("localhost", *bound));
    EXPECT_TRUE(f.log.sink->contains("No active listener found to stop"));
    // Another connection, even of the same user, finds nothing to close.
    auto other = Forwarding::connection();
    await(f.stop("127.0.0.1", *bound, other.get()));
    // Connecting shows that the earlier cancels, which matched nothing, left the listener running.
    EXPECT_EQ(roundTrip(*bound, "x"), "");
    EXPECT_TRUE(eventually([&] { return f.accepted.load() == 1; }, std::chrono::seconds(10)))
        << "the listener still accepts";
    await(f.stop("127.0.0.1", *bound));
    EXPECT_TRUE(f.log.sink->contains("Remote port forward listener stopped"));
    EXPECT_TRUE(eventually(
        [&] {
            // The count is taken anew on each try, so a connection accepted during an earlier one
            // does not matter. The wait ends at the first try that leaves the counter unchanged.
            const int before = f.accepted.load();
            roundTrip(*bound, "x");
            return f.accepted.load() == before;
        },
        std::chrono::seconds(5)));
}

// Whether a listener took every address or the loopback one only: another loopback address's same
// port is free only in the second case.
bool listensOnEveryAddress(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(0x7f000002); // 127.0.0.2
    const bool taken =
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(fd);
    // The result was settled before the close, which may itself change errno.
    return taken;
}

// ssh -R '*:port' asks for every address; as with sshd, only an owner who opts in gets that.
TEST(AsyncRemotePortForwardDelegate, AForwardListensOnLoopbackUnlessItsOwnerOptsIn)
{
    struct Case {
        GatewayPorts gatewayPorts;
        const char* host;
        bool everyAddress;
    };
    // With no, the requested host makes no difference and the listener stays on loopback. With
    // yes, even localhost is opened to every address. Only clientSpecified follows the request,
    // where an empty host and "*" both mean every address.
    const Case cases[] = {
        {GatewayPorts::no, "", false},
        {GatewayPorts::no, "*", false},
        {GatewayPorts::no, "0.0.0.0", false},
        {GatewayPorts::no, "localhost", false},
        {GatewayPorts::yes, "localhost", true},
        {GatewayPorts::clientSpecified, "", true},
        {GatewayPorts::clientSpecified, "*", true},
        {GatewayPorts::clientSpecified, "localhost", false},
        {GatewayPorts::clientSpecified, "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.host + "', gateway ports " +
                     std::to_string(static_cast<int>(c.gatewayPorts)));
        Forwarding f(std::nullopt, std::nullopt, c.gatewayPorts);
        // Port 0 lets each row have a free port of its own, and the checks below use the one
        // returned.
        const auto bound = f.start(c.host, 0);
        ASSERT_TRUE(bound);
        // Reachable on loopback either way.
        EXPECT_EQ(roundTrip(*bound, "x"), "");
        EXPECT_TRUE(eventually([&] { return f.accepted.load() == 1; }, std::chrono::seconds(10)));
        EXPECT_EQ(listensOnEveryAddress(*bound), c.everyAddress);
        // Listeners are found by the host text of the request, not by the address bound, so the
        // cancel has to repeat "*" or the empty text exactly.
        await(f.stop(c.host, *bound));
    }
}

TEST(AsyncRemotePortForwardDelegate, ATakenPortIsRefusedAndLogged)
{
    // Holds its port until the end of the test, so the bind below meets a port in use.
    EchoServer taken;
    Forwarding f(std::nullopt, std::nullopt);
    // A failed bind arrives as an empty result, not as an exception from the wait, so the caller
    // handles it like a refusal by the allow lists.
    EXPECT_FALSE(f.start("127.0.0.1", taken.port()));
    EXPECT_TRUE(f.log.sink->contains("Failed to bind remote port forward listener"));
}

} // namespace
