/*
 * Records inbound channel events as they arrive on the event loop and lets a test thread wait for
 * them or copy them out. The callbacks make their changes through changed(), which holds the mutex
 * and then wakes the waiters; waitUntil and the copying accessors use the same mutex. Activation,
 * inactivity and writability changes are passed on along the pipeline, while reads, user events
 * and errors stop here.
 */
#include "ChannelRecorder.h"

#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelEvent.h"

namespace rendossh::test {

// The lock is released before notifying, so a woken thread can take it at once. The update runs
// under a non-recursive mutex and must not call the locking accessors.
void ChannelRecorder::changed(const std::function<void()>& update)
{
    {
        std::lock_guard lock(mutex_);
        update();
    }
    cv_.notify_all();
}

void ChannelRecorder::channelActive(runtime::ChannelHandlerContext& ctx)
{
    changed([&] {
        ++actives;
        order.push_back("active");
    });
    // Fired after the lock is released, so a later handler may query this recorder without
    // deadlock.
    ctx.fireChannelActive();
}

void ChannelRecorder::channelInactive(runtime::ChannelHandlerContext& ctx)
{
    changed([&] {
        ++inactives;
        order.push_back("inactive");
    });
    ctx.fireChannelInactive();
}

void ChannelRecorder::channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage data)
{
    changed([&] {
        // The pointer form of any_cast gives null on a mismatch instead of throwing. A message of
        // another type leaves no record, though waiters are still woken.
        if (auto* d = std::any_cast<SSHChannelData>(&data)) {
            (d->type == SSHChannelData::DataType::stdErr ? err : out) += d->data.readableString();
            order.push_back(d->type == SSHChannelData::DataType::stdErr ? "stderr" : "read");
        } else if (auto* b = std::any_cast<runtime::Bytes>(&data)) {
            out.append(b->begin(), b->end());
            order.push_back("read");
        }
    });
}

void ChannelRecorder::channelWritabilityChanged(runtime::ChannelHandlerContext& ctx)
{
    // Read before taking the lock, so no channel call is made while the mutex is held.
    bool writable = ctx.channel().isWritable();
    changed([&] {
        ++writabilityChanges;
        order.push_back(writable ? "writable" : "unwritable");
    });
    ctx.fireChannelWritabilityChanged();
}

void ChannelRecorder::userInboundEventTriggered(runtime::ChannelHandlerContext&, runtime::AnyMessage event)
{
    changed([&] {
        if (auto* e = std::any_cast<runtime::ChannelEvent>(&event))
            order.push_back(e->kind == runtime::ChannelEvent::Kind::inputClosed ? "inputClosed"
                                                                                : "outputClosed");
        else if (std::any_cast<ChannelSuccessEvent>(&event))
            order.push_back("success");
        else if (std::any_cast<ChannelFailureEvent>(&event))
            order.push_back("failure");
        else
            order.push_back("event");
        // Moved last, because the casts above look into the event to choose its log entry.
        eventList.push_back(std::move(event));
    });
}

void ChannelRecorder::errorCaught(runtime::ChannelHandlerContext&, std::exception_ptr error)
{
    changed([&] {
        errorList.push_back(error);
        order.push_back("error");
    });
}

// The predicate is checked before the first wait, so a state reached earlier counts at once. It
// runs with the mutex held and must read the public fields: calling stdoutText() or events() from
// it would lock the mutex twice.
bool ChannelRecorder::waitUntil(const std::function<bool(const ChannelRecorder&)>& predicate,
                                std::chrono::milliseconds bound)
{
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return predicate(*this); });
}

std::string ChannelRecorder::stdoutText() const
{
    std::lock_guard lock(mutex_);
    return out;
}
std::string ChannelRecorder::stderrText() const
{
    std::lock_guard lock(mutex_);
    return err;
}
std::vector<std::any> ChannelRecorder::events() const
{
    std::lock_guard lock(mutex_);
    return eventList;
}
std::vector<std::exception_ptr> ChannelRecorder::errors() const
{
    // Copies the list, but the pointers still refer to the same exception objects.
    std::lock_guard lock(mutex_);
    return errorList;
}
std::vector<std::string> ChannelRecorder::log() const
{
    std::lock_guard lock(mutex_);
    return order;
}
int ChannelRecorder::activeCount() const
{
    std::lock_guard lock(mutex_);
    return actives;
}
int ChannelRecorder::inactiveCount() const
{
    std::lock_guard lock(mutex_);
    return inactives;
}

std::string describe(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined, so it is handled first.
    if (!error)
        return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // Reached for thrown values that do not derive from std::exception.
        return "unknown error";
    }
}

} // namespace rendossh::test
