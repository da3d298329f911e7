/*
 * Serves one SSH client on loopback while a test's script decides what is said. The constructor
 * binds the listener, then starts a thread that accepts one connection, sends the identification
 * line and calls the script. What the script sends passes through the serializer to the socket;
 * what arrives passes through the parser, and receive() answers key exchange itself before it
 * hands on the next other message. Key exchange therefore advances only while the script is
 * receiving. The destructor shuts the sockets down to unblock that thread, joins it and only then
 * closes them.
 */
#include "ScriptedSSHServer.h"

#include "RendoSSH/KeyExchange/SSHKeyExchangeStateMachine.h"
#include "RendoSSH/KeysAndSignatures/Ed25519.h"
#include "RendoSSH/SSHPacketParser.h"
#include "RendoSSH/SSHPacketSerializer.h"
#include "RendoSSH/UserAuthentication/DenyAllServerAuthDelegate.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace korvane::test {

using rendossh::ByteBuffer;
using rendossh::SSHMessage;
using M = rendossh::SSHMessage;

namespace {
constexpr const char* serverLine = "SSH-2.0-Scripted_1";
using Clock = std::chrono::steady_clock;
} // namespace

// The transport state of one connection, used on the server's thread. It does not own the
// descriptor: the server's destructor closes it after the join.
struct ScriptedSSHServer::Connection::Impl {
    int fd = -1;
    runtime::EventLoop* loop = nullptr;
    rendossh::SSHConnectionRole role;
    rendossh::SSHPacketParser parser{1u << 20};
    rendossh::SSHPacketSerializer serializer;
    std::optional<rendossh::SSHKeyExchangeStateMachine> kex;
    // Taken from the first key exchange and then kept, because SSH's session identifier stays the
    // same when keys are exchanged again.
    std::optional<ByteBuffer> sessionID;
    std::string clientLine;
    // Set when recv reports the end or an error, not when a wait times out; receive() gives none
    // for both.
    bool ended = false;
    // Serialized by flood() but not yet taken by the socket.
    ByteBuffer pendingOut;

    Impl(int f, runtime::EventLoop& l, rendossh::SSHConnectionRole r) : fd(f), loop(&l), role(std::move(r)) {}

