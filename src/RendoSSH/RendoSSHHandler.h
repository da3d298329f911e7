#pragma once

#include "RendoSSH/ChildChannels/ChildChannelInitializer.h"
#include "RendoSSH/ChildChannels/SSHChannelMultiplexer.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "RendoSSH/ChildChannels/SSHMultiplexerDelegate.h"
#include "RendoSSH/ConnectionStateMachine/SSHConnectionStateMachine.h"
#include "RendoSSH/GlobalRequest.h"
#include "RendoSSH/SSHConnectionRole.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/ChannelHandlerContext.h"

#include <deque>
#include <memory>
#include <optional>

namespace rendossh {

// Runs one SSH-2 connection, in either role, in the pipeline of one TCP (or tunnelled) channel:
// bytes in, framed packets out. It feeds the connection state machine, acts on what it answers,
// carries the connection's channels through the channel multiplexer, and queues channel creations
// and global requests until the connection can carry them.
//
// Everything runs on the channel's event loop; createChannel and sendTCPForwardingRequest hop there
// when called from elsewhere.
//
// A failure of inbound processing (a packet that does not decode or authenticate, a protocol
// violation, a failed key exchange or authentication step) ends the connection: the error goes
// down the pipeline, a DISCONNECT goes out where the state allows one, and the channel is closed,
// which ends every child channel and fails everything still queued.
class RendoSSHHandler final : public runtime::ChannelHandler,
                              public SSHMultiplexerDelegate,
                              public std::enable_shared_from_this<RendoSSHHandler> {
public:
    using ChannelPromise = runtime::Promise<std::shared_ptr<runtime::Channel>>;
    using TCPForwardingPromise = runtime::Promise<std::optional<GlobalRequest::TCPForwardingResponse>>;

    // The promise of a written global request that awaits the peer's reply.
    struct PendingGlobalRequestResponse {
        TCPForwardingPromise tcpForwarding;
        void fail(std::exception_ptr error) const { tcpForwarding.fail(std::move(error)); }
    };

    // Throws std::out_of_range when the role's maximum packet size lies outside 32768...16777216.
    explicit RendoSSHHandler(SSHConnectionRole role,
                             ChildChannelInitializer inboundChildChannelInitializer = nullptr);
    ~RendoSSHHandler() override;

    // Opens a channel once the connection can carry it; the promise gets the SSHChildChannel when
    // the peer confirmed it and the initializer's future succeeded, or the error that ended the try.
    void createChannel(std::optional<ChannelPromise> promise, SSHChannelType channelType,
                       ChildChannelInitializer initializer = nullptr);
    void sendTCPForwardingRequest(GlobalRequest::TCPForwardingRequest request,
                                  std::optional<TCPForwardingPromise> promise = std::nullopt);

    // SSHMultiplexerDelegate
    std::shared_ptr<runtime::Channel> parentChannel() const override;
    std::optional<std::string> username() const override;
    void writeFromChildChannel(const SSHMessage& message, runtime::OptionalPromise promise) override;
    void flushFromChildChannel() override;

    // ChannelHandler
    void handlerAdded(runtime::ChannelHandlerContext& ctx) override;
    void handlerRemoved(runtime::ChannelHandlerContext& ctx) override;
    void channelActive(runtime::ChannelHandlerContext& ctx) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void channelReadComplete(runtime::ChannelHandlerContext& ctx) override;
    void channelWritabilityChanged(runtime::ChannelHandlerContext& ctx) override;

    const SSHConnectionStateMachine& stateMachine() const { return stateMachine_; }
    const std::shared_ptr<SSHChannelMultiplexer>& multiplexer() const { return multiplexer_; }

private:
    struct PendingChannelInitialization {
        std::optional<ChannelPromise> promise;
        SSHChannelType type;
        ChildChannelInitializer initializer;
    };
    struct PendingGlobalRequest {
        SSHMessage::GlobalRequestMessage message;
        std::optional<PendingGlobalRequestResponse> response;
    };
    // A connection-layer message the state machine could not send yet (a key exchange the peer
    // started is running): it goes out, in order, right after our NEWKEYS.
    struct HeldMessage {
        SSHMessage message;
        runtime::OptionalPromise promise;
    };

    void startConnection();
    void writeMessage(const SSHMultiMessage& batch, runtime::OptionalPromise promise);
    void writeFrame(runtime::OptionalPromise promise);
    void drainHeldMessages();
    void processInboundMessageResult(SSHConnectionStateMachine::StateMachineInboundProcessResult result);
    void handleDelayedReply(const runtime::Result<std::optional<SSHMultiMessage>>& reply);
    void failConnection(std::exception_ptr error);
    void flushNow();
    void createPendingChannelsIfPossible();
    void sendGlobalRequestsIfPossible();
    void sendGlobalRequest(PendingGlobalRequest request);
    void handleGlobalRequestResponse(std::optional<SSHMessage::RequestSuccessMessage> success);
    void handleGlobalRequest(const SSHMessage::GlobalRequestMessage& request);
    void failQueues(const std::exception_ptr& error);
    std::shared_ptr<GlobalRequestDelegate> globalRequestDelegate() const;
    runtime::EventLoop* loop() const;

    SSHConnectionStateMachine stateMachine_;
    ByteBuffer outboundFrameBuffer_;
    // Frame buffers handed to the socket and taken back once it has let go of them. Allocating a
    // fresh buffer per frame made the allocator grow and trim its heap all the time, faulting in
    // cold pages for every packet.
    std::vector<std::shared_ptr<runtime::Bytes>> framePool_;
    bool pendingWrite_ = false;
    std::shared_ptr<runtime::ChannelHandlerContext> context_;
    runtime::EventLoop* loop_ = nullptr;
    std::shared_ptr<SSHChannelMultiplexer> multiplexer_;
    bool expectingChannelReadComplete_ = false;
    bool connectionFailed_ = false;
    std::deque<PendingChannelInitialization> pendingChannelInitializations_;
    std::deque<PendingGlobalRequest> pendingGlobalRequests_;
    std::deque<std::optional<PendingGlobalRequestResponse>> pendingGlobalRequestResponses_;
    std::deque<HeldMessage> heldMessages_;
};

} // namespace rendossh
