#include "Korvane/SSHOutboundChannelDataUnwrapper.h"

#include "Korvane/SSHChannelError.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

void SSHOutboundChannelDataUnwrapper::write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
                                            runtime::OptionalPromise promise)
{
    auto* channelData = std::any_cast<rendossh::SSHChannelData>(&data);
    if (!channelData) {
        // Nothing is written; the write's promise learns why as well, so a caller never waits.
        auto error = std::make_exception_ptr(SSHChannelError::invalidDataType());
        if (promise)
            promise->fail(error);
        ctx.fireErrorCaught(error);
        return;
    }
    ctx.write(std::move(channelData->data), std::move(promise));
}

} // namespace korvane
