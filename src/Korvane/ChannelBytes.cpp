/*
 * Sends a write on by one of two paths; channelBytes may move the buffer out of data, so data
 * itself is forwarded only when nothing was recognised.
 */
#include "Korvane/ChannelBytes.h"

#include "RendoSSH/ChildChannels/SSHChannelData.h"

namespace korvane {

void writeAsChannelData(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
                        runtime::OptionalPromise promise)
{
    if (auto bytes = channelBytes(data)) {
        ctx.write(rendossh::SSHChannelData{rendossh::SSHChannelData::DataType::channel, std::move(*bytes)},
                  std::move(promise));
        return;
    }
    ctx.write(std::move(data), std::move(promise));
}

} // namespace korvane
