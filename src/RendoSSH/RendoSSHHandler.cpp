/*
 * Drives an SSH connection state machine from pipeline events and turns its answers into writes,
 * channel traffic, events or a close. Inbound bytes go from channelRead into the state machine,
 * and each result is dispatched by processInboundMessageResult; outbound messages pass through
 * writeMessage, which frames them or holds them until the state machine takes them. Writing and
 * flushing are separate steps: writeFrame marks a pending write, and flushNow pushes it out,
 * usually once at the end of a read. Channel creations and global requests wait in queues that are
 * retried at channelReadComplete. An empty context_ means the handler is outside a pipeline, while
 * connectionFailed_ stops further reading after an error.
 */
#include "RendoSSH/RendoSSHHandler.h"

#include "RendoSSH/ChildChannels/SSHChildChannel.h"
#include "RendoSSH/DefaultGlobalRequestDelegate.h"
#include "RendoSSH/KeysAndSignatures/CryptographyError.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/TransportProtection/PacketAuthenticationFailure.h"
#include "RendoSSH/UserAuthentication/AuthenticationAbandoned.h"
#include "RendoSSH/UserAuthentication/AuthenticationAttemptsExceeded.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelError.h"

#include <stdexcept>

namespace rendossh {

namespace {

using CSM = SSHConnectionStateMachine;
using State = CSM::State;
using runtime::ChannelError;

std::exception_ptr closedChannel()
{
    return std::make_exception_ptr(ChannelError(ChannelError::Kind::ioOnClosedChannel));
}

std::exception_ptr endOfFile()
{
    return std::make_exception_ptr(ChannelError(ChannelError::Kind::eof));
}

std::exception_ptr tcpShutdown()
{
    return std::make_exception_ptr(RendoSSHError(RendoSSHError::ErrorType::tcpShutdown));
}

// GLOBAL_REQUEST (80) through the channel messages (up to 127).
bool isConnectionLayerNumber(const SSHMessage& m)
{
    // A message without a number counts as outside the connection layer, so it is not made to
    // queue behind held messages.
    auto n = m.messageNumber();
    return n && *n >= 80 && *n <= 127;
}

// Covers the first exchange as well as every rekeying stage, so disconnectFor gives reason 3 for
// an otherwise unclassified error in either.
bool isKeyExchangeState(State s)
{
    switch (s) {
    case State::keyExchange:
    case State::sentNewKeys:
    case State::receivedNewKeys:
    case State::receivedKexInitWhenActive:
    case State::sentKexInitWhenActive:
    case State::rekeying:
    case State::rekeyingSentNewKeysState:
    case State::rekeyingReceivedNewKeysState:
        return true;
    default:
        return false;
    }
}

// RFC 4253 11.1 reason code and a description that names no detail of the failure.
SSHMessage::DisconnectMessage disconnectFor(const std::exception_ptr& error, State state)
{
    // Rethrowing is how the stored exception's type is examined. An error that no branch returns
    // for falls out of the try and is judged by state: a CryptographyError of another kind gives 3
    // in keyExchange but 2 in active.
    try {
        std::rethrow_exception(error);
    } catch (const PacketAuthenticationFailure&) {
        // The MAC of a packet did not match (of AES-CTR, or of a scheme the engine's user added).
        return {5, "MAC error", ""};
    } catch (const CryptographyError& e) {
        // The tag of an AES-GCM packet did not match.
        if (e.kind() == CryptographyError::Kind::authenticationFailure)
            return {5, "MAC error", ""};
    } catch (const AuthenticationAttemptsExceeded&) {
        return {14, "too many authentication failures", ""};
    } catch (const AuthenticationAbandoned& abandoned) {
        // This side gave up its login: the server's log says so, not that the server erred.
        using Why = AuthenticationAbandoned::Why;
        switch (abandoned.why()) {
        case Why::cancelledByUser:
            return {13, "authentication cancelled by user", ""};
        case Why::noMoreAuthMethodsAvailable:
            return {14, "no more authentication methods available", ""};
        case Why::byApplication:
            break;
        }
        return {11, "disconnected by application", ""};
    } catch (...) {
    }
    if (isKeyExchangeState(state))
        return {3, "key exchange failed", ""};
    return {2, "protocol error", ""};
}

// What goes down the pipeline: a given-up login reports its reason, not the giving up.
std::exception_ptr reported(const std::exception_ptr& error)
{
    // An abandoned login that carries no reason falls through, so the caller still gets the
    // original error and never a null one in its place.
    try {
        std::rethrow_exception(error);
    } catch (const AuthenticationAbandoned& abandoned) {
        if (abandoned.reason())
            return abandoned.reason();
    } catch (...) {
    }
    return error;
}

} // namespace

RendoSSHHandler::RendoSSHHandler(SSHConnectionRole role,
                                 ChildChannelInitializer inboundChildChannelInitializer)
    : stateMachine_(role), outboundFrameBuffer_(ByteBuffer::withCapacity(1024))
{
    // Refused here, where the caller can still be told, rather than when the connection starts.
    const auto packetSize = stateMachine_.role().maximumPacketSize();
    // Both bounds are accepted: 32768 passes and 32767 throws. The size is read back from the
    // state machine because the role has already been handed to it.
    if (packetSize < 32768 || packetSize > 16777216)
        throw std::out_of_range("maximum packet size outside 32768...16777216");
    // The multiplexer receives a plain pointer to this handler, which does not keep it alive. That
    // is why both handlerRemoved and the destructor call parentHandlerRemoved.
    multiplexer_ = std::make_shared<SSHChannelMultiplexer>(
        this, std::move(inboundChildChannelInitializer), stateMachine_.role().maximumPacketSize(),
        stateMachine_.role().channelWindowSize(), stateMachine_.role().maximumChannels());
}

RendoSSHHandler::~RendoSSHHandler()
{
    // Reached with a multiplexer only if handlerRemoved did not run, since that method resets the
    // pointer.
    if (multiplexer_)
        multiplexer_->parentHandlerRemoved();
}

runtime::EventLoop* RendoSSHHandler::loop() const
{
    return loop_;
}

std::shared_ptr<GlobalRequestDelegate> RendoSSHHandler::globalRequestDelegate() const
{
    const auto& role = stateMachine_.role();
    auto delegate =
        role.isClient() ? role.client().globalRequestDelegate : role.server().globalRequestDelegate;
    // With no delegate configured, a new default one is made on each call, so it cannot carry
    // state from one request to the next.
    return delegate ? delegate : std::make_shared<DefaultGlobalRequestDelegate>();
}

// ---- public operations ----

void RendoSSHHandler::createChannel(std::optional<ChannelPromise> promise, SSHChannelType channelType,
                                    ChildChannelInitializer initializer)
{
    // Before handlerAdded there is no loop, and the call queues directly on the caller's thread.
    // Afterwards a call from another thread is repeated on the loop, and the captured self keeps
    // the handler alive until that task runs.
    if (loop_ && !loop_->inEventLoop()) {
        auto self = shared_from_this();
        loop_->execute([self, promise, channelType, initializer]() mutable {
            self->createChannel(std::move(promise), std::move(channelType), std::move(initializer));
        });
        return;
    }
    // A loop without a context tells a handler that was removed from one that was never added; the
    // latter may still queue channels for later.
    if (!context_ && loop_) {
        // Left its pipeline: this connection will never open another channel.
        if (promise)
            promise->fail(endOfFile());
        return;
    }
    // Queued even when the connection is ready, so that channels are opened in the order they were
    // asked for. If it is not ready, the entry stays and channelReadComplete tries again.
    pendingChannelInitializations_.push_back(
        PendingChannelInitialization{std::move(promise), std::move(channelType), std::move(initializer)});
    createPendingChannelsIfPossible();
}

void RendoSSHHandler::sendTCPForwardingRequest(GlobalRequest::TCPForwardingRequest request,
                                               std::optional<TCPForwardingPromise> promise)
{
    if (loop_ && !loop_->inEventLoop()) {
        auto self = shared_from_this();
        loop_->execute([self, request, promise]() mutable {
            self->sendTCPForwardingRequest(std::move(request), std::move(promise));
        });
        return;
    }
    // The wire field is unsigned: without the check, -1 would go out as 4294967295.
    auto port = [](int p) {
        if (p < 0)
            throw std::out_of_range("port outside 0...4294967295");
        return static_cast<std::uint32_t>(p);
    };
    std::optional<SSHMessage::GlobalRequestMessage> message;
    // A port that cannot be converted fails the promise instead of throwing, because this may be
    // running as a loop task with no caller left to catch it.
    try {
        if (auto* listen = std::get_if<GlobalRequest::TCPForwardingRequest::Listen>(&request.value))
            message = SSHMessage::GlobalRequestMessage{
                true, SSHMessage::GlobalRequestMessage::TcpipForward{listen->host, port(listen->port)}};
        else {
            auto& cancel = std::get<GlobalRequest::TCPForwardingRequest::Cancel>(request.value);
            message = SSHMessage::GlobalRequestMessage{
                true, SSHMessage::GlobalRequestMessage::CancelTcpipForward{cancel.host, port(cancel.port)}};
        }
    } catch (...) {
        if (promise)
            promise->fail(std::current_exception());
        return;
    }
    // The request asks for a reply even without a promise. The response then stays empty, but it
    // still takes a place in the reply queue so that later replies match their own requests.
    std::optional<PendingGlobalRequestResponse> response;
    if (promise)
        response = PendingGlobalRequestResponse{*promise};
    pendingGlobalRequests_.push_back(PendingGlobalRequest{std::move(*message), std::move(response)});
    sendGlobalRequestsIfPossible();
}

std::shared_ptr<runtime::Channel> RendoSSHHandler::parentChannel() const
{
    if (!context_)
        return nullptr;
    return context_->channel().shared_from_this();
}

std::optional<std::string> RendoSSHHandler::username() const
{
    return stateMachine_.attributes()->username;
}

void RendoSSHHandler::writeFromChildChannel(const SSHMessage& message, runtime::OptionalPromise promise)
{
    if (!context_) {
        if (promise)
            promise->fail(closedChannel());
        return;
    }
    // The promise is passed on as a copy, so it is still at hand to be failed if writeMessage
    // throws. A child's write error therefore reaches that child's promise and does not end the
    // connection here.
    try {
        writeMessage(SSHMultiMessage(message), promise);
    } catch (...) {
        if (promise)
            promise->fail(std::current_exception());
    }
}

void RendoSSHHandler::flushFromChildChannel()
{
    // During a read the flush is left to channelReadComplete, so that many small writes by child
    // channels share one flush.
    if (!context_ || expectingChannelReadComplete_)
        return;
    if (pendingWrite_)
        flushNow();
}

// ---- pipeline notifications ----

void RendoSSHHandler::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    // The context is kept as a shared pointer because methods called outside pipeline events need
    // it too. The loop pointer, unlike the context, is not cleared on removal, and createChannel
    // relies on that.
    context_ = ctx.pipeline().context(shared_from_this());
    loop_ = &ctx.eventLoop();
    // A handler added to a channel that is already active would otherwise wait for a channelActive
    // that has already passed.
    if (ctx.channel().isActive())
        startConnection();
}

