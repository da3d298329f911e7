#pragma once

#include "RendoSSH/ChildChannels/ChildChannelInitializer.h"
#include "RendoSSH/ChildChannels/ChildChannelStateMachine.h"
#include "RendoSSH/ChildChannels/ChildChannelWindowManager.h"
#include "RendoSSH/ChildChannels/ChildChannelWritabilityManager.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelType.h"
#include "Runtime/Channel.h"

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

namespace rendossh {

class SSHChannelMultiplexer;

// One SSH channel as a channel of the runtime, with its own pipeline, on the connection's loop.
// Its pipeline reads and writes SSHChannelData; channel requests travel as user events
// (SSHChannelRequestEvent, ChannelSuccessEvent, ChannelFailureEvent). It checks every message
// against its state machine, keeps both flow-control windows and hands its messages to the
// connection through the multiplexer.
//
// Options: the runtime's autoRead, allowRemoteHalfClosure and maximumUnsentBytes (default 0: no
// bound; past it auto-read waits until the peer's window has taken enough of what was written),
// and SSHChildChannelOptions. With WindowFollowsConsumptionOption the inbound window reopens only
// as the user reports delivered data consumed (ChannelDataConsumedEvent), instead of as the data
// is delivered.
class SSHChildChannel final : public runtime::Channel {
public:
    using ChannelPromise = runtime::Promise<std::shared_ptr<runtime::Channel>>;

    struct EndOfFile {
        friend bool operator==(const EndOfFile&, const EndOfFile&) = default;
    };
    using PendingContent = std::variant<SSHChannelData, EndOfFile>;
    enum class ActivationState { neverActivated, activated, deactivated };

    // Made by the multiplexer only.
    static std::shared_ptr<SSHChildChannel> create(std::shared_ptr<runtime::Channel> parent,
                                                   std::shared_ptr<SSHChannelMultiplexer> multiplexer,
                                                   ChildChannelInitializer initializer,
                                                   std::uint32_t localChannelID,
                                                   std::uint32_t targetWindowSize, bool parentIsWritable);
    ~SSHChildChannel() override;

    // runtime::Channel
    std::shared_ptr<runtime::Channel> parent() const override { return parent_; }
    bool isActive() const override { return isActive_.load(); }
    bool isWritable() const override { return isWritable_.load(); }
    void setOptionSync(runtime::ChannelOption option, std::any value) override;
    std::any getOptionSync(runtime::ChannelOption option) override;
    std::optional<asio::ip::tcp::endpoint> localAddress() const override;
    std::optional<asio::ip::tcp::endpoint> remoteAddress() const override;
    void write0(runtime::AnyMessage data, runtime::OptionalPromise promise) override;
    void flush0() override;
    void read0() override;
    void close0(runtime::CloseMode mode, runtime::OptionalPromise promise) override;
    void triggerUserOutboundEvent0(runtime::AnyMessage event, runtime::OptionalPromise promise) override;

    // Used by the multiplexer and the connection handler, on the loop.
    void configure(std::optional<ChannelPromise> userPromise, std::optional<SSHChannelType> channelType);
    void receiveInboundMessage(const SSHMessage& message);
    void tryToRead();
    void writePendingToMultiplexer();
    void errorEncountered(std::exception_ptr error);
    // The connection is gone: the state becomes closed, the channel ends with tcpShutdown.
    void tcpShutdown();
    void parentWritabilityChanged(bool parentIsWritable);

