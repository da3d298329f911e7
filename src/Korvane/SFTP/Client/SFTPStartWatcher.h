#pragma once

#include "Korvane/SFTP/Client/SFTPResponses.h"
#include "Runtime/ChannelHandler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvane {

// The first stage of an SFTP client's channel. Until the server's VERSION has come it keeps what the
// subsystem writes on its standard error (the last maximumKept bytes) and the exit status it ends
// with, so that a subsystem that could not start (a missing sftp-server, a broken ForceCommand) fails
// the open with SFTPError::subsystemEnded and its own words rather than with a closed connection.
// After VERSION everything passes on as before.
class SFTPStartWatcher final : public runtime::ChannelHandler {
public:
    static constexpr std::size_t maximumKept = 4096;

    explicit SFTPStartWatcher(std::shared_ptr<SFTPResponses> responses) : responses_(std::move(responses)) {}

    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;

private:
    std::shared_ptr<SFTPResponses> responses_;
    std::string standardError_;
    std::optional<std::uint32_t> exitStatus_;
};

} // namespace korvane