void RendoSSHHandler::handlerRemoved(runtime::ChannelHandlerContext&)
{
    auto self = shared_from_this();
    // Cleared before the channels are ended, so anything they try to write on the way out fails at
    // once in writeFromChildChannel instead of reaching the old pipeline.
    context_.reset();
    if (multiplexer_) {
        // Nothing can reach the channels any more: end them, which also breaks their cycle with
        // the multiplexer.
        multiplexer_->parentChannelInactive();
        multiplexer_->parentHandlerRemoved();
        multiplexer_.reset();
    }
    failQueues(endOfFile());
}

void RendoSSHHandler::channelActive(runtime::ChannelHandlerContext&)
{
    startConnection();
}

void RendoSSHHandler::startConnection()
{
    // When start() has nothing to send, the method ends here and channelActive is not passed on
    // from this call.
    auto first = stateMachine_.start();
    if (!first || !context_)
        return;
    try {
        writeMessage(*first, std::nullopt);
    } catch (...) {
        context_->fireErrorCaught(std::current_exception());
        return;
    }
    flushNow();
    // Passed on only after the first message has been written and flushed, so whatever later
    // handlers do in response comes behind it.
    context_->fireChannelActive();
}

void RendoSSHHandler::channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage data)
{
    if (connectionFailed_ || !context_)
        return;
    // Results handled below can run outside code that removes this handler from its pipeline; the
    // extra reference keeps it valid until the method returns.
    auto self = shared_from_this();
    // Set before any processing, so that flushes asked for by child channels during this read are
    // put off. channelReadComplete clears it.
    expectingChannelReadComplete_ = true;
    try {
        if (auto* bytes = std::any_cast<runtime::Bytes>(&data))
            stateMachine_.bufferInboundData(std::span<const std::uint8_t>(*bytes));
        else if (auto* buffer = std::any_cast<ByteBuffer>(&data))
            stateMachine_.bufferInboundData(*buffer);
        else
            throw ChannelError(ChannelError::Kind::unsupportedMessage);
        // One read may carry several packets or only part of one. The loop runs until the state
        // machine has no further result, and an incomplete packet waits in its buffer for the next
        // read.
        while (auto result = stateMachine_.processInboundMessage(*loop_)) {
            processInboundMessageResult(std::move(*result));
            // Handling a result may have failed the connection or removed the handler, so both are
            // checked again before the next packet is touched.
            if (connectionFailed_ || !context_)
                return;
        }
    } catch (...) {
        failConnection(std::current_exception());
    }
}

