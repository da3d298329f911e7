/*
 * Turns outbound messages into packets, trying the in-place route first for a WRITE. A message
 * that encode rejects fails its promise, if it has one, and nothing is written onward.
 */
#include "Korvane/SFTP/SFTPMessageEncoder.h"

#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

void SFTPMessageEncoder::write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
                               runtime::OptionalPromise promise)
{
    auto* message = std::any_cast<SFTPMessage>(&data);
    if (!message) {
        ctx.write(std::move(data), std::move(promise));
        return;
    }
    if (auto* write = std::get_if<SFTPMessage::WriteFile>(&message->payload)) {
        // On none the message is untouched despite the std::move, so encode below can still read
        // it.
        if (auto packet = serializer_.encodeInFront(std::move(*write))) {
            ctx.write(std::move(*packet), std::move(promise));
            return;
        }
    }
    rendossh::ByteBuffer packet;
    try {
        serializer_.encode(*message, packet);
    } catch (...) {
        if (promise)
            promise->fail(std::current_exception());
        return;
    }
    ctx.write(std::move(packet), std::move(promise));
}

} // namespace korvane
