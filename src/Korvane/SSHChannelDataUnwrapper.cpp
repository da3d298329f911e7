#include "Korvane/SSHChannelDataUnwrapper.h"

#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

void SSHChannelDataUnwrapper::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    try {
        ctx.channel().setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
    } catch (...) {
        ctx.fireErrorCaught(std::current_exception());
    }
}

void SSHChannelDataUnwrapper::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    auto* channelData = std::any_cast<rendossh::SSHChannelData>(&data);
    if (!channelData) {
        // The engine only ever delivers channel data here; anything else is a fault of the
        // pipeline's set-up, which fails this channel rather than the process.
        ctx.fireErrorCaught(
            std::make_exception_ptr(runtime::ChannelError(runtime::ChannelError::Kind::unsupportedMessage)));
        return;
    }
    // Standard-error text beside a byte stream (a login script's greeting on an SFTP channel, a
    // server's note on a forwarded connection) is no fault of the stream: it is dropped, as
    // OpenSSH's sftp and ssh leave it out of the stream too.
    if (channelData->type != rendossh::SSHChannelData::DataType::channel)
        return;
    ctx.fireChannelRead(std::move(channelData->data));
}

} // namespace korvane
