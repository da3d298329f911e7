/*
 * Turns what happens on a client connection into one login promise, and closes the channel when
 * that promise fails. The timer, an error, the success event, an inactive channel and the
 * handler's removal or destruction can each settle it, and the code relies on the first outcome
 * being the one that counts. The timer's expiry callback is built before there is a channel, so it
 * shares channel_, which handlerAdded fills in later.
 */
#include "Korvane/Client/ClientHandshakeHandler.h"

#include "Korvane/Client/BoundedClose.h"
#include "Korvane/Client/LoginTimedOut.h"
#include "RendoSSH/ConnectionStateMachine/UserAuthEvents.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelHandlerContext.h"

namespace korvane {

namespace {

// The step a connection's login stood at, from its engine's state.
LoginTimedOut::Step stepOf(const rendossh::SSHConnectionStateMachine& machine)
{
    using State = rendossh::SSHConnectionStateMachine::State;
    // Tested before the state, so a peer that has sent no version counts as identification
    // whatever state the machine is in.
    if (!machine.remoteVersion())
        return LoginTimedOut::Step::identification;
    if (machine.state() == State::userAuthentication || machine.state() == State::active)
        return LoginTimedOut::Step::authentication;
    return LoginTimedOut::Step::keyExchange;
}

// Where the connection stood when its time was up: still being made, or the step its login had
// reached.
LoginTimer::Expiry expiryOf(std::shared_ptr<std::weak_ptr<runtime::Channel>> served)
{
    return [served](std::chrono::nanoseconds timeout) -> std::exception_ptr {
        const auto channel = served->lock();
        // Without an active channel the connection was not made, so this is the plain connect
        // time-out and not a LoginTimedOut.
        if (!channel || !channel->isActive())
            return std::make_exception_ptr(
                runtime::ChannelError(runtime::ChannelError::Kind::connectTimeout, timeout));
        const auto ssh = channel->pipeline().handler<rendossh::RendoSSHHandler>();
        return std::make_exception_ptr(
            LoginTimedOut(timeout, ssh ? stepOf(ssh->stateMachine()) : LoginTimedOut::Step::identification));
    };
}

} // namespace

// Members initialise in the header's order, and timer_ takes both channel_ and promise_, so it
// must stay declared after them.
ClientHandshakeHandler::ClientHandshakeHandler(runtime::EventLoop& eventLoop,
                                               std::chrono::nanoseconds loginTimeout,
                                               std::chrono::nanoseconds closeTimeout)
    : promise_(eventLoop), timer_(LoginTimer::start(eventLoop, loginTimeout, promise_, expiryOf(channel_))),
      closeTimeout_(closeTimeout)
{}

ClientHandshakeHandler::~ClientHandshakeHandler()
{
    promise_.fail(Disconnected{});
}

void ClientHandshakeHandler::handlerAdded(runtime::ChannelHandlerContext& ctx)
{
    // Whatever ends the login unsuccessfully also ends the connection.
    std::weak_ptr<runtime::Channel> weak = ctx.channel().shared_from_this();
    *channel_ = weak;
    // The callback holds the channel weakly, so a pending login does not keep it alive.
    promise_.future().whenFailure([weak, limit = closeTimeout_](std::exception_ptr) {
        if (auto channel = weak.lock())
            closeWithin(channel, limit);
    });
}

void ClientHandshakeHandler::handlerRemoved(runtime::ChannelHandlerContext&)
{
    promise_.fail(Disconnected{});
}

void ClientHandshakeHandler::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    Disconnected ended;
    if (const auto ssh = ctx.channel().pipeline().handler<rendossh::RendoSSHHandler>()) {
        ended.linesBeforeIdentification = ssh->stateMachine().linesBeforeIdentification();
        if (const auto& said = ssh->stateMachine().receivedDisconnect())
            ended.serverReason = Disconnected::ServerReason{said->reason, said->description};
    }
    // Failing here, before the handler is removed, gets the collected details to the caller;
    // handlerRemoved has only an empty Disconnected to give.
    promise_.fail(ended);
    ctx.fireChannelInactive();
}

void ClientHandshakeHandler::userInboundEventTriggered(runtime::ChannelHandlerContext&,
                                                       runtime::AnyMessage event)
{
    if (std::any_cast<rendossh::UserAuthSuccessEvent>(&event))
        promise_.succeed();
}

void ClientHandshakeHandler::errorCaught(runtime::ChannelHandlerContext&, std::exception_ptr error)
{
    promise_.fail(error);
}

} // namespace korvane