void RendoSSHHandler::channelReadComplete(runtime::ChannelHandlerContext&)
{
    auto self = shared_from_this();
    // The multiplexer is told while the expecting flag is still set: whatever the channels write
    // in response is collected and goes out with the single flush below.
    if (multiplexer_)
        multiplexer_->parentChannelReadComplete();
    expectingChannelReadComplete_ = false;
    if (pendingWrite_ && context_)
        flushNow();
    // The messages just read may have moved the state on, for example by completing
    // authentication, so this is where waiting creations and requests get their next chance.
    createPendingChannelsIfPossible();
    sendGlobalRequestsIfPossible();
}

void RendoSSHHandler::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    auto self = shared_from_this();
    // Child channels are ended before the queues are failed and before the event moves on, so
    // later handlers see a connection whose work is already settled.
    if (multiplexer_)
        multiplexer_->parentChannelInactive();
    // A connection that is gone must not look alive: nothing queued will ever be carried.
    failQueues(tcpShutdown());
    ctx.fireChannelInactive();
}

void RendoSSHHandler::channelWritabilityChanged(runtime::ChannelHandlerContext& ctx)
{
    if (multiplexer_)
        multiplexer_->parentWritabilityChanged(ctx.channel().isWritable());
    ctx.fireChannelWritabilityChanged();
}

