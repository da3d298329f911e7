#pragma once
// The library's server role: a TCP listener that runs the SSH engine as server on every accepted
// connection and serves exec, shell, SFTP, direct-tcpip and remote port forwarding through the
// delegates its owner enables. A service without a delegate is refused.

#include "Korvane/SSHAlgorithms.h"
#include "Korvane/SSHProtocolOption.h"
#include "Korvane/Server/KorvaneServerDelegate.h"
#include "Korvane/Server/SSHServerSettings.h"
#include "Korvane/Server/TCPServerListener.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/UserAuthentication/RendoSSHServerUserAuthenticationDelegate.h"
#include "Runtime/EventLoopGroup.h"

#include <spdlog/logger.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace korvane {

class SSHServer {
public:
    // Binds and listens; the future fails with the bind error. `settings` bounds what every
    // connection may take.
    static runtime::Future<std::shared_ptr<SSHServer>>
    host(const std::string& host, int port, std::vector<rendossh::RendoSSHPrivateKey> hostKeys,
         SSHAlgorithms algorithms,
         std::unordered_set<SSHProtocolOption, SSHProtocolOptionHash> protocolOptions,
         std::shared_ptr<spdlog::logger> logger,
         std::shared_ptr<rendossh::RendoSSHServerUserAuthenticationDelegate> authenticationDelegate,
         runtime::EventLoopGroup& group, SSHServerSettings settings = {});

    // Any thread, any time; later channels and requests see the new delegate.
    void enableSFTP(std::shared_ptr<SFTPDelegate> delegate) { delegate_->sftp.set(std::move(delegate)); }
    void enableExec(std::shared_ptr<ExecDelegate> delegate) { delegate_->exec.set(std::move(delegate)); }
    void enableShell(std::shared_ptr<ShellDelegate> delegate) { delegate_->shell.set(std::move(delegate)); }
    void enableDirectTCPIP(std::shared_ptr<DirectTCPIPDelegate> delegate)
    {
        delegate_->directTCPIP.set(std::move(delegate));
    }
    void enableRemotePortForward(std::shared_ptr<RemotePortForwardDelegate> delegate)
    {
        delegate_->remotePortForward.set(std::move(delegate));
    }

    // The port the listener is bound to.
    int port() const;
    runtime::Future<void> closeFuture() const { return channel_->closeFuture(); }
    // Stops listening; connections already accepted go on.
    runtime::Future<void> close() { return channel_->close(); }

    const std::shared_ptr<KorvaneServerDelegate>& delegate() const { return delegate_; }
    const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

private:
    SSHServer(std::shared_ptr<TCPServerListener> channel, std::shared_ptr<KorvaneServerDelegate> delegate,
              std::shared_ptr<spdlog::logger> logger)
        : channel_(std::move(channel)), delegate_(std::move(delegate)), logger_(std::move(logger))
    {}

    std::shared_ptr<TCPServerListener> channel_;
    std::shared_ptr<KorvaneServerDelegate> delegate_;
    std::shared_ptr<spdlog::logger> logger_;
};

} // namespace korvane
