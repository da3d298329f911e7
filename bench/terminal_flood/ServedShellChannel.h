#pragma once
// The client end of a shell channel served in-process: the application's own shell handler and
// window on a child channel whose server side is a delegate of the driver's, with no network.

#include "RendoSSH/ChildChannels/SSHChannelMultiplexer.h"
#include "RendoSSH/ChildChannels/SSHChildChannel.h"
#include "RendoSSH/ChildChannels/SSHMultiplexerDelegate.h"
#include "Runtime/Channel.h"
#include "Runtime/EventLoop.h"
#include "Tavik/Embedded/EmbeddedShell.h"

#include <cstdint>
#include <memory>

namespace peers {

// The connection under the child channel: active and reading on its own.
class IdleConnection final : public runtime::Channel {
public:
    explicit IdleConnection(runtime::EventLoop& loop) : Channel(loop) {}
    bool isActive() const override { return true; }
    bool isWritable() const override { return true; }
    void setOptionSync(runtime::ChannelOption, std::any) override {}
    std::any getOptionSync(runtime::ChannelOption) override { return true; }
    void write0(runtime::AnyMessage, runtime::OptionalPromise promise) override
    {
        if (promise)
            promise->succeed();
    }
    void flush0() override {}
    void read0() override {}
    void close0(runtime::CloseMode, runtime::OptionalPromise) override {}
};

struct ServedShellChannel {
    std::shared_ptr<rendossh::SSHChannelMultiplexer> multiplexer;
    std::shared_ptr<rendossh::SSHChildChannel> child;
};

// On the loop: opens `shell`'s channel as the application does, confirmed at once by `server`,
// which takes messages up to `serverPacketSize`.
ServedShellChannel openServedShellChannel(rendossh::SSHMultiplexerDelegate& server,
                                          const std::shared_ptr<tavik::EmbeddedShell>& shell,
                                          std::uint32_t maximumPacketSize, std::uint32_t serverPacketSize);

} // namespace peers