// ---- writing ----

void RendoSSHHandler::writeMessage(const SSHMultiMessage& batch, runtime::OptionalPromise promise)
{
    if (!context_)
        throw ChannelError(ChannelError::Kind::ioOnClosedChannel);
    bool connectionLayer = batch.size() == 1 && isConnectionLayerNumber(batch[0]);
    // Connection-layer messages must keep their order. If draining cannot empty the queue, the new
    // message joins its end; sent directly, channel data could overtake earlier data of the same
    // channel. Messages of other layers, such as those of the key exchange, skip this check, as
    // they are what lets the queue move again.
    if (connectionLayer && !heldMessages_.empty()) {
        drainHeldMessages();
        if (!heldMessages_.empty()) {
            heldMessages_.push_back(HeldMessage{batch[0], std::move(promise)});
            return;
        }
    }
    outboundFrameBuffer_.clear();
    try {
        // All messages of a batch are framed into one buffer and leave as one write, so a single
        // promise covers them.
        for (const auto& message : batch) {
            if (stateMachine_.processOutboundMessage(message, outboundFrameBuffer_, *loop_) ==
                CSM::OutboundResult::notNow) {
                // The promise travels with the held message and is settled when that message is
                // finally written, fails, or is dropped by failQueues.
                heldMessages_.push_back(HeldMessage{message, std::move(promise)});
                return;
            }
        }
    } catch (...) {
        outboundFrameBuffer_.clear();
        throw;
    }
    writeFrame(std::move(promise));
    // The message just sent may have been the one that reopens the connection layer, so held
    // messages follow at once instead of waiting for another write.
    if (!heldMessages_.empty())
        drainHeldMessages();
}

