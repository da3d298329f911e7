#pragma once
// A handler that records what reaches the end of a pipeline (data, user events, errors,
// activation, writability) and lets the test thread wait for it.

#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "Runtime/ChannelHandler.h"
#include "Runtime/ChannelHandlerContext.h"

#include <any>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rendossh::test {

class ChannelRecorder : public runtime::ChannelHandler {
public:
    void channelActive(runtime::ChannelHandlerContext& ctx) override;
    void channelInactive(runtime::ChannelHandlerContext& ctx) override;
    void channelRead(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data) override;
    void channelWritabilityChanged(runtime::ChannelHandlerContext& ctx) override;
    void userInboundEventTriggered(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage event) override;
    void errorCaught(runtime::ChannelHandlerContext& ctx, std::exception_ptr error) override;

    // Waits (up to the bound) until the predicate holds over the recorder; true when it did.
    bool waitUntil(const std::function<bool(const ChannelRecorder&)>& predicate,
                   std::chrono::milliseconds bound = std::chrono::seconds(20));

    // Copies taken under the lock.
    std::string stdoutText() const;
    std::string stderrText() const;
    std::vector<std::any> events() const;
    std::vector<std::exception_ptr> errors() const;
    std::vector<std::string> log() const;
    int activeCount() const;
    int inactiveCount() const;
    template <class E> std::vector<E> eventsOf() const
    {
        std::vector<E> out;
        for (const auto& e : events())
            if (auto* v = std::any_cast<E>(&e))
                out.push_back(*v);
        return out;
    }

    // Unlocked views for predicates (called under the lock by waitUntil).
    std::string out;
    std::string err;
    std::vector<std::any> eventList;
    std::vector<std::exception_ptr> errorList;
    std::vector<std::string> order; // "active", "read", "inputClosed", "outputClosed", "inactive", …
    int actives = 0;
    int inactives = 0;
    int writabilityChanges = 0;

private:
    void changed(const std::function<void()>& update);
    mutable std::mutex mutex_;
    std::condition_variable cv_;
};

// Text of an exception_ptr ("" for none).
std::string describe(const std::exception_ptr& error);

} // namespace rendossh::test
