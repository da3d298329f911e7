/*
 * Runs an SSH client and server against each other over a loopback TCP connection on one event
 * loop, for tests that need a real session. The constructor builds both handlers, connects the
 * sockets and activates the channels; a test then calls waitUntilActive() and opens child
 * channels. By default each server-side child channel gets a TestSession, which plays a few
 * commands, followed by a ChannelRecorder. Pipeline work is handed to the loop, while the blocking
 * waits belong on the test thread. The destructor closes both ends before it stops the loop group.
 */
#include "ConnectionPair.h"

#include "EngineTestSupport.h"

#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/ChannelEvent.h"

#include <asio/ip/tcp.hpp>

namespace rendossh::test {

namespace {

using E = SSHChannelRequestEvent;

SSHChannelData text(const std::string& s, bool stdErr = false)
{
    return SSHChannelData{stdErr ? SSHChannelData::DataType::stdErr : SSHChannelData::DataType::channel,
                          ByteBuffer::fromString(s)};
}

// The server side of a session channel, see ConnectionPair.h.
class TestSession final : public runtime::ChannelHandler {
public:
    // Exec requests go to runExec, and the end of the client's input finishes a running cat. Other
    // requests are refused when they ask for a reply. The event is passed on in each case, so the
    // recorder behind this handler sees it too.
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override
    {
        if (auto* exec = std::any_cast<E::ExecRequest>(&event)) {
            runExec(ctx, *exec);
        } else if (auto* closed = std::any_cast<runtime::ChannelEvent>(&event)) {
            if (closed->kind == runtime::ChannelEvent::Kind::inputClosed && catting_)
                finish(ctx, 0);
        } else {
            // Stays false for an event that matches none of the types below, so such an event gets
            // no reply.
            bool wantReply = false;
            if (auto* p = std::any_cast<E::PseudoTerminalRequest>(&event))
                wantReply = p->wantReply;
            else if (auto* s = std::any_cast<E::SubsystemRequest>(&event))
                wantReply = s->wantReply;
            else if (auto* e = std::any_cast<E::EnvironmentRequest>(&event))
                wantReply = e->wantReply;
            else if (auto* sh = std::any_cast<E::ShellRequest>(&event))
                wantReply = sh->wantReply;
            if (wantReply)
                ctx.triggerUserOutboundEvent(ChannelFailureEvent{});
        }
        ctx.fireUserInboundEventTriggered(std::move(event));
    }

    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override
    {
        // The echo has to come before the forwarding, which moves the message away.
        if (catting_)
            ctx.write(data);
        ctx.fireChannelRead(std::move(data));
    }
    void channelReadComplete(runtime::ChannelHandlerContext& ctx) override
    {
        // Echoed data is only queued in channelRead and goes out here, with one flush for the
        // whole batch of reads.
        if (catting_)
            ctx.flush();
        ctx.fireChannelReadComplete();
    }

private:
    void runExec(runtime::ChannelHandlerContext& ctx, const E::ExecRequest& exec)
    {
        const std::string& c = exec.command;
        // "fail" refuses the request and leaves the channel open, without an exit status.
        if (c == "fail") {
            if (exec.wantReply)
                ctx.triggerUserOutboundEvent(ChannelFailureEvent{});
            return;
        }
        // The reply goes out before the command's output. A command that matches none of the
        // branches below is accepted too, and then nothing more is sent for it.
        if (exec.wantReply)
            ctx.triggerUserOutboundEvent(ChannelSuccessEvent{});
        // rfind with position 0 is a prefix test. "echo hi" drops its first five characters and
        // sends "hi" with a newline.
        if (c.rfind("echo ", 0) == 0) {
            ctx.write(text(c.substr(5) + "\n"));
            ctx.flush();
            finish(ctx, 0);
        } else if (c.rfind("stderr ", 0) == 0) {
            // "stderr oops" sends "oops" as stderr data with no newline added, then ends with
            // status 1.
            ctx.write(text(c.substr(7), true));
            ctx.flush();
            finish(ctx, 1);
        } else if (c == "cat") {
            // cat only sets the flag: channelRead does the echoing, and the session lasts until
            // the client closes its input.
            catting_ = true;
        }
    }
    // The full close waits for our EOF, which waits for everything written before it.
    void finish(runtime::ChannelHandlerContext& ctx, std::uint32_t status)
    {
        // Cleared first, so that a later inputClosed event cannot send a second exit status.
        catting_ = false;
        // The status must go out before the output side is closed, as nothing can be sent after
        // that.
        ctx.triggerUserOutboundEvent(E::ExitStatus{status});
        auto eofSent = ctx.makePromise();
        ctx.close(runtime::CloseMode::output, eofSent);
        // The callback holds a shared pointer, which keeps the channel alive until the promise
        // completes. It ignores the result, so the channel is closed even if the half close
        // failed.
        auto channel = ctx.channel().shared_from_this();
        eofSent.future().whenComplete([channel](const runtime::Result<void>&) { channel->close(); });
    }
    bool catting_ = false;
};

} // namespace

void FrameTamperer::write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
                          runtime::OptionalPromise promise)
{
    // The handler hands its frames over in buffers it reuses: tamper with a copy.
    if (auto* shared = std::any_cast<runtime::SharedBytes>(&data); shared && *shared)
        data = runtime::Bytes(**shared);
    // The order of the tests matters: armed is cleared only once a non-empty byte message is at
    // hand, so an empty or different message leaves it set for a later write. One bit of the last
    // byte is flipped, turning 0x40 into 0x41, and the length stays the same.
    if (auto* bytes = std::any_cast<runtime::Bytes>(&data); bytes && !bytes->empty() && armed.exchange(false))
        bytes->back() ^= 0x01;
    ctx.write(std::move(data), std::move(promise));
}

