#pragma once

#include "Korvane/Client/SSHClientCommandFailed.h"
#include "Korvane/Client/SSHClientSession.h"
#include "Korvane/Client/SSHClientSettings.h"
#include "Korvane/Client/SSHConnectionPoolSettings.h"
#include "Korvane/TTY/Client/ExecCommandOutput.h"
#include "Korvane/TTY/Client/ExecCommandStream.h"
#include "Korvane/TTY/Client/TTYOutput.h"
#include "Korvane/TTY/Client/TTYStdinWriter.h"
#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"

#include <spdlog/logger.h>

#include <functional>
#include <memory>
#include <mutex>

namespace korvane {

// The library's handle on one logged-in SSH connection. The type operations return only after the
// server accepted the user. When the connection ends, the on-disconnect callback runs and, under a
// reconnection mode, a fresh connection to the same host replaces it (never after close()).
//
// Thread safety: the caller's thread and the closing procedure on the connection's loop share the
// session, the close flag, the callback and the mode; they are guarded by one mutex, never held
// while calling out.
class SSHClient : public std::enable_shared_from_this<SSHClient> {
public:
    using CommandFailed = SSHClientCommandFailed;
    using ClientPointer = std::shared_ptr<SSHClient>;
    using ChannelInitializer = std::function<runtime::Future<void>(std::shared_ptr<runtime::Channel>)>;

    static runtime::Future<ClientPointer>
    connect(std::string host, int port, std::shared_ptr<SSHAuthenticationMethod> authenticationMethod,
            SSHHostKeyValidator hostKeyValidator, SSHReconnectMode reconnect, SSHAlgorithms algorithms = {},
            std::unordered_set<SSHProtocolOption, SSHProtocolOptionHash> protocolOptions = {},
            runtime::EventLoopGroup& group = runtime::EventLoopGroup::shared(),
            std::vector<std::shared_ptr<runtime::ChannelHandler>> channelHandlers = {},
            std::chrono::nanoseconds connectTimeout = std::chrono::seconds(30),
            SSHClientTimeouts timeouts = {});
    static runtime::Future<ClientPointer> connect(SSHClientSettings settings);
    // Over a channel whose far end speaks SSH (the library runs the whole handshake on it).
    static runtime::Future<ClientPointer> connect(std::shared_ptr<runtime::Channel> on,
                                                  SSHClientSettings settings);
    static runtime::Future<ClientPointer>
    connect(std::shared_ptr<runtime::Channel> on,
            SSHClientSettings::AuthenticationMethodFactory authenticationMethod,
            SSHHostKeyValidator hostKeyValidator, SSHAlgorithms algorithms = {},
            std::unordered_set<SSHProtocolOption, SSHProtocolOptionHash> protocolOptions = {});

    ~SSHClient();

    // Marks the close as ours (no reconnection follows) and closes the connection channel.
    runtime::Future<void> close();
    std::shared_ptr<runtime::Channel> channel() const;
    bool isConnected() const;
    runtime::EventLoop& eventLoop() const;
    const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }
    void onDisconnect(std::function<void()> perform);

    std::shared_ptr<SSHClientSession> session() const;
    SSHConnectionPoolSettings connectionSettings() const;
    // A fresh copy of the method the client logs in with; none once the client has let go of it
    // (a client that never reconnects does so after its login, so no password stays in memory).
    std::shared_ptr<SSHAuthenticationMethod> authenticationMethod() const;

    // Opens a direct-tcpip channel through the server; reads and writes plain bytes (ByteBuffer).
    runtime::Future<std::shared_ptr<runtime::Channel>>
    createDirectTCPIPChannel(rendossh::SSHChannelType::DirectTCPIP using_, ChannelInitializer initialize);
    // A second, independent SSH connection to the settings' host through this server.
    runtime::Future<ClientPointer> jump(SSHClientSettings settings);

    // Runs the command and returns its standard output once the server closed the channel; more
    // than `maxResponseSize` bytes fail with commandOutputTooLarge and close the channel.
    runtime::Future<rendossh::ByteBuffer> executeCommand(std::string command, std::size_t maxResponseSize);

    using Environment = std::vector<rendossh::SSHChannelRequestEvent::EnvironmentRequest>;
    // An interactive session's body: reads the output, writes through the writer, and completes
    // when done; the session's channel is closed afterwards.
    using Perform = std::function<runtime::Future<void>(TTYOutput, TTYStdinWriter)>;

    // The command's output as it arrives, on its own session channel (exec'd, or typed into a shell
    // when `inShell`). The stream ends when the channel closes: normally after exit status 0, with
    // CommandFailed otherwise.
    runtime::Future<AsyncThrowingStream<ExecCommandOutput>>
    executeCommandStream(std::string command, Environment environment, bool inShell);
    // The whole output, standard error included when `mergeStreams`; more than `maxResponseSize`
    // bytes fail with commandOutputTooLarge and close the command's channel.
    runtime::Future<rendossh::ByteBuffer> executeCommand(std::string command, std::int64_t maxResponseSize,
                                                         bool mergeStreams, bool inShell);
    // Standard output and standard error as two streams; returns at once, failures end both.
    ExecCommandStream executeCommandPair(std::string command, bool inShell);
    runtime::Future<void> withPTY(rendossh::SSHChannelRequestEvent::PseudoTerminalRequest request,
                                  Environment environment, Perform perform);
    runtime::Future<void> withTTY(Environment environment, Perform perform);
    runtime::Future<void> withExec(std::string command, Environment environment, Perform perform);

private:
    struct Token {};

public:
    SSHClient(Token, std::shared_ptr<SSHClientSession> session,
              SSHClientSettings::AuthenticationMethodFactory method, SSHHostKeyValidator hostKeyValidator,
              SSHAlgorithms algorithms,
              std::unordered_set<SSHProtocolOption, SSHProtocolOptionHash> protocolOptions,
              SSHClientTimeouts timeouts);

private:
    static ClientPointer complete(std::shared_ptr<SSHClientSession> session,
                                  const SSHClientSettings& settings, _SSHReconnectMode reconnect = {});
    void hookClose(const std::shared_ptr<SSHClientSession>& session);
    void onClose();
    void reconnectAlways(std::string host, std::int64_t port, unsigned attempt);
    runtime::Future<void> recreateSession(const std::string& host, std::int64_t port);

    mutable std::mutex mutex_;
    std::shared_ptr<SSHClientSession> session_;
    bool userInitiatedClose_ = false;
    // Kept only while a reconnection may need it.
    SSHClientSettings::AuthenticationMethodFactory authenticationMethod_;
    const SSHHostKeyValidator hostKeyValidator_;
    SSHConnectionPoolSettings connectionSettings_;
    const SSHAlgorithms algorithms_;
    const std::unordered_set<SSHProtocolOption, SSHProtocolOptionHash> protocolOptions_;
    const SSHClientTimeouts timeouts_;
    std::function<void()> onDisconnect_;
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace korvane