void RendoSSHHandler::writeFrame(runtime::OptionalPromise promise)
{
    constexpr std::size_t poolSize = 16;
    auto view = outboundFrameBuffer_.readableBytesView();
    std::shared_ptr<runtime::Bytes> frame;
    for (auto& pooled : framePool_)
        if (pooled.use_count() == 1) {
            frame = pooled;
            break;
        }
    if (!frame) {
        frame = std::make_shared<runtime::Bytes>();
        // The pool stops growing at 16. With all 16 in use, the next frame gets a buffer of its
        // own that is released after its write.
        if (framePool_.size() < poolSize)
            framePool_.push_back(frame);
    }
    // Copied out because the frame buffer is reused for the next message, while this write may
    // still be waiting to reach the socket.
    frame->assign(view.begin(), view.end());
    outboundFrameBuffer_.clear();
    pendingWrite_ = true;
    context_->write(runtime::SharedBytes(std::move(frame)), std::move(promise));
}

void RendoSSHHandler::drainHeldMessages()
{
    while (!heldMessages_.empty() && context_ && stateMachine_.canSendConnectionMessages()) {
        auto held = std::move(heldMessages_.front());
        heldMessages_.pop_front();
        outboundFrameBuffer_.clear();
        try {
            if (stateMachine_.processOutboundMessage(held.message, outboundFrameBuffer_, *loop_) ==
                CSM::OutboundResult::notNow) {
                // Put back at the front, not the end, so that the order among held messages
                // survives a failed attempt.
                heldMessages_.push_front(std::move(held));
                return;
            }
        } catch (...) {
            outboundFrameBuffer_.clear();
            // A message that cannot be encoded fails only its own promise; the ones behind it are
            // still tried.
            if (held.promise)
                held.promise->fail(std::current_exception());
            continue;
        }
        writeFrame(std::move(held.promise));
    }
}

void RendoSSHHandler::flushNow()
{
    if (!context_)
        return;
    // Cleared before flushing, so that a write made while flush() runs sets the mark again and is
    // not forgotten.
    pendingWrite_ = false;
    context_->flush();
}

// ---- inbound results ----

void RendoSSHHandler::processInboundMessageResult(CSM::StateMachineInboundProcessResult result)
{
    using R = CSM::StateMachineInboundProcessResult;
    // Exceptions from these branches pass through to channelRead, which ends the connection
    // through failConnection. Messages written here are not flushed here; channelReadComplete does
    // that.
    std::visit(
        [this](auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, R::EmitMessage>) {
                writeMessage(v.messages, std::nullopt);
            } else if constexpr (std::is_same_v<V, R::PossibleFutureMessage>) {
                // The future may complete long after this call. A weak reference lets the handler
                // go in the meantime, and the reply is then dropped.
                std::weak_ptr<RendoSSHHandler> weak = weak_from_this();
                v.future.whenComplete([weak](const runtime::Result<std::optional<SSHMultiMessage>>& reply) {
                    if (auto self = weak.lock())
                        self->handleDelayedReply(reply);
                });
            } else if constexpr (std::is_same_v<V, R::ForwardToMultiplexer>) {
                if (multiplexer_)
                    multiplexer_->receiveMessage(v.message);
            } else if constexpr (std::is_same_v<V, R::GlobalRequestResponse>) {
                handleGlobalRequestResponse(std::move(v.success));
            } else if constexpr (std::is_same_v<V, R::GlobalRequest>) {
                handleGlobalRequest(v.message);
            } else if constexpr (std::is_same_v<V, R::Event>) {
                context_->fireUserInboundEventTriggered(std::move(v.value));
            } else if constexpr (std::is_same_v<V, R::Disconnect>) {
                context_->close(runtime::CloseMode::all);
            }
        },
        result.value);
}

