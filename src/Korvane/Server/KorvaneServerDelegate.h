#pragma once
// What a server offers, shared by all of its connections: five delegate slots, each behind its own
// lock, read when a channel opens or a forwarding request arrives.

#include "Korvane/Server/DelegatePool.h"
#include "Korvane/Server/SSHContext.h"
#include "Korvane/Server/SSHServerSettings.h"
#include "Korvane/Server/ServerConnectionCounter.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "RendoSSH/GlobalRequestDelegate.h"
#include "Runtime/Channel.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvane {

class SFTPDelegate;
class ExecDelegate;
class ShellDelegate;
class DirectTCPIPDelegate;
class RemotePortForwardDelegate;

class KorvaneServerDelegate final : public rendossh::GlobalRequestDelegate {
public:
    explicit KorvaneServerDelegate(SSHServerSettings settings = {});

    template <class T> class Slot {
    public:
        std::shared_ptr<T> get() const
        {
            std::lock_guard lock(mutex_);
            return value_;
        }
        void set(std::shared_ptr<T> value)
        {
            std::lock_guard lock(mutex_);
            value_ = std::move(value);
        }

    private:
        mutable std::mutex mutex_;
        std::shared_ptr<T> value_;
    };

    Slot<SFTPDelegate> sftp;
    Slot<ExecDelegate> exec;
    Slot<ShellDelegate> shell;
    Slot<DirectTCPIPDelegate> directTCPIP;
    Slot<RemotePortForwardDelegate> remotePortForward;

    const SSHServerSettings settings;
    // Runs every delegate operation of every connection; the owner of the loops waits until it is
    // idle before it ends them.
    const std::shared_ptr<DelegatePool> pool;
    // The connections of this server, against the caps of `settings`.
    const std::shared_ptr<ServerConnectionCounter> connections;

    // Sets up a channel the client opened; a failed future refuses it. A session channel runs
    // `forcedCommand`, when there is one, whatever service it asks for.
    runtime::Future<void> initializeSshChildChannel(std::shared_ptr<runtime::Channel> channel,
                                                    const rendossh::SSHChannelType& type,
                                                    std::optional<std::string> username,
                                                    std::optional<std::string> forcedCommand = std::nullopt);

    // A remote forward belongs to the connection that asked for it: it counts against that
    // connection's cap, only that connection's cancel reaches it, and it is stopped when that
    // connection ends.

    void
    tcpForwardingRequest(const rendossh::GlobalRequest::TCPForwardingRequest& request,
                         rendossh::RendoSSHHandler& handler,
                         runtime::Promise<rendossh::GlobalRequest::TCPForwardingResponse> promise) override;
};

} // namespace korvane
