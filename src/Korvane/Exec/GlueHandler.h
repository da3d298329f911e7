#pragma once
// Joins two channels: what one reads is written to the other, flushed when its read burst ends.
// Each side reads only while the other can take more. Ends, errors and events do not cross.

#include "Runtime/ChannelHandler.h"

#include <memory>
#include <utility>

namespace korvane {

class GlueHandler final : public runtime::ChannelHandler {
public:
    static std::pair<std::shared_ptr<GlueHandler>, std::shared_ptr<GlueHandler>> matchedPair();

    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void handlerRemoved(runtime::ChannelHandlerContext& ctx) override;
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void channelReadComplete(runtime::ChannelHandlerContext& ctx) override;
    void channelWritabilityChanged(runtime::ChannelHandlerContext& ctx) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void read(runtime::ChannelHandlerContext& ctx) override;

    bool pendingRead() const { return pendingRead_; }

private:
    bool partnerWritable() const;
    void releasePartnersRead();

    std::shared_ptr<GlueHandler> partner_;
    std::shared_ptr<runtime::ChannelHandlerContext> context_;
    bool pendingRead_ = false;
};

} // namespace korvane