void RendoSSHHandler::handleDelayedReply(const runtime::Result<std::optional<SSHMultiMessage>>& reply)
{
    if (!context_ || connectionFailed_)
        return;
    auto self = shared_from_this();
    auto state = stateMachine_.state();
    if (state == State::receivedDisconnect || state == State::sentDisconnect)
        return;
    if (!reply.ok()) {
        failConnection(reply.error());
        return;
    }
    // The future can succeed with no message, which means there is nothing to send.
    if (!reply.value())
        return;
    try {
        writeMessage(*reply.value(), std::nullopt);
    } catch (...) {
        failConnection(std::current_exception());
        return;
    }
    // A delayed reply may arrive when no read is in progress, so no channelReadComplete can be
    // relied on to flush it.
    flushNow();
}

void RendoSSHHandler::failConnection(std::exception_ptr error)
{
    if (connectionFailed_ || !context_)
        return;
    // Set before anything else, because the steps below can lead back into this handler; a second
    // failure then returns at the top, and channelRead stops its loop.
    connectionFailed_ = true;
    auto self = shared_from_this();
    // A local reference, since flushing or reporting the error may remove the handler and clear
    // context_ before close is called.
    auto context = context_;
    // Read before the DISCONNECT is processed, because the reason code depends on where the
    // failure happened and sending may change the state.
    auto state = stateMachine_.state();
    // In idle and sentVersion the version exchange is not finished, and after a DISCONNECT in
    // either direction no second one is due. The error is still reported and the channel closed in
    // those cases.
    bool canSendDisconnect = state != State::idle && state != State::sentVersion &&
                             state != State::receivedDisconnect && state != State::sentDisconnect;
    if (canSendDisconnect) {
        // Failing to send the DISCONNECT is ignored on purpose: the original error is the one to
        // report, and the close must happen regardless.
        try {
            outboundFrameBuffer_.clear();
            stateMachine_.processOutboundMessage(SSHMessage(disconnectFor(error, state)),
                                                 outboundFrameBuffer_, *loop_);
            writeFrame(std::nullopt);
        } catch (...) {
            outboundFrameBuffer_.clear();
        }
        flushNow();
    }
    context->fireErrorCaught(reported(error));
    context->close(runtime::CloseMode::all);
}

// ---- channel creations ----

