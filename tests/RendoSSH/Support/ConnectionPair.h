#pragma once
// Our client role and our server role over a loopback TCP connection, in one process, both on one
// event loop. The server runs a small test session on every session channel the client opens:
//   exec "echo TEXT"    -> TEXT\n on stdout, exit-status 0, EOF, close
//   exec "stderr TEXT"  -> TEXT on stderr, exit-status 1, EOF, close
//   exec "cat"          -> echoes data until our EOF, then exit-status 0, EOF, close
//   exec "fail"         -> CHANNEL_FAILURE
//   exec "hold"         -> CHANNEL_SUCCESS and nothing else
// Every request with want-reply other than exec is refused.

#include "ChannelRecorder.h"

#include "RendoSSH/ChildChannels/ChildChannelInitializer.h"
#include "RendoSSH/GlobalRequestDelegate.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Runtime/EventLoopGroup.h"
#include "Runtime/SocketChannel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace rendossh::test {

// Flips the last byte of the next frame written when armed (sits next to the socket).
class FrameTamperer : public runtime::ChannelHandler {
public:
    void write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
               runtime::OptionalPromise promise) override;
    std::atomic<bool> armed{false};
};

struct ConnectionPairOptions {
    // Replaces the server's test session for channels the client opens.
    ChildChannelInitializer serverInitializer;
    // Initializer for channels the server opens on the client (none: the client refuses them).
    ChildChannelInitializer clientInitializer;
    std::shared_ptr<GlobalRequestDelegate> serverGlobalRequestDelegate;
    std::shared_ptr<GlobalRequestDelegate> clientGlobalRequestDelegate;
};

class ConnectionPair {
public:
    explicit ConnectionPair(ConnectionPairOptions options = {});
    ~ConnectionPair();
    ConnectionPair(const ConnectionPair&) = delete;
    ConnectionPair& operator=(const ConnectionPair&) = delete;

    runtime::EventLoop& loop() { return *loop_; }
    // Both sides authenticated (the client saw UserAuthSuccessEvent).
    bool waitUntilActive();

    struct Opened {
        std::shared_ptr<runtime::Channel> channel;
        std::shared_ptr<ChannelRecorder> recorder;
        std::exception_ptr error;
    };
    // A channel from the client with a recorder at the end of its pipeline; waits for the outcome.
    Opened open(SSHChannelType type = SSHChannelType::session(), bool allowHalfClosure = true);
    runtime::Future<std::shared_ptr<runtime::Channel>>
    openAsync(SSHChannelType type, std::shared_ptr<ChannelRecorder> recorder, bool allowHalfClosure);

    template <class F> auto onLoop(F fn) { return loop_->submit(std::move(fn)).wait(); }

    // Recorders of the server side's session channels, in opening order.
    std::vector<std::shared_ptr<ChannelRecorder>> serverSessions();

    std::shared_ptr<runtime::SocketChannel> clientChannel;
    std::shared_ptr<runtime::SocketChannel> serverChannel;
    std::shared_ptr<RendoSSHHandler> client;
    std::shared_ptr<RendoSSHHandler> server;
    std::shared_ptr<ChannelRecorder> clientEvents = std::make_shared<ChannelRecorder>();
    std::shared_ptr<ChannelRecorder> serverEvents = std::make_shared<ChannelRecorder>();
    std::shared_ptr<FrameTamperer> clientTamperer = std::make_shared<FrameTamperer>();

private:
    runtime::EventLoopGroup group_{1};
    runtime::EventLoop* loop_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<ChannelRecorder>> serverSessions_;
};

// Writes text as channel data on the child channel (from any thread) and flushes.
runtime::Future<void> writeText(const std::shared_ptr<runtime::Channel>& channel, const std::string& text,
                                bool stdErr = false);

} // namespace rendossh::test