    const ChildChannelStateMachine& stateMachine() const { return state_; }
    std::uint32_t localChannelID() const { return state_.localChannelID(); }
    std::uint32_t peerMaxMessageSize() const { return peerMaxMessageSize_; }
    ActivationState activationState() const { return activationState_; }
    const ChildChannelWritabilityManager& writabilityManager() const { return writabilityManager_; }
    const ChildChannelWindowManager& windowManager() const { return windowManager_; }

private:
    struct PendingWrite {
        PendingContent content;
        runtime::OptionalPromise promise;
    };
    struct OutboundControlOperation {
        struct UserOutboundEvent {
            runtime::AnyMessage event;
        };
        struct Close {
            runtime::CloseMode mode;
        };
        std::variant<UserOutboundEvent, Close> operation;
        runtime::OptionalPromise promise;
    };
    struct MessageForMultiplexer {
        SSHMessage message;
        runtime::OptionalPromise promise;
    };

    SSHChildChannel(std::shared_ptr<runtime::Channel> parent,
                    std::shared_ptr<SSHChannelMultiplexer> multiplexer, ChildChannelInitializer initializer,
                    std::uint32_t localChannelID, std::uint32_t targetWindowSize, bool parentIsWritable);
    std::shared_ptr<SSHChildChannel> self();

    void initializerComplete(std::optional<ChannelPromise> userPromise);
    void initializerFailed(std::exception_ptr error, std::optional<ChannelPromise> userPromise);
    void performActivation();
    void receive(const SSHMessage& message);
    void deliverPendingReads();
    // Gives count delivered bytes back to the inbound window; a window-adjust goes out when due.
    void releaseInboundBytes(std::size_t count);
    void dataConsumed(std::size_t count, runtime::OptionalPromise promise);
    void deliverPendingWrites();
    void processOutboundMessage(const SSHMessage& message, runtime::OptionalPromise promise);
    void runOutboundOperation(OutboundControlOperation operation);
    void actuallyClose(runtime::CloseMode mode, runtime::OptionalPromise promise);
    void actuallyTriggerOutboundEvent(runtime::AnyMessage event, runtime::OptionalPromise promise);
    void closedCleanly();
    void failPendingWrites(const std::exception_ptr& error);
    void apply(ChildChannelWritabilityManager::WritabilityChange change);
    std::uint32_t peerChannelID() const;
    bool holdsReads() const
    {
        return maximumUnsentBytes_ != 0 && writabilityManager_.bufferedByteCount() > maximumUnsentBytes_;
    }

    std::shared_ptr<SSHChannelMultiplexer> multiplexer_;
    ChildChannelStateMachine state_;
    ChildChannelWindowManager windowManager_;
    std::optional<runtime::Promise<void>> pendingClosePromise_;
    std::deque<PendingContent> pendingReads_;
    bool autoRead_ = false;
    bool allowRemoteHalfClosure_ = false;
    std::size_t maximumUnsentBytes_ = 0;
    bool unsatisfiedRead_ = false;
    bool windowFollowsConsumption_ = false;
    // Delivered to the pipeline and not yet reported consumed (with windowFollowsConsumption_).
    std::size_t deliveredUnconsumed_ = 0;
    std::deque<PendingWrite> pendingWritesFromChannel_;
    // How many entries at the front of pendingWritesFromChannel_ have been flushed.
    std::size_t flushedWrites_ = 0;
    std::deque<MessageForMultiplexer> pendingWritesForMultiplexer_;
    // A hand-over to the multiplexer is running (see writePendingToMultiplexer).
    bool handingOver_ = false;
    std::deque<OutboundControlOperation> bufferedOutboundOperations_;
    ChildChannelWritabilityManager writabilityManager_;
    std::uint32_t peerMaxMessageSize_ = 0;
    ActivationState activationState_ = ActivationState::neverActivated;
    std::shared_ptr<runtime::Channel> parent_;
    std::atomic<bool> isWritable_{true};
    std::atomic<bool> isActive_{false};
    ChildChannelInitializer initializer_;
    bool didClose_ = false;
    // A full close was asked for: later writes fail as output-closed instead of queueing behind it.
    bool fullCloseRequested_ = false;
    std::optional<SSHChannelType> type_;
    std::optional<ChannelPromise> userActivatePromise_;
};

} // namespace rendossh
