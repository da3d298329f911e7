/*
 * Sorts inbound SFTP messages by session state. Before the table in responses_ is initialized, a
 * VERSION settles the version promise; everything else must convert to a response and match a
 * pending request number. The handler shares that table with the client, which is how a reply
 * finds its waiting caller. Bad input becomes an error on the pipeline, while an error status
 * fails just the one request.
 */
#include "Korvane/SFTP/Client/SFTPClientInboundHandler.h"

#include "Korvane/SFTP/SFTPError.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

void SFTPClientInboundHandler::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    const auto* message = std::any_cast<SFTPMessage>(&data);
    if (!message) {
        ctx.fireChannelRead(std::move(data));
        return;
    }

    // Once the table is initialized, a VERSION gets no special treatment and must pass the
    // response conversion below like any other message.
    if (!responses_->isInitialized() && message->is<SFTPMessage::Version>()) {
        const auto& version = message->as<SFTPMessage::Version>();
        if (version.version.isV3()) {
            responses_->sftpVersion().succeed(version);
            return;
        }
        if (logger_->should_log(spdlog::level::warn))
            logger_->warn("SFTP ERROR: Server version is unrecognized or incompatible: {}",
                          version.version.rawValue());
        ctx.fireErrorCaught(std::make_exception_ptr(SFTPError::unsupportedVersion(version.version)));
        return;
    }

    auto response = SFTPResponse::fromMessage(*message);
    if (!response) {
        logger_->warn("SFTP received unrecognized response message, this is a protocol error");
        ctx.fireErrorCaught(std::make_exception_ptr(SFTPError::invalidResponse()));
        return;
    }

    // Taking the promise also removes its entry, so a second reply with the same number finds
    // nothing and counts as a protocol error.
    auto promise = responses_->take(response->requestId());
    if (!promise) {
        logger_->warn("SFTP response received for nonexistent request, this is a protocol error");
        ctx.fireErrorCaught(std::make_exception_ptr(SFTPError::noResponseTarget()));
        return;
    }

    // An eof status counts as success here, because SFTPFile::read turns it into an empty buffer.
    if (const auto* status = std::get_if<SFTPMessage::Status>(&response->payload);
        status && status->errorCode != SFTPStatusCode::ok && status->errorCode != SFTPStatusCode::eof) {
        if (logger_->should_log(spdlog::level::debug))
            logger_->debug("SFTP error received: {}", status->debugDescription());
        promise->fail(*status);
        return;
    }
    promise->succeed(std::move(*response));
}

void SFTPClientInboundHandler::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                         runtime::AnyMessage event)
{
    // The only want-reply request on an SFTP channel is the subsystem request: a refusal before
    // VERSION means the server offers no SFTP here, and nothing will ever answer INIT.
    if (std::any_cast<rendossh::ChannelFailureEvent>(&event) && !responses_->isInitialized()) {
        logger_->warn("SFTP subsystem request was refused by the server");
        // Close only if this refusal settled the promise; otherwise another outcome came first.
        if (responses_->sftpVersion().fail(SFTPError::subsystemRefused()))
            ctx.close(runtime::CloseMode::all);
        return;
    }
    ctx.fireUserInboundEventTriggered(std::move(event));
}

} // namespace korvane
