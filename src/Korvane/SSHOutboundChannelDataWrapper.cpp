/*
 * Passes each write on to writeAsChannelData, moving the promise along so that completing the
 * write is that function's job.
 */
#include "Korvane/SSHOutboundChannelDataWrapper.h"

#include "Korvane/ChannelBytes.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

void SSHOutboundChannelDataWrapper::write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
                                          runtime::OptionalPromise promise)
{
    writeAsChannelData(ctx, std::move(data), std::move(promise));
}

} // namespace korvane
