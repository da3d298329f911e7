/*
 * Runs one SSH channel as a runtime::Channel of its own on top of a parent connection. configure
 * comes first: it runs the initializer, then sends the open or the confirmation, and activation
 * follows once a confirmation is received or sent. Peer messages pass state_ before they touch
 * windows, queues or the pipeline. Outbound messages go through processOutboundMessage, which
 * checks them with state_ and queues them, and writePendingToMultiplexer, which hands them over in
 * order. closedCleanly or errorEncountered ends the channel, and didClose_ lets only the first of
 * them act.
 */
#include "RendoSSH/ChildChannels/SSHChildChannel.h"

#include "RendoSSH/ChildChannels/ChannelDataConsumedEvent.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelMultiplexer.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "RendoSSH/ChildChannels/SSHChildChannelOptions.h"
#include "RendoSSH/RendoSSHError.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ChannelEvent.h"

#include <algorithm>
#include <stdexcept>

namespace rendossh {

namespace {

using S = ChildChannelStateMachine::State;
using runtime::ChannelError;

std::exception_ptr channelError(ChannelError::Kind kind)
{
    return std::make_exception_ptr(ChannelError(kind));
}

void fail(runtime::OptionalPromise& promise, const std::exception_ptr& error)
{
    if (promise)
        promise->fail(error);
}

// An end-of-file marker counts as 0, so dropping one does not change the number of buffered bytes.
std::size_t contentLength(const SSHChildChannel::PendingContent& content)
{
    if (auto* d = std::get_if<SSHChannelData>(&content))
        return d->data.readableBytes();
    return 0;
}

} // namespace

// Hands out a shared_ptr from the start because self() relies on shared_from_this, which needs a
// shared owner.
std::shared_ptr<SSHChildChannel> SSHChildChannel::create(std::shared_ptr<runtime::Channel> parent,
                                                         std::shared_ptr<SSHChannelMultiplexer> multiplexer,
                                                         ChildChannelInitializer initializer,
                                                         std::uint32_t localChannelID,
                                                         std::uint32_t targetWindowSize,
                                                         bool parentIsWritable)
{
    return std::shared_ptr<SSHChildChannel>(new SSHChildChannel(std::move(parent), std::move(multiplexer),
                                                                std::move(initializer), localChannelID,
                                                                targetWindowSize, parentIsWritable));
}

// The base class is initialised before the members, so parent still holds the connection when its
// event loop is read and is moved from only afterwards.
SSHChildChannel::SSHChildChannel(std::shared_ptr<runtime::Channel> parent,
                                 std::shared_ptr<SSHChannelMultiplexer> multiplexer,
                                 ChildChannelInitializer initializer, std::uint32_t localChannelID,
                                 std::uint32_t targetWindowSize, bool parentIsWritable)
    : runtime::Channel(parent->eventLoop()), multiplexer_(std::move(multiplexer)), state_(localChannelID),
      windowManager_(targetWindowSize), writabilityManager_(parentIsWritable), parent_(std::move(parent)),
      initializer_(std::move(initializer))
{}

SSHChildChannel::~SSHChildChannel() = default;

std::shared_ptr<SSHChildChannel> SSHChildChannel::self()
{
    return std::static_pointer_cast<SSHChildChannel>(shared_from_this());
}

// Gives 0 while the peer's number is unknown. As 0 is also a valid channel number, the result
// means something only after the peer has opened or confirmed the channel.
std::uint32_t SSHChildChannel::peerChannelID() const
{
    return state_.remoteChannelID().value_or(0);
}

void SSHChildChannel::apply(ChildChannelWritabilityManager::WritabilityChange change)
{
    using C = ChildChannelWritabilityManager::WritabilityChange;
    if (change == C::unchanged)
        return;
    // Set before the event fires, so a handler that reads the flag sees the new value.
    isWritable_ = change == C::becameWritable;
    pipeline_->fireChannelWritabilityChanged();
}

// ---- options and addresses ----

void SSHChildChannel::setOptionSync(runtime::ChannelOption option, std::any value)
{
    // std::any_cast wants the exact type: an int passed as the window target, which is read as
    // std::uint32_t, throws std::bad_any_cast and changes nothing.
    if (option == runtime::ChannelOption::autoRead())
        autoRead_ = std::any_cast<bool>(value);
    else if (option == runtime::ChannelOption::allowRemoteHalfClosure())
        allowRemoteHalfClosure_ = std::any_cast<bool>(value);
    else if (option == SSHChildChannelOptions::Types::WindowFollowsConsumptionOption) {
        windowFollowsConsumption_ = std::any_cast<bool>(value);
        // Turned off: what still waits for its report counts as consumed now.
        if (!windowFollowsConsumption_ && deliveredUnconsumed_ > 0) {
            // The exchange clears the count before the release runs, so nothing triggered by the
            // release can give the same bytes back twice.
            releaseInboundBytes(std::exchange(deliveredUnconsumed_, 0));
            writePendingToMultiplexer();
        }
    } else if (option == SSHChildChannelOptions::Types::InboundWindowTargetOption) {
        const auto target = std::any_cast<std::uint32_t>(value);
        // Checked before anything is stored, so a refused size leaves the old target. A target of
        // 0 would leave the peer no room to send.
        if (target == 0 || target > std::uint32_t{0x7FFFFFFF})
            throw std::invalid_argument("channel window size out of range");
        // The open (ours) or the confirmation (the peer's channel) carries the first window.
        const auto s = state_.state();
        // In those two states initializerComplete has yet to read the target for its message, so a
        // new value simply becomes the first window. From requestedLocally on the peer already
        // counts with an announced window, and the flag tells the manager so.
        windowManager_.setTargetWindowSize(target, !(s == S::idle || s == S::requestedRemotely));
    } else if (option == runtime::ChannelOption::maximumUnsentBytes()) {
        maximumUnsentBytes_ = std::any_cast<std::size_t>(value);
    } else
        throw ChannelError(ChannelError::Kind::operationUnsupported);
}

std::any SSHChildChannel::getOptionSync(runtime::ChannelOption option)
{
    using T = SSHChildChannelOptions::Types;
    if (option == runtime::ChannelOption::autoRead())
        return autoRead_;
    if (option == runtime::ChannelOption::allowRemoteHalfClosure())
        return allowRemoteHalfClosure_;
    if (option == runtime::ChannelOption::maximumUnsentBytes())
        return maximumUnsentBytes_;
    if (option == T::LocalChannelIdentifierOption)
        return state_.localChannelID();
    // The any holds the optional itself, so a reader casts to the optional type and finds it empty
    // until the peer's number is known.
    if (option == T::RemoteChannelIdentifierOption)
        return state_.remoteChannelID();
    if (option == T::SSHChannelTypeOption) {
        // Empty before configure has run, and also when the peer's open carried a type that
        // fromOpenMessageType does not know.
        if (!type_)
            throw ChannelError(ChannelError::Kind::operationUnsupported);
        return *type_;
    }
    if (option == T::PeerMaximumMessageLengthOption)
        return peerMaxMessageSize_;
    if (option == T::WindowFollowsConsumptionOption)
        return windowFollowsConsumption_;
    if (option == T::InboundWindowTargetOption)
        return windowManager_.targetWindowSize();
    if (option == T::UsernameOption) {
        auto* delegate = multiplexer_->delegate();
        // Without a delegate the answer is an empty optional of the same type, so the reader's
        // cast works either way.
        return delegate ? delegate->username() : std::optional<std::string>();
    }
    throw ChannelError(ChannelError::Kind::operationUnsupported);
}

std::optional<asio::ip::tcp::endpoint> SSHChildChannel::localAddress() const
{
    return parent_ ? parent_->localAddress() : std::nullopt;
}

std::optional<asio::ip::tcp::endpoint> SSHChildChannel::remoteAddress() const
{
    return parent_ ? parent_->remoteAddress() : std::nullopt;
}

// ---- configuration and activation ----

void SSHChildChannel::configure(std::optional<ChannelPromise> userPromise,
                                std::optional<SSHChannelType> channelType)
{
    type_ = std::move(channelType);
    // The callbacks below hold this reference, which keeps the channel alive until the parent has
    // answered and the initializer's future has completed.
    auto me = self();
    parent_->getOption(runtime::ChannelOption::autoRead())
        .whenComplete([me, userPromise](const runtime::Result<std::any>& r) {
            if (!r.ok()) {
                me->initializerFailed(r.error(), userPromise);
                return;
            }
            // The pointer form of any_cast yields null for another type instead of throwing;
            // automatic reading is then on.
            const bool* autoRead = std::any_cast<bool>(&r.value());
            me->autoRead_ = autoRead ? *autoRead : true;
            // Moved out and cleared, so the initializer runs at most once and what it captured is
            // freed after this callback. The explicit null is needed because a moved-from callable
            // need not be empty.
            auto initializer = std::move(me->initializer_);
            me->initializer_ = nullptr;
            runtime::Future<void> ready = me->eventLoop().makeSucceededVoidFuture();
            if (initializer) {
                // A throw becomes a failed future, so an initializer that throws and one that
                // returns a failure both end in initializerFailed.
                try {
                    ready = initializer(me, me->type_.value_or(SSHChannelType::session()));
                } catch (...) {
                    ready = me->eventLoop().makeFailedFuture<void>(std::current_exception());
                }
            }
            ready.whenComplete([me, userPromise](const runtime::Result<void>& done) {
                if (done.ok())
                    me->initializerComplete(userPromise);
                else
                    me->initializerFailed(done.error(), userPromise);
            });
        });
}

void SSHChildChannel::initializerComplete(std::optional<ChannelPromise> userPromise)
{
    // The state tells who opens the channel: idle means this side still has to send the open,
    // requestedRemotely means the peer waits for an answer.
    switch (state_.state()) {
    case S::idle: {
        userActivatePromise_ = userPromise;
        if (!type_)
            throw std::logic_error("a channel this side opens needs a type");
        processOutboundMessage(
            SSHMessage(SSHMessage::ChannelOpenMessage{type_->openMessageType(), state_.localChannelID(),
                                                      windowManager_.targetWindowSize(),
                                                      multiplexer_->announcedMaximumPacketSize()}),
            std::nullopt);
        writePendingToMultiplexer();
        return;
    }
    case S::requestedRemotely:
        // Must be stored before the confirmation is processed: that call activates the channel at
        // once, and performActivation fulfils this promise.
        userActivatePromise_ = userPromise;
        processOutboundMessage(
            SSHMessage(SSHMessage::ChannelOpenConfirmationMessage{
                peerChannelID(), state_.localChannelID(), windowManager_.targetWindowSize(),
                multiplexer_->announcedMaximumPacketSize()}),
            std::nullopt);
        writePendingToMultiplexer();
        return;
    default:
        // The channel ended while its pipeline was being set up.
        if (userPromise) {
            auto promise = *userPromise;
            // Even a clean close means the creator gets no usable channel, so success of the close
            // future turns into an eof failure. If the channel has already closed, the callback
            // still runs.
            closeFuture().whenComplete([promise](const runtime::Result<void>& r) {
                promise.fail(r.ok() ? channelError(ChannelError::Kind::eof) : r.error());
            });
        }
        return;
    }
}

void SSHChildChannel::initializerFailed(std::exception_ptr error, std::optional<ChannelPromise> userPromise)
{
    if (state_.state() == S::requestedRemotely) {
        // RFC 4254 5.1: SSH_OPEN_CONNECT_FAILED, unless the initializer refused with a reason of its own.
        std::uint32_t reason = 2;
        std::string description;
        // An exception_ptr can only be examined by rethrowing it. Errors of other kinds fall
        // through to the last handler and keep the default reason with an empty description.
        try {
            std::rethrow_exception(error);
        } catch (const RendoSSHError& refusal) {
            if (refusal.type() == RendoSSHError::ErrorType::channelSetupRejected &&
                refusal.channelOpenFailure()) {
                reason = refusal.channelOpenFailure()->reasonCode;
                description = refusal.channelOpenFailure()->description;
            }
        } catch (...) {
        }
        // Processing this message also ends the channel: processOutboundMessage calls
        // errorEncountered with channelSetupRejected. The pipeline therefore sees that error,
        // while the user's promise below gets the initializer's own.
        processOutboundMessage(
            SSHMessage(SSHMessage::ChannelOpenFailureMessage{peerChannelID(), reason, description, "en-US"}),
            std::nullopt);
        writePendingToMultiplexer();
    } else {
        errorEncountered(error);
    }
    // userActivatePromise_ is set only in initializerComplete, so ending the channel did not reach
    // this promise and it has to be failed here.
    if (userPromise)
        userPromise->fail(error);
}

void SSHChildChannel::performActivation()
{
    // Returning here leaves activationState_ at neverActivated, so a later call can still activate
    // the channel.
    if (!parent_ || !parent_->isActive())
        return;
    if (state_.state() == S::idle || state_.isClosed() || activationState_ != ActivationState::neverActivated)
        return;
    auto me = self();
    // State and flag change before the event, so a handler may write and flush from within it, and
    // a nested call returns at the check above.
    activationState_ = ActivationState::activated;
    isActive_ = true;
    pipeline_->fireChannelActive();
    // parentWritabilityChanged fires nothing before activation, and the change from the first peer
    // window is ignored on arrival. The difference is made up here, after the handlers have seen
    // the channel become active.
    if (!writabilityManager_.isWritable() && isWritable_) {
        isWritable_ = false;
        pipeline_->fireChannelWritabilityChanged();
    }
    // Each operation leaves the queue before it runs. While others still wait, close0 and
    // triggerUserOutboundEvent0 add new ones at the end, which keeps the order. Once the channel
    // has ended, the rest have already been failed.
    while (!bufferedOutboundOperations_.empty() && !didClose_) {
        auto op = std::move(bufferedOutboundOperations_.front());
        bufferedOutboundOperations_.pop_front();
        runOutboundOperation(std::move(op));
    }
    if (autoRead_ && !didClose_ && !holdsReads())
        pipeline_->read();
    // Writes flushed before activation were only marked by flush0; they go out now, after the
    // events buffered before them in the loop above.
    deliverPendingWrites();
    writePendingToMultiplexer();
    if (auto promise = std::exchange(userActivatePromise_, std::nullopt)) {
        // The creator may have given up (its creation timer failed the promise): nobody holds this
        // channel, so close it rather than leave it open on the peer.
        if (!promise->succeed(std::static_pointer_cast<runtime::Channel>(me)) && !didClose_)
            pipeline_->close(runtime::CloseMode::all);
    }
}

// ---- inbound ----

void SSHChildChannel::receiveInboundMessage(const SSHMessage& message)
{
    // Handlers called below may drop the last outside reference to the channel, so one is held for
    // the length of the call.
    auto me = self();
    try {
        receive(message);
    } catch (...) {
        // Whatever is thrown while a message is handled ends this channel alone; it does not
        // travel on to the caller.
        errorEncountered(std::current_exception());
    }
}

void SSHChildChannel::receive(const SSHMessage& message)
{
    if (auto* open = message.as<SSHMessage::ChannelOpenMessage>()) {
        // Here and in the branches below, state_ looks at the message first. If it throws, neither
        // windows nor queues have changed.
        state_.receiveChannelOpen(*open);
        (void)writabilityManager_.outboundWindowIncremented(open->initialWindowSize);
        peerMaxMessageSize_ = open->maximumPacketSize;
        configure(std::nullopt, SSHChannelType::fromOpenMessageType(open->type));
    } else if (auto* confirm = message.as<SSHMessage::ChannelOpenConfirmationMessage>()) {
        // The writability change from the first window is ignored here, because performActivation
        // compares isWritable_ with the manager once the channel is active.
        state_.receiveChannelOpenConfirmation(*confirm);
        (void)writabilityManager_.outboundWindowIncremented(confirm->initialWindowSize);
        peerMaxMessageSize_ = confirm->maximumPacketSize;
        performActivation();
    } else if (auto* failure = message.as<SSHMessage::ChannelOpenFailureMessage>()) {
        state_.receiveChannelOpenFailure(*failure);
        errorEncountered(std::make_exception_ptr(
            RendoSSHError::channelSetupRejected(failure->reasonCode, failure->description)));
    } else if (auto* adjust = message.as<SSHMessage::ChannelWindowAdjustMessage>()) {
        state_.receiveChannelWindowAdjust(*adjust);
        apply(writabilityManager_.outboundWindowIncremented(adjust->bytesToAdd));
        // Noted before delivery, because a read is due only if it is this delivery that ends the
        // holding. Otherwise each adjustment would ask for another read.
        const bool held = holdsReads();
        deliverPendingWrites();
        // The peer took enough of our writes to be listened to again.
        if (held && !holdsReads() && autoRead_ && !didClose_ &&
            activationState_ == ActivationState::activated)
            pipeline_->read();
    } else if (auto* data = message.as<SSHMessage::ChannelDataMessage>()) {
        state_.receiveChannelData(*data);
        // Bytes count against the window on arrival, even if nobody reads them yet. They are given
        // back through releaseInboundBytes on delivery, or on the consumption report when
        // windowFollowsConsumption_ is set.
        windowManager_.acceptInboundBytes(data->data.readableBytes());
        pendingReads_.emplace_back(SSHChannelData{SSHChannelData::DataType::channel, data->data});
    } else if (auto* extended = message.as<SSHMessage::ChannelExtendedDataMessage>()) {
        state_.receiveChannelExtendedData(*extended);
        windowManager_.acceptInboundBytes(extended->data.readableBytes());
        if (extended->dataTypeCode == SSHMessage::ChannelExtendedDataMessage::Code::stdErr) {
            pendingReads_.emplace_back(SSHChannelData{SSHChannelData::DataType::stdErr, extended->data});
        } else {
            // A type nobody here reads: dropped, as OpenSSH drops it. It used the window the peer
            // counts, so the window is given back as if it had been read.
            releaseInboundBytes(extended->data.readableBytes());
        }
    } else if (auto* eof = message.as<SSHMessage::ChannelEOFMessage>()) {
        // With half closure allowed, the marker queues behind data that arrived earlier, so
        // handlers see the end after the last byte. Without it, the peer's end is answered with a
        // close, unless ours has already gone out.
        state_.receiveChannelEOF(*eof);
        if (allowRemoteHalfClosure_)
            pendingReads_.emplace_back(EndOfFile{});
        else if (state_.state() != S::closedLocally)
            processOutboundMessage(SSHMessage(SSHMessage::ChannelCloseMessage{peerChannelID()}),
                                   std::nullopt);
    } else if (auto* close = message.as<SSHMessage::ChannelCloseMessage>()) {
        // If our close went out before, both sides are done and the channel ends here. Otherwise
        // sending ours completes the exchange, and processOutboundMessage calls closedCleanly.
        state_.receiveChannelClose(*close);
        if (state_.isClosed())
            closedCleanly();
        else
            processOutboundMessage(SSHMessage(SSHMessage::ChannelCloseMessage{peerChannelID()}),
                                   std::nullopt);
    } else if (auto* request = message.as<SSHMessage::ChannelRequestMessage>()) {
        // A request that maps to an event goes to the handlers, and nothing is sent here in reply.
        // One that does not is refused, but only if the peer asked for a reply.
        state_.receiveChannelRequest(*request);
        if (auto event = SSHChannelRequestEvent::fromMessage(*request))
            pipeline_->fireUserInboundEventTriggered(std::move(*event));
        else if (request->wantReply)
            processOutboundMessage(SSHMessage(SSHMessage::ChannelFailureMessage{peerChannelID()}),
                                   std::nullopt);
    } else if (auto* success = message.as<SSHMessage::ChannelSuccessMessage>()) {
        state_.receiveChannelSuccess(*success);
        pipeline_->fireUserInboundEventTriggered(ChannelSuccessEvent{});
    } else if (auto* failed = message.as<SSHMessage::ChannelFailureMessage>()) {
        state_.receiveChannelFailure(*failed);
        pipeline_->fireUserInboundEventTriggered(ChannelFailureEvent{});
    }
}

// ---- reads ----

void SSHChildChannel::read0()
{
    // Reads do not add up: one outstanding request is remembered, and it is satisfied by the next
    // delivery whatever its size.
    if (unsatisfiedRead_)
        return;
    unsatisfiedRead_ = true;
    // With nothing queued the data has to come from the connection, so the parent is asked to read
    // and the request stays open for tryToRead.
    if (pendingReads_.empty()) {
        if (parent_)
            parent_->pipeline().read();
    } else {
        tryToRead();
    }
    // Delivery may have queued window adjustments, which are handed over here.
    writePendingToMultiplexer();
}

void SSHChildChannel::tryToRead()
{
    // Delivery needs both a request and something queued; either may come first.
    if (!unsatisfiedRead_ || pendingReads_.empty())
        return;
    // Before the channel is open nothing is delivered. Once it is closed, the ending code delivers
    // what is left by itself.
    switch (state_.state()) {
    case S::idle:
    case S::requestedLocally:
    case S::requestedRemotely:
    case S::closed:
        return;
    default:
        break;
    }
    // Cleared before delivery, so a read requested by a handler in the middle of it counts as a
    // new request.
    unsatisfiedRead_ = false;
    deliverPendingReads();
    if (autoRead_ && !didClose_ && !holdsReads())
        pipeline_->read();
}

void SSHChildChannel::deliverPendingReads()
{
    // One call empties the queue, including items added meanwhile, and then fires a single
    // read-complete, even if the queue was empty. Items are removed before they are fired, so a
    // nested call continues with the next one instead of repeating it.
    auto me = self();
    while (!pendingReads_.empty()) {
        auto item = std::move(pendingReads_.front());
        pendingReads_.pop_front();
        if (auto* data = std::get_if<SSHChannelData>(&item)) {
            if (!didClose_) {
                // Counted before the handler gets the data, so a handler that reports consumption
                // from inside its read finds the bytes already there.
                if (windowFollowsConsumption_)
                    deliveredUnconsumed_ += data->data.readableBytes();
                else
                    releaseInboundBytes(data->data.readableBytes());
            }
            pipeline_->fireChannelRead(std::move(*data));
        } else {
            pipeline_->fireUserInboundEventTriggered(runtime::ChannelEvent::inputClosed());
        }
    }
    pipeline_->fireChannelReadComplete();
}

void SSHChildChannel::releaseInboundBytes(std::size_t count)
{
    // The manager is told in any state, so its count stays right, and it may return no increment.
    // An adjustment is only queued here; handing it over is up to the caller.
    auto increment = windowManager_.releaseDeliveredBytes(count);
    // Only where the peer may still send: after its EOF or our close an adjustment serves nothing
    // and, after our close, is not allowed.
    auto s = state_.state();
    if (increment && (s == S::active || s == S::halfClosedLocal))
        processOutboundMessage(
            SSHMessage(SSHMessage::ChannelWindowAdjustMessage{peerChannelID(), increment->rawValue}),
            std::nullopt);
}

void SSHChildChannel::dataConsumed(std::size_t count, runtime::OptionalPromise promise)
{
    // After the end no window matters any more, and what the end delivered was never counted.
    if (!didClose_) {
        // With 100 bytes delivered, a report of 40 leaves 60; a further report of 70 fails and
        // changes nothing. While windowFollowsConsumption_ is off nothing is counted, so a report
        // above 0 fails.
        if (count > deliveredUnconsumed_) {
            fail(promise, std::make_exception_ptr(std::invalid_argument(
                              "more channel data reported consumed than was delivered")));
            return;
        }
        deliveredUnconsumed_ -= count;
        releaseInboundBytes(count);
        writePendingToMultiplexer();
    }
    if (promise)
        promise->succeed();
}

// ---- writes ----

void SSHChildChannel::write0(runtime::AnyMessage data, runtime::OptionalPromise promise)
{
    auto* d = std::any_cast<SSHChannelData>(&data);
    if (!d || (d->type != SSHChannelData::DataType::channel && d->type != SSHChannelData::DataType::stdErr)) {
        fail(promise, channelError(ChannelError::Kind::unsupportedMessage));
        return;
    }
    // Writes made before the channel opens pass these checks and wait in the queue for activation.
    if (state_.isClosed()) {
        fail(promise, channelError(ChannelError::Kind::ioOnClosedChannel));
        return;
    }
    // Set as soon as a full close is asked for, even one still buffered, because data written now
    // could never go out ahead of that close.
    if (fullCloseRequested_) {
        fail(promise, channelError(ChannelError::Kind::outputClosed));
        return;
    }
    switch (state_.state()) {
    // In these states our end-of-file or close has already been sent, and no data may follow it.
    case S::halfClosedLocal:
    case S::quiescent:
    case S::closedLocally:
        fail(promise, channelError(ChannelError::Kind::outputClosed));
        return;
    case S::closedRemotely:
        if (state_.closingFlag()) {
            fail(promise, channelError(ChannelError::Kind::outputClosed));
            return;
        }
        break;
    default:
        break;
    }
    // Taken before the data is moved into the queue, since it cannot be read from d afterwards.
    auto length = d->data.readableBytes();
    pendingWritesFromChannel_.push_back(PendingWrite{std::move(*d), std::move(promise)});
    // Called after queueing, because the writability event may run handlers, which then find this
    // write in its place.
    apply(writabilityManager_.bufferedBytes(length));
}

void SSHChildChannel::flush0()
{
    // Marks what is queued right now. With 3 writes queued the mark is 3; a fourth written later
    // stays behind until the next flush.
    flushedWrites_ = pendingWritesFromChannel_.size();
    if (isActive_)
        deliverPendingWrites();
    writePendingToMultiplexer();
}

void SSHChildChannel::deliverPendingWrites()
{
    // Sends flushed writes in order, cut to what the peer takes, until the marked ones or the
    // window run out. It is called again on a flush, on activation and when the peer widens the
    // window.
    if (activationState_ != ActivationState::activated)
        return;
    auto me = self();
    while (flushedWrites_ > 0 && !pendingWritesFromChannel_.empty() &&
           writabilityManager_.freeWindowSpace() != 0) {
        auto& front = pendingWritesFromChannel_.front();
        if (std::holds_alternative<EndOfFile>(front.content)) {
            // The marker leaves the queue before the message is processed: sending an end-of-file
            // fails whatever is still queued, and this promise has to travel with the message
            // instead.
            auto promise = std::move(front.promise);
            pendingWritesFromChannel_.pop_front();
            --flushedWrites_;
            processOutboundMessage(SSHMessage(SSHMessage::ChannelEOFMessage{peerChannelID()}),
                                   std::move(promise));
            continue;
        }
        auto& data = std::get<SSHChannelData>(front.content);
        std::size_t length = data.data.readableBytes();
        // With a peer maximum of 32768, a window of 50000 and a write of 70000 bytes, the first
        // piece is 32768 and the second the remaining 17232 of window. The last 20000 bytes stay
        // at the front until the peer adjusts the window.
        std::size_t limit = std::min<std::size_t>(peerMaxMessageSize_, writabilityManager_.freeWindowSpace());
        if (limit == 0 && length > 0) {
            // A peer that announced a maximum packet size of 0 takes no data at all; refuse the
            // write instead of sending empty pieces forever.
            auto promise = std::move(front.promise);
            pendingWritesFromChannel_.pop_front();
            --flushedWrites_;
            apply(writabilityManager_.bufferedBytesDropped(length));
            fail(promise, std::make_exception_ptr(RendoSSHError::protocolViolation(
                              "channel", "Peer accepts no channel data (maximum packet size 0)")));
            continue;
        }
        SSHChannelData piece;
        runtime::OptionalPromise promise;
        if (length > limit) {
            // The rest stays at the front with its promise and its place in flushedWrites_, so the
            // promise goes with the last piece and not with an earlier one. The slice exists
            // because limit is smaller than length.
            piece = SSHChannelData{data.type, *data.data.getSlice(data.data.readerIndex(), limit)};
            data.data.moveReaderIndexForwardBy(limit);
        } else {
            piece = std::move(data);
            promise = std::move(front.promise);
            pendingWritesFromChannel_.pop_front();
            --flushedWrites_;
        }
        apply(writabilityManager_.bytesSent(piece.data.readableBytes()));
        if (piece.type == SSHChannelData::DataType::channel)
            processOutboundMessage(
                SSHMessage(SSHMessage::ChannelDataMessage{peerChannelID(), std::move(piece.data)}),
                std::move(promise));
        else
            processOutboundMessage(SSHMessage(SSHMessage::ChannelExtendedDataMessage{
                                       peerChannelID(), SSHMessage::ChannelExtendedDataMessage::Code::stdErr,
                                       std::move(piece.data)}),
                                   std::move(promise));
    }
}

void SSHChildChannel::processOutboundMessage(const SSHMessage& message, runtime::OptionalPromise promise)
{
    // A message state_ refuses is not queued; its promise fails and the channel ends.
    // errorEncountered comes back here to send its own close, but didClose_ keeps that from
    // looping.
    try {
        state_.send(message);
    } catch (...) {
        auto error = std::current_exception();
        fail(promise, error);
        errorEncountered(error);
        return;
    }
    // Queued before the effects below, so messages those effects produce follow this one.
    // Activation in particular can send data, which must not overtake the confirmation.
    pendingWritesForMultiplexer_.push_back(MessageForMultiplexer{message, std::move(promise)});
    if (message.is<SSHMessage::ChannelOpenConfirmationMessage>()) {
        performActivation();
    } else if (auto* failure = message.as<SSHMessage::ChannelOpenFailureMessage>()) {
        errorEncountered(std::make_exception_ptr(
            RendoSSHError::channelSetupRejected(failure->reasonCode, failure->description)));
    } else if (message.is<SSHMessage::ChannelEOFMessage>()) {
        // Data may not follow an end-of-file, so writes queued behind it can no longer be sent.
        failPendingWrites(channelError(ChannelError::Kind::eof));
        pipeline_->fireUserInboundEventTriggered(runtime::ChannelEvent::outputClosed());
    } else if (message.is<SSHMessage::ChannelCloseMessage>() && state_.isClosed()) {
        // True only if the peer's close came first. Otherwise the channel waits for it, and
        // receive finishes the job.
        closedCleanly();
    }
}

void SSHChildChannel::failPendingWrites(const std::exception_ptr& error)
{
    // Taken out before anything is fired or failed, so a callback that writes again does not
    // change the list being walked.
    auto pending = std::move(pendingWritesFromChannel_);
    pendingWritesFromChannel_.clear();
    flushedWrites_ = 0;
    std::size_t dropped = 0;
    for (auto& w : pending)
        dropped += contentLength(w.content);
    // The total is given back in one step, so handlers see at most one writability change instead
    // of one for each write.
    apply(writabilityManager_.bufferedBytesDropped(dropped));
    for (auto& w : pending)
        fail(w.promise, error);
}

void SSHChildChannel::writePendingToMultiplexer()
{
    // Handing a message over can reach this channel's user (the connection turns unwritable) and
    // queue more, an end-of-file among them: the call already running hands those over after the
    // ones before them, so a nested call leaves them to it.
    if (handingOver_ || pendingWritesForMultiplexer_.empty())
        return;
    auto me = self();
    handingOver_ = true;
    // Resets the flag in a destructor, so it is also cleared when a handover throws; left set, it
    // would block later handovers.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{handingOver_};
    while (!pendingWritesForMultiplexer_.empty()) {
        auto entry = std::move(pendingWritesForMultiplexer_.front());
        pendingWritesForMultiplexer_.pop_front();
        // Looked up again for each message, because a handover can run code that takes the
        // delegate away. The remaining promises then fail instead of staying open.
        if (auto* delegate = multiplexer_->delegate())
            delegate->writeFromChildChannel(entry.message, std::move(entry.promise));
        else
            fail(entry.promise, channelError(ChannelError::Kind::ioOnClosedChannel));
    }
    // One flush covers the whole batch.
    multiplexer_->childChannelFlush();
}

// ---- close and outbound events ----

void SSHChildChannel::close0(runtime::CloseMode mode, runtime::OptionalPromise promise)
{
    auto s = state_.state();
    if (s == S::idle || s == S::requestedLocally || s == S::requestedRemotely ||
        !bufferedOutboundOperations_.empty()) {
        // The close may have to wait, but write0 refuses data from now on.
        if (mode == runtime::CloseMode::all)
            fullCloseRequested_ = true;
        bufferedOutboundOperations_.push_back(
            OutboundControlOperation{OutboundControlOperation::Close{mode}, std::move(promise)});
        return;
    }
    actuallyClose(mode, std::move(promise));
}

void SSHChildChannel::triggerUserOutboundEvent0(runtime::AnyMessage event, runtime::OptionalPromise promise)
{
    // Not a message to the peer: it never waits behind the channel's activation or other events.
    if (const auto* consumed = std::any_cast<ChannelDataConsumedEvent>(&event)) {
        dataConsumed(consumed->byteCount, std::move(promise));
        return;
    }
    // Events and closes share one queue. An event issued while older operations still wait goes
    // behind them, even if the channel has opened meanwhile.
    auto s = state_.state();
    if (s == S::idle || s == S::requestedLocally || s == S::requestedRemotely ||
        !bufferedOutboundOperations_.empty()) {
        bufferedOutboundOperations_.push_back(OutboundControlOperation{
            OutboundControlOperation::UserOutboundEvent{std::move(event)}, std::move(promise)});
        return;
    }
    actuallyTriggerOutboundEvent(std::move(event), std::move(promise));
}

void SSHChildChannel::runOutboundOperation(OutboundControlOperation op)
{
    if (auto* close = std::get_if<OutboundControlOperation::Close>(&op.operation))
        actuallyClose(close->mode, std::move(op.promise));
    else
        actuallyTriggerOutboundEvent(
            std::move(std::get<OutboundControlOperation::UserOutboundEvent>(op.operation).event),
            std::move(op.promise));
}

void SSHChildChannel::actuallyClose(runtime::CloseMode mode, runtime::OptionalPromise promise)
{
    auto me = self();
    if (state_.isClosed()) {
        fail(promise, channelError(ChannelError::Kind::alreadyClosed));
        return;
    }
    switch (mode) {
    case runtime::CloseMode::input:
        fail(promise, channelError(ChannelError::Kind::operationUnsupported));
        return;
    case runtime::CloseMode::output:
        // The marker goes behind the waiting data, and flush0 marks the whole queue. Data written
        // but never flushed therefore still goes out before the end-of-file.
        pendingWritesFromChannel_.push_back(PendingWrite{EndOfFile{}, std::move(promise)});
        flush0();
        return;
    case runtime::CloseMode::all:
        break;
    }
    fullCloseRequested_ = true;
    // Several callers may ask for a full close. Later promises are tied to the first one, so they
    // share its outcome.
    if (promise) {
        if (pendingClosePromise_)
            pendingClosePromise_->future().cascade(*promise);
        else
            pendingClosePromise_ = std::move(promise);
    }
    // Nothing may follow our CHANNEL_CLOSE: what still waits can never be sent.
    failPendingWrites(channelError(ChannelError::Kind::outputClosed));
    switch (state_.state()) {
    case S::idle:
        state_.receiveTCPEOF(); // closed without ever being opened
        closedCleanly();
        return;
    // Our close is already out, and the promise completes when the peer's arrives.
    case S::closedLocally:
        return;
    default:
        // The promise is not attached to the message: it reports the end of the channel, not the
        // sending of our close. If the peer closed first, this call finishes the channel directly.
        processOutboundMessage(SSHMessage(SSHMessage::ChannelCloseMessage{peerChannelID()}), std::nullopt);
        writePendingToMultiplexer();
        return;
    }
}

void SSHChildChannel::actuallyTriggerOutboundEvent(runtime::AnyMessage event,
                                                   runtime::OptionalPromise promise)
{
    // The message carries the peer's channel number, which is why events wait until the channel is
    // open.
    auto message = SSHChannelRequestEvent::toMessage(event, peerChannelID());
    if (!message) {
        fail(promise, channelError(ChannelError::Kind::operationUnsupported));
        return;
    }
    processOutboundMessage(*message, std::move(promise));
    writePendingToMultiplexer();
}

// ---- ending ----

void SSHChildChannel::closedCleanly()
{
    if (didClose_)
        return;
    if (state_.state() != S::idle && !state_.isClosed())
        return;
    auto me = self();
    // Set before anything is fired, so a nested ending returns at once and the delivery below no
    // longer counts or releases window bytes.
    didClose_ = true;
    multiplexer_->childChannelEnded(localChannelID());
    // Data that arrived before the end is delivered even if no read was asked for, since no later
    // read could fetch it.
    deliverPendingReads();
    failPendingWrites(channelError(ChannelError::Kind::eof));
    auto buffered = std::move(bufferedOutboundOperations_);
    bufferedOutboundOperations_.clear();
    for (auto& op : buffered)
        fail(op.promise, channelError(ChannelError::Kind::eof));
    // Taken out before completion, so a callback that reenters the channel cannot complete it
    // twice. The close asked for did happen, so this promise succeeds while waiting writes fail.
    if (auto p = std::exchange(pendingClosePromise_, std::nullopt))
        p->succeed();
    // Still set only if activation never handed the channel to its creator.
    if (auto p = std::exchange(userActivatePromise_, std::nullopt))
        p->fail(channelError(ChannelError::Kind::eof));
    // Handlers hear of inactivity only if they were told of activity before.
    bool wasActive = activationState_ == ActivationState::activated;
    activationState_ = ActivationState::deactivated;
    if (wasActive) {
        isActive_ = false;
        pipeline_->fireChannelInactive();
    }
    // Left to a later turn of the event loop, because this code may be running inside a handler's
    // call and removing the handlers now would pull them from under it. The captured reference
    // keeps the channel alive until then.
    eventLoop().execute([me] {
        me->pipeline().removeAllHandlers();
        me->closePromise_.succeed();
        me->multiplexer_->childChannelClosed(me->localChannelID());
    });
}

void SSHChildChannel::errorEncountered(std::exception_ptr error)
{
    // Ends the channel like closedCleanly, but waiting promises and the close future get the
    // error, the handlers are told of it, and the peer is sent a close where it still expects one.
    if (didClose_)
        return;
    auto me = self();
    didClose_ = true;
    multiplexer_->childChannelEnded(localChannelID());
    deliverPendingReads();
    failPendingWrites(error);
    auto buffered = std::move(bufferedOutboundOperations_);
    bufferedOutboundOperations_.clear();
    for (auto& op : buffered)
        fail(op.promise, error);
    if (auto p = std::exchange(pendingClosePromise_, std::nullopt))
        p->fail(error);
    if (auto p = std::exchange(userActivatePromise_, std::nullopt))
        p->fail(error);
    // Fired before the inactive event, so handlers learn the reason before they see the channel go
    // down.
    pipeline_->fireErrorCaught(error);
    bool wasActive = activationState_ == ActivationState::activated;
    activationState_ = ActivationState::deactivated;
    if (wasActive) {
        isActive_ = false;
        pipeline_->fireChannelInactive();
    }
    // In the listed states the channel is open to the peer and our close has not been sent. In the
    // others only what is already queued goes out, such as an open failure.
    switch (state_.state()) {
    case S::active:
    case S::halfClosedLocal:
    case S::halfClosedRemote:
    case S::quiescent:
    case S::closedRemotely:
        // If this completes the exchange, closedCleanly is called but returns at once because
        // didClose_ is set.
        processOutboundMessage(SSHMessage(SSHMessage::ChannelCloseMessage{peerChannelID()}), std::nullopt);
        writePendingToMultiplexer();
        break;
    default:
        writePendingToMultiplexer();
        break;
    }
    eventLoop().execute([me, error] {
        me->pipeline().removeAllHandlers();
        me->closePromise_.fail(error);
        // The state is read when this task runs, so a close from the peer that arrived in the
        // meantime is taken into account.
        me->multiplexer_->childChannelErrored(me->localChannelID(), !me->state_.isClosed());
    });
}

void SSHChildChannel::tcpShutdown()
{
    // Has to come first, because errorEncountered decides from the state whether to send a close,
    // and the connection can no longer carry one.
    state_.receiveTCPEOF();
    errorEncountered(std::make_exception_ptr(RendoSSHError(RendoSSHError::ErrorType::tcpShutdown)));
}

void SSHChildChannel::parentWritabilityChanged(bool parentIsWritable)
{
    // The manager is updated even before activation; only the event is held back, and
    // performActivation compares the two later.
    auto change = writabilityManager_.parentWritabilityChanged(parentIsWritable);
    if (activationState_ == ActivationState::activated)
        apply(change);
}

} // namespace rendossh
