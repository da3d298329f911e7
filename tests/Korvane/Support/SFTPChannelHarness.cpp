#include "SFTPChannelHarness.h"

#include "Runtime/ChannelHandlerContext.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace korvane::test {

namespace {

constexpr const char* serverPath = "/usr/lib/openssh/sftp-server";

// Outbound: the encoder's byte buffers become the socket channel's runtime::Bytes.
class ByteBufferToBytes final : public runtime::ChannelHandler {
public:
    void write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
               runtime::OptionalPromise promise) override
    {
        if (const auto* buffer = std::any_cast<rendossh::ByteBuffer>(&data)) {
            ctx.write(buffer->readableBytesVector(), std::move(promise));
            return;
        }
        ctx.write(std::move(data), std::move(promise));
    }
};

} // namespace

std::vector<std::string> CapturingSink::lines() const
{
    std::lock_guard lock(linesMutex_);
    return lines_;
}

ClientLog::ClientLog()
{
    spdlog::drop("io.tavik.client");
    auto logger = std::make_shared<spdlog::logger>("io.tavik.client", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::register_logger(logger);
}

ClientLog::~ClientLog()
{
    spdlog::drop("io.tavik.client");
}

std::vector<std::string> ClientLog::linesWith(const std::string& text) const
{
    std::vector<std::string> found;
    for (const auto& line : sink_->lines())
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

bool CapturingSink::contains(const std::string& text) const
{
    std::lock_guard lock(linesMutex_);
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

void CapturingSink::sink_it_(const spdlog::details::log_msg& msg)
{
    std::lock_guard lock(linesMutex_);
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
}

CapturedLogger::CapturedLogger()
    : sink(std::make_shared<CapturingSink>()), logger(std::make_shared<spdlog::logger>("sftp-test", sink))
{
    logger->set_level(spdlog::level::trace);
}

LoopbackPair makeLoopbackPair(runtime::EventLoop& loop)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback listener");
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("loopback connect");
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    if (peer < 0)
        throw std::runtime_error("loopback accept");
    const int one = 1;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    asio::ip::tcp::socket socket(loop.context());
    socket.assign(asio::ip::tcp::v4(), client);
    return {runtime::SocketChannel::adopt(loop, std::move(socket)), peer};
}

runtime::Future<std::shared_ptr<SFTPClient>>
startClient(const std::shared_ptr<runtime::SocketChannel>& channel, std::shared_ptr<spdlog::logger> logger,
            std::chrono::nanoseconds versionTimeout)
{
    return channel->eventLoop()
        .submit([channel, logger] {
            auto client =
                SFTPClient::setupChannelHandlers(channel, logger, {std::make_shared<ByteBufferToBytes>()});
            channel->activate();
            return client;
        })
        .flatMap([versionTimeout](const std::shared_ptr<SFTPClient>& client) {
            return SFTPClient::initialize(client, versionTimeout);
        });
}

bool SftpServerProcess::available()
{
    return ::access(serverPath, X_OK) == 0;
}

SftpServerProcess::SftpServerProcess(runtime::EventLoop& loop, const std::string& root)
{
    auto pair = makeLoopbackPair(loop);
    channel_ = pair.channel;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair.peerFd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair.peerFd, STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
    char* argv[] = {const_cast<char*>(serverPath), const_cast<char*>("-e"), const_cast<char*>("-l"),
                    const_cast<char*>("QUIET"), nullptr};
    if (posix_spawn(&pid_, serverPath, &actions, nullptr, argv, environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair.peerFd);
}

SftpServerProcess::~SftpServerProcess()
{
    if (channel_) {
        try {
            channel_->close().wait();
        } catch (const std::exception&) {
            // Already closed by the test.
        }
    }
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

ScriptedSFTPPeer::~ScriptedSFTPPeer()
{
    closeConnection();
}

void ScriptedSFTPPeer::closeConnection()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::optional<SFTPMessage> ScriptedSFTPPeer::receive(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto message = parser_.decode(in_))
            return message;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            return std::nullopt;
        std::uint8_t buffer[65536];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return std::nullopt;
        in_.writeBytes(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
    }
}

void ScriptedSFTPPeer::sendRaw(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            ADD_FAILURE() << "peer could not write";
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void ScriptedSFTPPeer::send(const SFTPMessage& message)
{
    rendossh::ByteBuffer out;
    serializer_.encode(message, out);
    sendRaw(out.readableBytesVector());
}

void ScriptedSFTPPeer::handshake(std::vector<std::pair<std::string, std::string>> extensions)
{
    const auto init = expect<SFTPMessage::Initialize>();
    EXPECT_EQ(init.version, SFTPProtocolVersion::v3);
    send(SFTPMessage::Version{SFTPProtocolVersion::v3, std::move(extensions)});
}

bool ScriptedSFTPPeer::waitForEnd(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            return false;
        std::uint8_t buffer[4096];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return true;
    }
}

void ScriptedSFTPPeer::fail(const std::string& got)
{
    ADD_FAILURE() << "peer expected another message, got " << got;
}

} // namespace korvane::test
