/*
 * Sets up the client end of a shell channel without a connection handshake: it opens a child
 * channel on a new multiplexer, feeds in the server's confirmation by hand and hands the channel
 * to the shell. The steps run in one go on the caller's thread, which has to be the event loop's.
 */
#include "terminal_flood/ServedShellChannel.h"

#include "RendoSSH/ChildChannels/SSHChildChannelOptions.h"
#include "Tavik/Embedded/SSHClientConnection.h"
#include "Tavik/Embedded/ShellChannelHandler.h"

namespace peers {

ServedShellChannel openServedShellChannel(rendossh::SSHMultiplexerDelegate& server,
                                          const std::shared_ptr<tavik::EmbeddedShell>& shell,
                                          std::uint32_t maximumPacketSize, std::uint32_t serverPacketSize)
{
    ServedShellChannel served;
    served.multiplexer =
        std::make_shared<rendossh::SSHChannelMultiplexer>(&server, nullptr, maximumPacketSize);
    // The initializer holds its own reference to the shell and puts the handler in the pipeline
    // before any server message is fed in.
    served.child = served.multiplexer->openNewChannel(
        [shell](std::shared_ptr<runtime::Channel> channel, rendossh::SSHChannelType) {
            channel->pipeline().addHandler(std::make_shared<tavik::ShellChannelHandler>(shell));
            channel->setOption(rendossh::SSHChildChannelOptions::Types::WindowFollowsConsumptionOption, true);
            // The window the application gives a shell.
            channel->setOption(rendossh::SSHChildChannelOptions::Types::InboundWindowTargetOption,
                               tavik::SSHClientConnection::shellWindow);
            return channel->setOption(runtime::ChannelOption::allowRemoteHalfClosure(), true);
        });
    served.child->configure(std::nullopt, rendossh::SSHChannelType::session());
    served.multiplexer->receiveMessage(
        rendossh::SSHMessage(rendossh::SSHMessage::ChannelOpenConfirmationMessage{
            served.child->localChannelID(), 7, 1u << 30, serverPacketSize}));
    // Attached last, so the shell receives a channel whose opening has already been confirmed.
    shell->attach(served.child);
    return served;
}

} // namespace peers