    // Non-blocking; false when the socket took nothing.
    bool pushPending()
    {
        auto view = pendingOut.readableBytesView();
        if (view.empty())
            return false;
        // MSG_DONTWAIT makes this one call non-blocking on a blocking socket. MSG_NOSIGNAL turns a
        // closed peer into an error return, where SIGPIPE would end the test process.
        const ssize_t n = ::send(fd, view.data(), view.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            return false;
        pendingOut.moveReaderIndexForwardBy(static_cast<std::size_t>(n));
        if (pendingOut.readableBytes() == 0)
            pendingOut.clear();
        return true;
    }

    void write(const ByteBuffer& bytes)
    {
        if (pendingOut.readableBytes() > 0) {
            // Behind what a flood left: in order, without waiting for a client that may not read.
            pendingOut.writeBuffer(bytes);
            // One attempt only; what the socket refuses stays queued for fill(), flood() or the
            // next write.
            pushPending();
            return;
        }
        auto view = bytes.readableBytesView();
        std::size_t done = 0;
        while (done < view.size()) {
            const ssize_t n = ::send(fd, view.data() + done, view.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return; // the client is gone; the script notices on its next receive
            }
            done += static_cast<std::size_t>(n);
        }
    }

    void send(const SSHMessage& m)
    {
        ByteBuffer out;
        // The state machine must learn of the server's own KEXINIT and ECDH reply too, since both
        // sides' messages go into the exchange hash.
        if (auto* k = m.as<M::KeyExchangeMessage>())
            kex->send(*k);
        else if (auto* r = m.as<M::KeyExchangeECDHReplyMessage>())
            kex->send(*r);
        serializer.serialize(m, out);
        // NEWKEYS itself still travels under the old keys, so the switch comes after it was
        // serialized; everything serialized later uses the new ones.
        if (m.is<M::NewKeysMessage>()) {
            serializer.switchProtection(kex->sendNewKeys());
            if (!sessionID)
                sessionID = kex->sessionID();
        }
        write(out);
    }

    // Reads more bytes into the parser; false at the end of the stream or when the time is up.
    bool fill(Clock::time_point deadline)
    {
        for (;;) {
            // Worked out again on each round, so interruptions and wake-ups for writing cannot
            // stretch the bound. The cast drops fractions: with 0.9 ms left the count is 0 and the
            // wait is over.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            // POLLOUT is asked for only while bytes are queued. A socket with room is writable at
            // once, so asking without need would turn this loop into a spin.
            const bool writing = pendingOut.readableBytes() > 0;
            pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            if (writing && (p.revents & POLLOUT))
                pushPending();
            // A hang-up or an error also goes on to recv, which tells the end of the stream from
            // data still to be read.
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            std::uint8_t chunk[65536];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ended = true;
                return false;
            }
            parser.append(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
            return true;
        }
    }

    // Goes through send(), so a NEWKEYS in the batch already switches the keys for the messages
    // behind it.
    void answer(const std::optional<rendossh::SSHMultiMessage>& batch)
    {
        if (batch)
            for (const auto& m : *batch)
                send(m);
    }

    // The transport's own messages are handled here; true when the message is for the script.
    bool handleTransport(const SSHMessage& m)
    {
        // Both identification lines enter the exchange hash, the client's first, so serverLine
        // must be the very text the constructor's thread sends. The state machine exists only from
        // here on; the branches below depend on it.
        if (auto* v = m.as<M::Version>()) {
            clientLine = v->text;
            ByteBuffer lines;
            lines.writeSSHString(std::string_view(clientLine));
            lines.writeSSHString(std::string_view(serverLine));
            kex.emplace(*loop, role, lines, sessionID);
            send(M(kex->createKeyExchangeMessage()));
            return false;
        }
        if (auto* k = m.as<M::KeyExchangeMessage>()) {
            answer(kex->handle(*k));
            return false;
        }
        if (auto* i = m.as<M::KeyExchangeECDHInitMessage>()) {
            answer(kex->handle(*i));
            return false;
        }
        // The client's next packet is already under the new keys, so the parser has to switch
        // before nextPacket() is called again.
        if (m.is<M::NewKeysMessage>()) {
            parser.switchProtection(kex->handleNewKeys());
            return false;
        }
        return !m.is<M::IgnoreMessage>() && !m.is<M::DebugMessage>();
    }

    std::optional<SSHMessage> receive(std::chrono::milliseconds bound)
    {
        const auto deadline = Clock::now() + bound;
        for (;;) {
            // Packets already buffered come before the socket: one read may bring several, and
            // those that came ahead of the client's close are still delivered after it.
            while (auto m = parser.nextPacket())
                if (handleTransport(*m))
                    return m;
            if (ended || !fill(deadline))
                return std::nullopt;
        }
    }
};

ScriptedSSHServer::Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ScriptedSSHServer::Connection::~Connection() = default;

std::optional<SSHMessage> ScriptedSSHServer::Connection::receive(std::chrono::milliseconds bound)
{
    return impl_->receive(bound);
}

void ScriptedSSHServer::Connection::unexpected(const std::optional<SSHMessage>& got)
{
    ADD_FAILURE() << "scripted server got " << (got ? got->description() : std::string("nothing"));
}

void ScriptedSSHServer::Connection::send(const SSHMessage& message)
{
    impl_->send(message);
}

void ScriptedSSHServer::Connection::sendTampered(const SSHMessage& message)
{
    // Serialized as usual, so the serializer's state moves on as for a good packet. With
    // protection on, the last byte belongs to the packet's check. The key exchange state machine
    // is not told of this message.
    ByteBuffer out;
    impl_->serializer.serialize(message, out);
    auto bytes = out.readableBytesVector();
    bytes.back() ^= 0x01;
    impl_->write(ByteBuffer(bytes));
}

void ScriptedSSHServer::Connection::sendRaw(const std::string& bytes)
{
    impl_->write(ByteBuffer::fromString(bytes));
}

std::size_t ScriptedSSHServer::Connection::flood(const SSHMessage& message, std::size_t limit,
                                                 std::chrono::milliseconds stall)
{
    std::size_t copies = 0;
    std::size_t bytes = 0;
    auto progress = Clock::now();
    while (bytes < limit) {
        // A new batch is made only when the last one is gone, which bounds the memory used and
        // keeps the packets in order.
        if (impl_->pendingOut.readableBytes() == 0) {
            const std::size_t before = impl_->pendingOut.writerIndex();
            for (int i = 0; i < 256; ++i, ++copies)
                impl_->serializer.serialize(message, impl_->pendingOut);
            // Counts bytes serialized, not bytes taken. With 64-byte packets a batch is 16384
            // bytes, so a limit of 100000 is passed in the seventh batch: 1792 copies are
            // reported, and part of that batch may still be queued.
            bytes += impl_->pendingOut.writerIndex() - before;
        }
        if (impl_->pushPending()) {
            progress = Clock::now();
            continue;
        }
        // Measured from the last time the socket took anything, so a slow reader does not end the
        // flood but a stopped one does.
        if (Clock::now() - progress > stall)
            break;
        pollfd p{impl_->fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return copies;
}

bool ScriptedSSHServer::Connection::acceptLogin()
{
    auto service = expect<M::ServiceRequestMessage>();
    if (!service)
        return false;
    send(M(M::ServiceAcceptMessage{service->service}));
    // Whatever method and credentials the request carries, it is accepted. A wrong message has
    // already failed the test inside expect().
    if (!expect<M::UserAuthRequestMessage>())
        return false;
    send(M(M::UserAuthSuccessMessage{}));
    return true;
}

std::optional<std::uint32_t> ScriptedSSHServer::Connection::acceptChannel(std::uint32_t window)
{
    auto open = expect<M::ChannelOpenMessage>();
    if (!open)
        return std::nullopt;
    // The server's number for the channel is the client's plus 100, so client channel 0 becomes
    // 100 and the two sides' numbers differ.
    send(M(M::ChannelOpenConfirmationMessage{open->senderChannel, open->senderChannel + 100, window, 32768}));
    return open->senderChannel;
}

bool ScriptedSSHServer::Connection::waitForEndOfStream(std::chrono::milliseconds bound)
{
    const auto deadline = Clock::now() + bound;
    while (!impl_->ended) {
        if (!impl_->fill(deadline))
            break;
        // What arrives now is of no interest; keep the parser from growing.
        try {
            // These packets bypass handleTransport(), so a key exchange the client starts now gets
            // no answer.
            while (impl_->parser.nextPacket()) {
            }
        } catch (...) {
        }
    }
    return impl_->ended;
}

void ScriptedSSHServer::Connection::hangUp()
{
    ::shutdown(impl_->fd, SHUT_RDWR);
}

std::size_t ScriptedSSHServer::Connection::unsentBytes() const
{
    // Covers the kernel's queue only, including bytes sent but not yet acknowledged; what still
    // sits in pendingOut is not counted.
    int queued = 0;
    ::ioctl(impl_->fd, TIOCOUTQ, &queued);
    return static_cast<std::size_t>(queued);
}

const std::string& ScriptedSSHServer::Connection::clientIdentification() const
{
    return impl_->clientLine;
}

struct ScriptedSSHServer::Impl {
    runtime::EventLoopGroup group{1};
    int listener = -1;
    int port = 0;
    // Written by the server's thread and read by the destructor, hence atomic; -1 until a client
    // is accepted.
    std::atomic<int> connection{-1};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

ScriptedSSHServer::ScriptedSSHServer(Script script) : ScriptedSSHServer(std::move(script), Options{}) {}

ScriptedSSHServer::ScriptedSSHServer(Script script, Options options) : impl_(std::make_unique<Impl>())
{
    auto& impl = *impl_;
    impl.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Set before listening, so that the accepted socket has them and the window scale fits them.
    if (impl.listener >= 0 && options.socketBufferBytes > 0) {
        ::setsockopt(impl.listener, SOL_SOCKET, SO_SNDBUF, &options.socketBufferBytes, sizeof(int));
        ::setsockopt(impl.listener, SOL_SOCKET, SO_RCVBUF, &options.socketBufferBytes, sizeof(int));
    }
    // The port in the address is still 0, so bind picks a free one and getsockname writes it back
    // for port().
    if (impl.listener < 0 ||
        ::bind(impl.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl.listener, 4) != 0 ||
        ::getsockname(impl.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("scripted server: no loopback listener");
    impl.port = ntohs(address.sin_port);

    rendossh::SSHServerConfiguration configuration(
        {rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate())},
        std::make_shared<rendossh::DenyAllServerAuthDelegate>());
    if (!options.protection.empty())
        configuration.transportProtectionSchemes = options.protection;
    configuration.maximumPacketSize = 1u << 20;

    // The reference to Impl stays valid because the destructor joins this thread before the object
    // goes.
    impl.thread = std::thread([&impl, script = std::move(script), options = std::move(options),
                               role = rendossh::SSHConnectionRole(std::move(configuration))] {
        // Fails when the destructor shuts the listener down before any client came; the script is
        // then skipped, but done is still set below.
        const int fd = ::accept4(impl.listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            impl.connection = fd;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Connection connection(std::make_unique<Connection::Impl>(fd, impl.group.next(), role));
            std::string hello;
            for (const auto& line : options.linesBeforeIdentification)
                hello += line + "\r\n";
            connection.sendRaw(hello);
            connection.send(M(M::Version{serverLine}));
            // An exception that leaves a thread's function would end the whole process, so it
            // becomes a test failure here.
            try {
                script(connection);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "scripted server: " << e.what();
            }
        }
        std::lock_guard lock(impl.mutex);
        impl.done = true;
        impl.changed.notify_all();
    });
}

ScriptedSSHServer::~ScriptedSSHServer()
{
    // Wakes a script that waits for the client, and an accept that never got a connection.
    ::shutdown(impl_->listener, SHUT_RDWR);
    if (int fd = impl_->connection.load(); fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    impl_->thread.join();
    // Closed only after the join: until then the thread uses this number, which the system could
    // otherwise give to another file.
    if (int fd = impl_->connection.load(); fd >= 0)
        ::close(fd);
    ::close(impl_->listener);
}

int ScriptedSSHServer::port() const
{
    return impl_->port;
}

bool ScriptedSSHServer::waitUntilDone(std::chrono::milliseconds bound)
{
    std::unique_lock lock(impl_->mutex);
    // The predicate also covers a script that finished before this call, whose notification nobody
    // was waiting for.
    return impl_->changed.wait_for(lock, bound, [&] { return impl_->done; });
}

} // namespace korvane::test
