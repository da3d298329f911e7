/*
 * Carries option calls, writes and closes from the calling thread to the channel's loop and
 * returns a future for the outcome. On the loop the work runs at once; elsewhere it is queued with
 * a shared pointer that keeps the channel alive until the task has run. Writes and closes enter
 * the pipeline at its tail, while options bypass the handlers.
 */
#include "Runtime/Channel.h"

#include "Runtime/ChannelError.h"

namespace runtime {

Channel::Channel(EventLoop& loop)
    : loop_(&loop), pipeline_(std::make_unique<ChannelPipeline>(*this)), closePromise_(loop)
{}

Channel::~Channel() = default;

Future<void> Channel::setOption(ChannelOption option, std::any value)
{
    // The channel must already be owned by a shared_ptr; otherwise this throws std::bad_weak_ptr
    // instead of returning a future.
    auto self = shared_from_this();
    if (loop_->inEventLoop()) {
        Promise<void> p(*loop_);
        try {
            setOptionSync(option, std::move(value));
            p.succeed();
        } catch (...) {
            // A throw from setOptionSync reaches the caller through the future, not as an
            // exception.
            p.fail(std::current_exception());
        }
        return p.future();
    }
    return loop_->submit([self, option, value = std::move(value)]() mutable {
        self->setOptionSync(option, std::move(value));
    });
}

Future<std::any> Channel::getOption(ChannelOption option)
{
    auto self = shared_from_this();
    if (loop_->inEventLoop()) {
        Promise<std::any> p(*loop_);
        try {
            p.succeed(getOptionSync(option));
        } catch (...) {
            p.fail(std::current_exception());
        }
        return p.future();
    }
    return loop_->submit([self, option]() { return self->getOptionSync(option); });
}

Future<void> Channel::writeAndFlush(AnyMessage data)
{
    Promise<void> p(*loop_);
    auto self = shared_from_this();
    auto run = [self, p, data = std::move(data)]() mutable {
        self->pipeline().writeAndFlush(std::move(data), p);
    };
    if (loop_->inEventLoop())
        run();
    else
        loop_->execute(std::move(run));
    return p.future();
}

Future<void> Channel::close(CloseMode mode)
{
    Promise<void> p(*loop_);
    auto self = shared_from_this();
    auto run = [self, p, mode]() { self->pipeline().close(mode, p); };
    if (loop_->inEventLoop())
        run();
    else
        loop_->execute(std::move(run));
    return p.future();
}

void Channel::triggerUserOutboundEvent0(AnyMessage, OptionalPromise promise)
{
    // A channel type that does not override this refuses every event; without a promise the
    // refusal goes unreported.
    if (promise)
        promise->fail(ChannelError(ChannelError::Kind::operationUnsupported));
}

} // namespace runtime