void RendoSSHHandler::createPendingChannelsIfPossible()
{
    if (pendingChannelInitializations_.empty())
        return;
    // The queue is emptied before any promise fails, so a callback that asks for another channel
    // does not change the list being walked.
    auto failAll = [this](const std::exception_ptr& error) {
        auto pending = std::move(pendingChannelInitializations_);
        pendingChannelInitializations_.clear();
        for (auto& entry : pending)
            if (entry.promise)
                entry.promise->fail(error);
    };
    if (multiplexer_ && !multiplexer_->canCreateNewChannels()) {
        failAll(tcpShutdown());
        return;
    }
    switch (stateMachine_.state()) {
    // Authentication is not complete in these states, so entries stay queued without an error.
    case State::idle:
    case State::sentVersion:
    case State::keyExchange:
    case State::sentNewKeys:
    case State::receivedNewKeys:
    case State::userAuthentication:
        return;
    case State::receivedDisconnect:
    case State::sentDisconnect:
        failAll(
            std::make_exception_ptr(RendoSSHError(RendoSSHError::ErrorType::creatingChannelAfterClosure)));
        return;
    default:
        // Rekeying states arrive here along with active. Channels may be created then, and
        // writeMessage holds their messages if the state machine cannot send them yet.
        break;
    }
    if (!multiplexer_) {
        failAll(
            std::make_exception_ptr(RendoSSHError(RendoSSHError::ErrorType::creatingChannelAfterClosure)));
        return;
    }
    auto self = shared_from_this();
    while (!pendingChannelInitializations_.empty() && multiplexer_) {
        // Taken off the queue before opening, so that an initializer which creates another channel
        // cannot start this entry twice. The loop also rechecks multiplexer_, which removal of the
        // handler resets.
        auto entry = std::move(pendingChannelInitializations_.front());
        pendingChannelInitializations_.pop_front();
        try {
            auto child = multiplexer_->openNewChannel(std::move(entry.initializer));
            child->configure(std::move(entry.promise), std::move(entry.type));
        } catch (...) {
            if (entry.promise)
                entry.promise->fail(std::current_exception());
        }
    }
}

// ---- global requests ----

void RendoSSHHandler::sendGlobalRequestsIfPossible()
{
    if (pendingGlobalRequests_.empty())
        return;
    if (!context_ || (multiplexer_ && !multiplexer_->canCreateNewChannels())) {
        auto error = context_ ? tcpShutdown() : closedChannel();
        auto pending = std::move(pendingGlobalRequests_);
        pendingGlobalRequests_.clear();
        for (auto& entry : pending)
            if (entry.response)
                entry.response->fail(error);
        return;
    }
    // Stricter than channel creation: during a rekey, requests stay queued until the state is
    // active again.
    if (stateMachine_.state() != State::active)
        return;
    auto self = shared_from_this();
    bool sent = false;
    while (!pendingGlobalRequests_.empty() && context_) {
        auto entry = std::move(pendingGlobalRequests_.front());
        pendingGlobalRequests_.pop_front();
        sendGlobalRequest(std::move(entry));
        sent = true;
    }
    if (sent)
        flushNow();
}

void RendoSSHHandler::sendGlobalRequest(PendingGlobalRequest request)
{
    // This promise reports only the fate of the write. The caller's response normally waits for
    // the peer's answer.
    auto written = context_->makePromise();
    bool wantReply = request.message.wantReply;
    // Replies are matched in the order of writing: the entry is queued as the request goes out.
    if (wantReply)
        pendingGlobalRequestResponses_.push_back(request.response);
    try {
        writeMessage(SSHMultiMessage(SSHMessage(request.message)), written);
    } catch (...) {
        written.fail(std::current_exception());
    }
    auto response = request.response;
    std::weak_ptr<RendoSSHHandler> weak = weak_from_this();
    // A failed write fails the response, as no answer can come. After a successful write the
    // response is left for handleGlobalRequestResponse, unless the handler has left its pipeline
    // and could no longer receive one.
    written.future().whenComplete([weak, response](const runtime::Result<void>& r) {
        if (!response)
            return;
        if (!r.ok())
            response->fail(r.error());
        else if (auto self = weak.lock(); !self || !self->context_)
            response->fail(endOfFile());
    });
}

void RendoSSHHandler::handleGlobalRequestResponse(std::optional<SSHMessage::RequestSuccessMessage> success)
{
    // A reply that no request is waiting for is a protocol violation; thrown during a read, it
    // ends the connection.
    if (pendingGlobalRequestResponses_.empty())
        throw RendoSSHError(RendoSSHError::ErrorType::unexpectedGlobalRequestResponse);
    auto entry = std::move(pendingGlobalRequestResponses_.front());
    pendingGlobalRequestResponses_.pop_front();
    // An empty entry belongs to a request sent without a promise. If A had none and B had one, the
    // first reply uses up A's entry here and the second reaches B.
    if (!entry)
        return;
    if (success)
        entry->tcpForwarding.succeed(GlobalRequest::TCPForwardingResponse::fromSuccessMessage(*success));
    else
        entry->fail(std::make_exception_ptr(RendoSSHError(RendoSSHError::ErrorType::globalRequestRefused)));
}

