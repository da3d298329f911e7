// What one channel's data costs the library's server while the connection holds many other, idle
// channels: 128 MiB sent through a direct-tcpip channel to a local sink, with no other channel open
// and with --idle idle session channels beside it (20000 by default), each in the same run. A read
// should cost what its own channel costs: the ratio stays near 1 however many channels wait.
//
//   bench_server_channels [--idle N] [--mebibytes M]
#include "Korvane/Client/SSHClient.h"
#include "Korvane/DirectTCPIP/DirectTCPIPForwardingDelegate.h"
#include "Korvane/Server/SSHServer.h"
#include "RendoSSH/KeysAndSignatures/Ed25519.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Support/DriverMain.h"
#include "Support/PasswordOnly.h"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include <spdlog/sinks/null_sink.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

const std::string user = "bench";
const std::string password = "bench password";

// Accepts one connection on 127.0.0.1 and counts what it reads until the peer closes.
class Sink {
public:
    Sink() : acceptor_(context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        thread_ = std::thread([this] {
            auto socket = acceptor_.accept();
            std::vector<char> buffer(1 << 16);
            std::error_code ec;
            for (;;) {
                const auto n = socket.read_some(asio::buffer(buffer), ec);
                if (ec)
                    break;
                received += n;
            }
        });
    }
    ~Sink()
    {
        if (thread_.joinable())
            thread_.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    std::atomic<std::size_t> received{0};

private:
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

// Seconds for `bytes` through a direct-tcpip channel, with `idle` session channels open beside it.
double secondsThroughOneChannel(int idle, std::size_t bytes)
{
    SSHServerSettings settings;
    settings.maxChannelsPerConnection = static_cast<std::size_t>(idle) + 8;
    settings.maxSessionsPerConnection = static_cast<std::size_t>(idle) + 8;
    auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    auto server = SSHServer::host("127.0.0.1", 0,
                                  {rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate())}, {},
                                  {}, logger, std::make_shared<peers::PasswordOnly>(user, password),
                                  runtime::EventLoopGroup::shared(), settings)
                      .wait();
    server->enableDirectTCPIP(std::make_shared<DirectTCPIPForwardingDelegate>());
    auto client = SSHClient::connect("127.0.0.1", server->port(),
                                     SSHAuthenticationMethod::passwordBased(user, password),
                                     SSHHostKeyValidator::acceptAnything(), SSHReconnectMode::never)
                      .wait();
    auto handler = client->channel()->pipeline().handler<rendossh::RendoSSHHandler>();
    std::vector<runtime::Future<std::shared_ptr<runtime::Channel>>> opened;
    for (int i = 0; i < idle; ++i) {
        auto& loop = client->eventLoop();
        rendossh::RendoSSHHandler::ChannelPromise promise(loop);
        opened.push_back(promise.future());
        handler->createChannel(promise, rendossh::SSHChannelType::session());
    }
    std::vector<std::shared_ptr<runtime::Channel>> idleChannels;
    for (auto& f : opened)
        idleChannels.push_back(f.wait());

    Sink sink;
    auto channel =
        client
            ->createDirectTCPIPChannel(
                rendossh::SSHChannelType::DirectTCPIP("127.0.0.1", sink.port(),
                                                      rendossh::IPEndpoint::parse("127.0.0.1", 1)),
                [](std::shared_ptr<runtime::Channel> c) { return c->eventLoop().makeSucceededVoidFuture(); })
            .wait();
    const std::size_t chunk = 32 * 1024;
    const auto start = Clock::now();
    // One write at a time: the client's connection never backs up, so what is measured is the
    // server taking the data in, read by read.
    for (std::size_t sent = 0; sent < bytes; sent += chunk)
        channel->writeAndFlush(rendossh::ByteBuffer(std::vector<std::uint8_t>(chunk, 0x5A))).wait();
    while (sink.received.load() < bytes)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    channel->close().wait();
    client->close().wait();
    server->close().wait();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    return peers::runReportingErrors("server_channels", [&] {
        int idle = 20000, mebibytes = 128;
        if (!peers::readIntegerOptions(argc, argv, {{"--idle", &idle}, {"--mebibytes", &mebibytes}},
                                       "[--idle N] [--mebibytes M]"))
            return 2;
        const auto bytes = static_cast<std::size_t>(mebibytes) << 20;
        secondsThroughOneChannel(0, bytes / 4); // warms the loops and the allocator
        const double alone = secondsThroughOneChannel(0, bytes);
        const double crowded = secondsThroughOneChannel(idle, bytes);
        std::printf("%d MiB through one channel: %.2f s alone, %.2f s beside %d idle channels: ratio %.2f\n",
                    mebibytes, alone, crowded, idle, crowded / alone);
        return 0;
    });
}
