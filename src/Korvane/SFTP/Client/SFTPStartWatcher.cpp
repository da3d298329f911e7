/*
 * Collects evidence of why a subsystem died before VERSION and turns it into the open's error.
 * Standard error and the exit status arrive through separate callbacks; channelInactive combines
 * them once the channel ends. Standard error is swallowed while the table is uninitialized.
 */
#include "Korvane/SFTP/Client/SFTPStartWatcher.h"

#include "Korvane/SFTP/SFTPError.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

void SFTPStartWatcher::channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data)
{
    const auto* channelData = std::any_cast<rendossh::SSHChannelData>(&data);
    if (channelData && channelData->type == rendossh::SSHChannelData::DataType::stdErr &&
        !responses_->isInitialized()) {
        standardError_ += channelData->data.readableString();
        // Drops the oldest bytes: with 5000 collected, the first 904 go and the last 4096 stay.
        if (standardError_.size() > maximumKept)
            standardError_.erase(0, standardError_.size() - maximumKept);
        return;
    }
    ctx.fireChannelRead(std::move(data));
}

void SFTPStartWatcher::userInboundEventTriggered(runtime::ChannelHandlerContext& ctx,
                                                 runtime::AnyMessage event)
{
    if (const auto* status = std::any_cast<rendossh::SSHChannelRequestEvent::ExitStatus>(&event))
        exitStatus_ = status->exitStatus;
    ctx.fireUserInboundEventTriggered(std::move(event));
}

// With neither an exit status nor any output there is nothing to report, so the version promise is
// left for the channel's close to fail.
void SFTPStartWatcher::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    // Before the channel's close fails the open as a closed connection.
    if (!responses_->isInitialized() && (exitStatus_ || !standardError_.empty()))
        responses_->sftpVersion().fail(SFTPError::subsystemEnded(standardError_, exitStatus_));
    ctx.fireChannelInactive();
}

} // namespace korvane
