/*
 * Tags inbound bytes as ordinary channel data for the handlers that follow.
 */
#include "Korvane/SSHInboundChannelDataWrapper.h"

#include "Korvane/ChannelBytes.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

void SSHInboundChannelDataWrapper::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    if (auto bytes = channelBytes(data)) {
        ctx.fireChannelRead(
            rendossh::SSHChannelData{rendossh::SSHChannelData::DataType::channel, std::move(*bytes)});
        return;
    }
    // Anything channelBytes finds no bytes in still travels on, instead of being dropped.
    ctx.fireChannelRead(std::move(data));
}

} // namespace korvane