void RendoSSHHandler::handleGlobalRequest(const SSHMessage::GlobalRequestMessage& request)
{
    if (!context_)
        return;
    std::optional<GlobalRequest::TCPForwardingRequest> forwarding;
    const auto* listen = std::get_if<SSHMessage::GlobalRequestMessage::TcpipForward>(&request.type);
    const auto* cancel = std::get_if<SSHMessage::GlobalRequestMessage::CancelTcpipForward>(&request.type);
    // A port above 65535 names no port: refused here, before a delegate could take it as another.
    if ((listen && listen->portToBind > 65535) || (cancel && cancel->portToBind > 65535)) {
        if (request.wantReply)
            writeMessage(SSHMultiMessage(SSHMessage(SSHMessage::RequestFailureMessage{})), std::nullopt);
        return;
    }
    // The cast to int cannot lose anything, because ports above 65535 were turned away above.
    if (listen) {
        forwarding = GlobalRequest::TCPForwardingRequest{GlobalRequest::TCPForwardingRequest::Listen{
            listen->addressToBind, static_cast<int>(listen->portToBind)}};
    } else if (cancel) {
        forwarding = GlobalRequest::TCPForwardingRequest{GlobalRequest::TCPForwardingRequest::Cancel{
            cancel->addressToBind, static_cast<int>(cancel->portToBind)}};
    } else {
        if (request.wantReply)
            writeMessage(SSHMultiMessage(SSHMessage(SSHMessage::RequestFailureMessage{})), std::nullopt);
        return;
    }
    auto promise = context_->eventLoop().makePromise<GlobalRequest::TCPForwardingResponse>();
    std::weak_ptr<RendoSSHHandler> weak = weak_from_this();
    bool wantReply = request.wantReply;
    // Attached before the delegate is called, so the delegate may complete the promise at once or
    // at a later time. The delegate is asked even when the peer wants no reply; the outcome is
    // then simply not sent.
    promise.future().whenComplete(
        [weak, wantReply](const runtime::Result<GlobalRequest::TCPForwardingResponse>& r) {
            auto self = weak.lock();
            if (!self || !wantReply || !self->context_)
                return;
            try {
                if (r.ok())
                    self->writeMessage(SSHMultiMessage(SSHMessage(r.value().successMessage())), std::nullopt);
                else
                    self->writeMessage(SSHMultiMessage(SSHMessage(SSHMessage::RequestFailureMessage{})),
                                       std::nullopt);
            } catch (...) {
                if (self->context_)
                    self->context_->fireErrorCaught(std::current_exception());
                return;
            }
            // The delegate may answer outside a read, so the reply is flushed here.
            self->flushNow();
        });
    globalRequestDelegate()->tcpForwardingRequest(*forwarding, *this, promise);
}

void RendoSSHHandler::failQueues(const std::exception_ptr& error)
{
    // Each queue is moved out and cleared before its promises fail, so callbacks that queue new
    // work do not disturb the iteration. The explicit clear matters because a moved-from deque is
    // not guaranteed to be empty.
    auto requests = std::move(pendingGlobalRequests_);
    pendingGlobalRequests_.clear();
    for (auto& entry : requests)
        if (entry.response)
            entry.response->fail(error);
    auto responses = std::move(pendingGlobalRequestResponses_);
    pendingGlobalRequestResponses_.clear();
    for (auto& entry : responses)
        if (entry)
            entry->fail(error);
    auto creations = std::move(pendingChannelInitializations_);
    pendingChannelInitializations_.clear();
    for (auto& entry : creations)
        if (entry.promise)
            entry.promise->fail(error);
    auto held = std::move(heldMessages_);
    heldMessages_.clear();
    for (auto& entry : held)
        if (entry.promise)
            entry.promise->fail(error);
}

} // namespace rendossh
