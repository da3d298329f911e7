/*
 * Passes writes to the shared helper writeAsChannelData, while reads keep the behaviour inherited
 * from SSHChannelDataUnwrapper.
 */
#include "Korvane/DirectTCPIP/Client/DataToBufferCodec.h"

#include "Korvane/ChannelBytes.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

void DataToBufferCodec::write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
                              runtime::OptionalPromise promise)
{
    writeAsChannelData(ctx, std::move(data), std::move(promise));
}

} // namespace korvane
