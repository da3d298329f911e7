#pragma once
// A channel without a wire for handler tests: what reaches its head (writes, outbound events,
// closes, reads and the auto-read option) is recorded, and the test drives its pipeline on the
// channel's loop.

#include "Runtime/Channel.h"
#include "Runtime/ChannelPipeline.h"
#include "Runtime/EventLoopGroup.h"

#include <any>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace korvane::test {

class RecordingChannel final : public runtime::Channel {
public:
    static std::shared_ptr<RecordingChannel> make()
    {
        return std::shared_ptr<RecordingChannel>(
            new RecordingChannel(runtime::EventLoopGroup::shared().next()));
    }

    bool isActive() const override { return active_; }
    bool isWritable() const override { return true; }
    void setOptionSync(runtime::ChannelOption option, std::any value) override
    {
        if (option == runtime::ChannelOption::autoRead())
            record([&] { autoReads_.push_back(std::any_cast<bool>(value)); });
    }
    std::any getOptionSync(runtime::ChannelOption option) override
    {
        if (option == runtime::ChannelOption::autoRead()) {
            std::lock_guard lock(mutex_);
            return autoReads_.empty() || autoReads_.back();
        }
        return true;
    }

    void write0(runtime::AnyMessage data, runtime::OptionalPromise promise) override
    {
        bool hold = false;
        record([&] {
            writes_.push_back(std::move(data));
            hold = holdWrites_;
            if (hold && promise)
                heldWrites_.push_back(std::move(*promise));
        });
        if (!hold && promise)
            promise->succeed();
    }
    // While set, writes are recorded but do not complete, as on a peer that reads nothing.
    void holdWrites(bool hold)
    {
        std::vector<runtime::Promise<void>> held;
        record([&] {
            holdWrites_ = hold;
            if (!hold)
                held.swap(heldWrites_);
        });
        for (auto& promise : held)
            promise.succeed();
    }
    void flush0() override {}
    void read0() override
    {
        record([&] { ++reads_; });
    }
    void close0(runtime::CloseMode mode, runtime::OptionalPromise promise) override
    {
        record([&] {
            closes_.push_back(mode);
            if (mode == runtime::CloseMode::all)
                active_ = false;
        });
        if (promise)
            promise->succeed();
    }
    void triggerUserOutboundEvent0(runtime::AnyMessage event, runtime::OptionalPromise promise) override
    {
        record([&] { events_.push_back(std::move(event)); });
        if (promise)
            promise->succeed();
    }

    // The channel goes away as when its connection ends (on the loop).
    void goInactive()
    {
        record([&] { active_ = false; });
        pipeline().fireChannelInactive();
    }

    // Runs `fn` on the loop and waits for it.
    template <class F> void onLoop(F fn)
    {
        loop_->submit([fn = std::move(fn)]() mutable { fn(); }).wait();
    }
    // Waits until `predicate` holds over the records (it is checked after every record).
    bool waitFor(const std::function<bool()>& predicate,
                 std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, predicate);
    }

    // Under the records' lock (call from waitFor's predicate or after a wait).
    const std::vector<runtime::AnyMessage>& writes() const { return writes_; }
    const std::vector<runtime::AnyMessage>& events() const { return events_; }
    const std::vector<runtime::CloseMode>& closes() const { return closes_; }
    // Every value the auto-read option was set to, in order; and the reads requested.
    const std::vector<bool>& autoReads() const { return autoReads_; }
    int reads() const { return reads_; }
    std::mutex& mutex() { return mutex_; }

private:
    explicit RecordingChannel(runtime::EventLoop& loop) : Channel(loop) {}
    template <class F> void record(F fn)
    {
        {
            std::lock_guard lock(mutex_);
            fn();
        }
        changed_.notify_all();
    }

    bool active_ = true;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<runtime::AnyMessage> writes_;
    std::vector<runtime::AnyMessage> events_;
    std::vector<runtime::CloseMode> closes_;
    std::vector<bool> autoReads_;
    int reads_ = 0;
    bool holdWrites_ = false;
    std::vector<runtime::Promise<void>> heldWrites_;
};

} // namespace korvane::test
