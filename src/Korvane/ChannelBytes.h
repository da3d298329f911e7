#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "Runtime/Bytes.h"
#include "Runtime/ChannelHandlerContext.h"

#include <optional>

namespace korvane {

// Plain bytes in a pipeline come as the engine's ByteBuffer, or as runtime::Bytes or SharedBytes
// where a socket channel's handlers wrote them; all are taken wherever bytes are expected.
inline std::optional<rendossh::ByteBuffer> channelBytes(runtime::AnyMessage& message)
{
    if (auto* buffer = std::any_cast<rendossh::ByteBuffer>(&message))
        return std::move(*buffer);
    if (auto* bytes = std::any_cast<runtime::Bytes>(&message))
        return rendossh::ByteBuffer(*bytes);
    if (auto* shared = std::any_cast<runtime::SharedBytes>(&message); shared && *shared)
        return rendossh::ByteBuffer(**shared);
    return std::nullopt;
}

// Outbound: plain bytes leave as ordinary channel data with the write's own promise; anything else
// passes on unchanged.
void writeAsChannelData(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
                        runtime::OptionalPromise promise);

} // namespace korvane
