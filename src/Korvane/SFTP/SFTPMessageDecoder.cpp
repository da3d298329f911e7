/*
 * Gathers incoming bytes in cumulation_ and fires one message onward for each whole packet found
 * there. channelRead appends and then decodes; the input-closed event and channelInactive decode
 * once more before being forwarded, so remaining messages arrive ahead of the end of the stream.
 * The first parser error sets failed_, after which incoming data is dropped while events still
 * pass.
 */
#include "Korvane/SFTP/SFTPMessageDecoder.h"

#include "Runtime/ChannelError.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

namespace {

// Compact the gathered bytes only once this much has been consumed, so a stream of small packets
// does not copy on every read.
constexpr std::size_t compactThreshold = 1024 * 1024;

} // namespace

void SFTPMessageDecoder::append(const runtime::AnyMessage& data)
{
    if (const auto* bytes = std::any_cast<runtime::Bytes>(&data)) {
        cumulation_.writeBytes(*bytes);
    } else if (const auto* buffer = std::any_cast<rendossh::ByteBuffer>(&data)) {
        if (cumulation_.readableBytes() == 0)
            cumulation_ = *buffer;
        else
            cumulation_.writeBuffer(*buffer);
    } else {
        throw runtime::ChannelError(runtime::ChannelError::Kind::unsupportedMessage);
    }
}

void SFTPMessageDecoder::decodeAvailable(runtime::ChannelHandlerContext& ctx)
{
    while (!failed_) {
        std::optional<SFTPMessage> message;
        try {
            message = parser_.decode(cumulation_);
        } catch (...) {
            // Set before the error is fired, so a handler that feeds data back in from its error
            // callback finds decoding already stopped.
            failed_ = true;
            cumulation_ = rendossh::ByteBuffer();
            ctx.fireErrorCaught(std::current_exception());
            return;
        }
        if (!message)
            break;
        ctx.fireChannelRead(std::move(*message));
    }
    // Consumed bytes stay in front of the reader index until here. With nothing unread the buffer
    // is simply replaced; otherwise only the unread tail is copied, such as 10 bytes after 1 MiB
    // consumed.
    if (cumulation_.readableBytes() == 0) {
        cumulation_ = rendossh::ByteBuffer();
    } else if (cumulation_.readerIndex() >= compactThreshold) {
        cumulation_ = rendossh::ByteBuffer(cumulation_.readableBytesView());
    }
}

void SFTPMessageDecoder::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    if (failed_)
        return;
    try {
        append(data);
    } catch (...) {
        // An unsupported message type leaves failed_ unset, so later reads still decode.
        ctx.fireErrorCaught(std::current_exception());
        return;
    }
    decodeAvailable(ctx);
}

void SFTPMessageDecoder::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                   runtime::AnyMessage event)
{
    if (const auto* e = std::any_cast<runtime::ChannelEvent>(&event);
        e && *e == runtime::ChannelEvent::inputClosed())
        decodeAvailable(ctx);
    ctx.fireUserInboundEventTriggered(std::move(event));
}

void SFTPMessageDecoder::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    decodeAvailable(ctx);
    ctx.fireChannelInactive();
}

} // namespace korvane
