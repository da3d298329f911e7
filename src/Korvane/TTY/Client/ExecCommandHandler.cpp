/*
 * Turns what happens on a command's session channel into Output values and hands each one to
 * onOutput_ together with the channel. Data becomes Stdout or Stderr, request replies and exit
 * messages become ChannelSuccess, Exit or Eof, and errors and removal of the handler become Eof.
 * Because a failure and the later removal each report their own Eof, the receiver has to cope with
 * more than one.
 */
#include "Korvane/TTY/Client/ExecCommandHandler.h"

#include "Korvane/Exec/Client/SignalExitCode.h"

#include "Korvane/Client/SSHExecError.h"
#include "Korvane/KorvaneError.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/ChannelEvent.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Runtime/ChannelOption.h"

#include <map>

namespace korvane {

namespace {

// Gives a short text for the debug log; a type it does not know falls back to the implementation's
// type name.
std::string describeEvent(const runtime::AnyMessage& event)
{
    using Request = rendossh::SSHChannelRequestEvent;
    if (const auto* e = std::any_cast<runtime::ChannelEvent>(&event))
        return e->kind == runtime::ChannelEvent::Kind::inputClosed ? "inputClosed" : "outputClosed";
    if (const auto* s = std::any_cast<Request::ExitSignal>(&event))
        return "ExitSignal(" + s->signalName + ")";
    return event.type().name();
}

} // namespace

std::int64_t ExecCommandHandler::exitCodeForSignal(const std::string& signalName)
{
    // The qualified name selects the free function; an unqualified call would find this member
    // again and recurse without end.
    return korvane::exitCodeForSignal(signalName);
}

void ExecCommandHandler::report(runtime::ChannelHandlerContext& ctx, Output output)
{
    onOutput_(ctx.channel(), std::move(output));
}

void ExecCommandHandler::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    try {
        ctx.channel().setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
    } catch (const std::exception& e) {
        if (logger_->should_log(spdlog::level::debug))
            logger_->debug("Failed to set allowRemoteHalfClosure: {}", e.what());
        // The command is not ended here: the error goes on through the context and no Eof is
        // reported.
        ctx.fireErrorCaught(std::current_exception());
    }
}

void ExecCommandHandler::handlerRemoved(runtime::ChannelHandlerContext& ctx)
{
    // An Eof with a null error stands for a plain end, even when an Eof with an error went before
    // it.
    report(ctx, Output{Output::Eof{}});
}

void ExecCommandHandler::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    // The pointer form of any_cast yields null on another type instead of throwing, so unusable
    // data becomes an Eof with an error.
    const auto* channelData = std::any_cast<rendossh::SSHChannelData>(&data);
    if (!channelData) {
        logger_->error("Unable to process channelData for executed command. Data was not a ByteBuffer");
        report(ctx, Output{Output::Eof{std::make_exception_ptr(SSHExecError::invalidData())}});
        return;
    }
    if (channelData->type == rendossh::SSHChannelData::DataType::channel)
        report(ctx, Output{Output::Stdout{channelData->data}});
    else if (channelData->type == rendossh::SSHChannelData::DataType::stdErr)
        report(ctx, Output{Output::Stderr{channelData->data}});
    else
        logger_->debug("Received channel data not known by Korvane");
}

void ExecCommandHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                   runtime::AnyMessage event)
{
    using Request = rendossh::SSHChannelRequestEvent;
    if (std::any_cast<rendossh::ChannelSuccessEvent>(&event)) {
        report(ctx, Output{Output::ChannelSuccess{}});
    } else if (std::any_cast<rendossh::ChannelFailureEvent>(&event)) {
        report(ctx, Output{Output::Eof{std::make_exception_ptr(KorvaneError::channelFailure())}});
    } else if (const auto* status = std::any_cast<Request::ExitStatus>(&event)) {
        // Widened so that plain statuses and signal codes share one type; KILL, signal 9, gives
        // 128 + 9 = 137.
        report(ctx, Output{Output::Exit{static_cast<std::int64_t>(status->exitStatus)}});
    } else if (const auto* signal = std::any_cast<Request::ExitSignal>(&event)) {
        // A command killed by a signal has failed, whatever status 0 the missing exit-status
        // would otherwise suggest.
        if (logger_->should_log(spdlog::level::debug))
            logger_->debug("Process killed by signal {}", signal->signalName);
        report(ctx, Output{Output::Exit{exitCodeForSignal(signal->signalName)}});
    } else {
        // Checking the level first avoids building the description when debug logging is off.
        if (logger_->should_log(spdlog::level::debug))
            logger_->debug("Received unknown channel event in command handler: {}", describeEvent(event));
        // The event is moved away, so it has to be described before this call.
        ctx.fireUserInboundEventTriggered(std::move(event));
    }
}

void ExecCommandHandler::errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error)
{
    report(ctx, Output{Output::Eof{std::move(error)}});
}

} // namespace korvane