ConnectionPair::ConnectionPair(ConnectionPairOptions options) : loop_(&group_.next())
{
    // Keys and delegates for both roles.
    auto userKey = makeKey(HostKeyKind::ed25519);
    auto clientAuth = std::make_shared<ScriptedClientDelegate>();
    // The client offers a single key for "alice", and the server delegate below is given the
    // public half of the same key, so the two sides match.
    clientAuth->offers = {
        RendoSSHUserAuthenticationOffer("alice", "", RendoSSHUserAuthenticationOffer::PrivateKey(userKey))};
    auto serverAuth = std::make_shared<ScriptedServerDelegate>();
    serverAuth->keys = {userKey.publicKey()};
    SSHClientConfiguration clientConfig(clientAuth, std::make_shared<AcceptingHostKeyDelegate>(),
                                        options.clientGlobalRequestDelegate);
    SSHServerConfiguration serverConfig({makeKey(HostKeyKind::ed25519)}, serverAuth,
                                        options.serverGlobalRequestDelegate);

    ChildChannelInitializer serverInit = options.serverInitializer;
    // This default captures the pair itself, so the pair must outlive the server handler's use of
    // it. A caller's own initializer replaces it, and then serverSessions() stays empty.
    if (!serverInit)
        serverInit = [this](std::shared_ptr<runtime::Channel> channel, SSHChannelType) {
            auto recorder = std::make_shared<ChannelRecorder>();
            {
                // Child channels are set up on the loop while a test thread may be reading the
                // list.
                std::lock_guard lock(mutex_);
                serverSessions_.push_back(recorder);
            }
            // Keeps the session open after the client's EOF, so that cat can still send its exit
            // status.
            channel->setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
            // Must come before the recorder, which sees the inbound events that TestSession passes
            // on.
            channel->pipeline().addHandler(std::make_shared<TestSession>());
            channel->pipeline().addHandler(recorder);
            return channel->eventLoop().makeSucceededVoidFuture();
        };
    client = std::make_shared<RendoSSHHandler>(clientConfig, options.clientInitializer);
    server = std::make_shared<RendoSSHHandler>(serverConfig, serverInit);

    // A loopback connection, accepted and connected on the loop's own context.
    asio::ip::tcp::acceptor acceptor(loop_->context(),
                                     asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::ip::tcp::socket clientSocket(loop_->context());
    // The acceptor was bound to port 0, so the system chose a free port and it has to be asked for
    // here. Connecting before accept() works on one thread because the system queues the
    // connection on the listening socket.
    clientSocket.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket serverSocket = acceptor.accept();
    // Turns off Nagle's algorithm on both ends, so small packets are not held back to be merged.
    clientSocket.set_option(asio::ip::tcp::no_delay(true));
    serverSocket.set_option(asio::ip::tcp::no_delay(true));
    clientChannel = runtime::SocketChannel::adopt(*loop_, std::move(clientSocket));
    serverChannel = runtime::SocketChannel::adopt(*loop_, std::move(serverSocket));
    onLoop([this] {
        serverChannel->pipeline().addHandler(server);
        serverChannel->pipeline().addHandler(serverEvents);
        // Outbound messages travel from the last handler to the first, so the tamperer, standing
        // before the SSH handler, gets the finished frames on their way to the socket.
        clientChannel->pipeline().addHandler(clientTamperer);
        clientChannel->pipeline().addHandler(client);
        clientChannel->pipeline().addHandler(clientEvents);
        // Both pipelines are complete before either side is activated, so no handler misses the
        // activation.
        serverChannel->activate();
        clientChannel->activate();
    });
}

ConnectionPair::~ConnectionPair()
{
    // An end that the test has already closed is skipped.
    onLoop([this] {
        if (clientChannel->isActive())
            clientChannel->close0(runtime::CloseMode::all, std::nullopt);
        if (serverChannel->isActive())
            serverChannel->close0(runtime::CloseMode::all, std::nullopt);
    });
    // Waited for outside the loop: waiting on it would block the very thread that has to complete
    // the close.
    clientChannel->closeFuture().wait();
    serverChannel->closeFuture().wait();
    // One more turn so that child channels finish their endings.
    onLoop([] {});
    onLoop([] {});
    // Comes last, because the closes and extra turns above need a running loop.
    group_.shutdown();
}

// Searches the client's recorded events for the authentication success. The event stays in the
// list, so a later call returns true at once; false means the recorder's default time limit ran
// out.
bool ConnectionPair::waitUntilActive()
{
    return clientEvents->waitUntil([](const ChannelRecorder& r) {
        for (const auto& e : r.eventList)
            if (std::any_cast<UserAuthSuccessEvent>(&e))
                return true;
        return false;
    });
}

runtime::Future<std::shared_ptr<runtime::Channel>>
ConnectionPair::openAsync(SSHChannelType type, std::shared_ptr<ChannelRecorder> recorder,
                          bool allowHalfClosure)
{
    auto promise = loop_->makePromise<std::shared_ptr<runtime::Channel>>();
    auto handler = client;
    // The channel is created on the loop, where the handler does its work. The shared pointers
    // captured here keep the handler and the recorder alive until the task has run.
    loop_->execute([handler, promise, type, recorder, allowHalfClosure] {
        handler->createChannel(
            promise, type,
            [recorder, allowHalfClosure](std::shared_ptr<runtime::Channel> channel, SSHChannelType) {
                channel->setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), allowHalfClosure);
                // Added during initialization, so the recorder is in place before the channel is
                // handed to the caller.
                channel->pipeline().addHandler(recorder);
                return channel->eventLoop().makeSucceededVoidFuture();
            });
    });
    return promise.future();
}

// Blocks until the channel is open or refused, so it must not be called on the loop thread. A
// failure is not thrown but stored in error, and the recorder is set in both cases.
ConnectionPair::Opened ConnectionPair::open(SSHChannelType type, bool allowHalfClosure)
{
    Opened opened;
    opened.recorder = std::make_shared<ChannelRecorder>();
    try {
        opened.channel = openAsync(std::move(type), opened.recorder, allowHalfClosure).wait();
    } catch (...) {
        opened.error = std::current_exception();
    }
    return opened;
}

std::vector<std::shared_ptr<ChannelRecorder>> ConnectionPair::serverSessions()
{
    // The list is copied under the lock but its recorders are shared, so the caller keeps seeing
    // new events in them, though not sessions added later.
    std::lock_guard lock(mutex_);
    return serverSessions_;
}

// Wraps the string as channel data, marked as stderr on request, and returns the future of the
// write so that the caller can wait for its outcome.
runtime::Future<void> writeText(const std::shared_ptr<runtime::Channel>& channel, const std::string& s,
                                bool stdErr)
{
    return channel->writeAndFlush(text(s, stdErr));
}

} // namespace rendossh::test
