/*
 * Gathers one exec channel's output in two buffers and turns the channel's course into a single
 * result. Oversized output, a non-zero status, a signal or a refused request fails the promise at
 * once. Otherwise the result is decided in handlerRemoved, the only place that reports success.
 * That method also runs after an early failure, so the code relies on the first completion of
 * done_ being the one that counts.
 */
#include "Korvane/Exec/Client/TTYHandler.h"

#include "Korvane/ChannelBytes.h"
#include "Korvane/Client/SSHClientCommandFailed.h"
#include "Korvane/Client/TTYSTDError.h"
#include "Korvane/Exec/Client/SignalExitCode.h"
#include "Korvane/KorvaneError.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelHandlerContext.h"

#include <algorithm>

namespace korvane {

TTYHandler::TTYHandler(std::size_t maxResponseSize, runtime::Promise<rendossh::ByteBuffer> done)
    : maxResponseSize_(maxResponseSize), done_(std::move(done))
{}

void TTYHandler::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    // The server's end-of-file must not close the channel before its exit status and close arrive.
    try {
        ctx.channel().setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
    } catch (...) {
        // A failure to set the option is reported through the pipeline rather than thrown out of
        // the callback.
        ctx.fireErrorCaught(std::current_exception());
    }
}

void TTYHandler::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    auto* channelData = std::any_cast<rendossh::SSHChannelData>(&data);
    // Once the limit has been passed, data still arriving before the close takes effect is
    // dropped.
    if (isIgnoringInput_ || !channelData)
        return;
    auto& bytes = channelData->data;
    if (channelData->type == rendossh::SSHChannelData::DataType::channel) {
        // The limit is inclusive. With a limit of 10 and 8 bytes held, 2 more are accepted, while
        // 3 more fail the command, with no partial output returned.
        if (response_.readableBytes() + bytes.readableBytes() > maxResponseSize_) {
            isIgnoringInput_ = true;
            done_.fail(KorvaneError::commandOutputTooLarge());
            // Nobody wants the rest: the command need not run on for nothing.
            response_ = rendossh::ByteBuffer();
            ctx.close(runtime::CloseMode::all);
            return;
        }
        response_.writeBuffer(bytes);
    } else if (channelData->type == rendossh::SSHChannelData::DataType::stdErr) {
        // The min keeps the unsigned subtraction from wrapping. With a limit of 10 and 7 bytes
        // kept, room is 3, so a 5-byte chunk is cut to its first 3 bytes.
        auto room = maxResponseSize_ - std::min(maxResponseSize_, errorBuffer_.readableBytes());
        if (room == 0)
            return;
        if (bytes.readableBytes() > room)
            bytes = *bytes.getSlice(bytes.readerIndex(), room);
        errorBuffer_.writeBuffer(bytes);
    }
}

void TTYHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event)
{
    using Event = rendossh::SSHChannelRequestEvent;
    if (auto* status = std::any_cast<Event::ExitStatus>(&event)) {
        // A zero status does not settle the result: output is handed over only when the channel
        // ends, and standard error can still turn it into a failure.
        if (status->exitStatus != 0)
            done_.fail(SSHClientCommandFailed(std::int64_t{status->exitStatus}));
        return;
    }
    if (auto* signal = std::any_cast<Event::ExitSignal>(&event)) {
        // Killed, so it never finished its work: that is not a success whatever it printed.
        done_.fail(SSHClientCommandFailed(exitCodeForSignal(signal->signalName)));
        return;
    }
    if (std::any_cast<rendossh::ChannelFailureEvent>(&event)) {
        // The only request sent with want-reply is the exec itself.
        done_.fail(KorvaneError::channelFailure());
        // The command never started, so the channel has no further use.
        ctx.close(runtime::CloseMode::all);
        return;
    }
    ctx.fireUserInboundEventTriggered(std::move(event));
}

void TTYHandler::handlerRemoved(runtime::ChannelHandlerContext&)
{
    // Any kept standard error makes the result a failure, even after a zero exit status, and the
    // collected standard output is then not returned.
    if (errorBuffer_.readableBytes() == 0)
        done_.succeed(std::move(response_));
    else
        done_.fail(TTYSTDError(std::move(errorBuffer_)));
}

void TTYHandler::write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
                       runtime::OptionalPromise promise)
{
    writeAsChannelData(ctx, std::move(data), std::move(promise));
}

} // namespace korvane
