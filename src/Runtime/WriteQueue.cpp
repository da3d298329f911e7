/*
 * Keeps the queue's byte count in step with its entries and derives writability from it; the
 * caller sends the entries and pops them afterwards.
 */
#include "Runtime/WriteQueue.h"

namespace runtime {

void WriteQueue::push(Write write)
{
    bufferedBytes_ += write.data().size();
    writes_.push_back(std::move(write));
}

void WriteQueue::flush()
{
    for (auto& w : writes_)
        w.flushed = true;
}

OptionalPromise WriteQueue::popFront()
{
    auto promise = std::move(writes_.front().promise);
    bufferedBytes_ -= writes_.front().data().size();
    writes_.pop_front();
    return promise;
}

std::deque<WriteQueue::Write> WriteQueue::takeAll()
{
    auto pending = std::move(writes_);
    writes_.clear();
    bufferedBytes_ = 0;
    return pending;
}

void WriteQueue::failAll(const ChannelError& error)
{
    for (auto& w : takeAll())
        if (w.promise)
            w.promise->fail(error);
}

bool WriteQueue::updateWritability(bool& writable) const
{
    // Between the marks the old state holds: 65537 bytes turn writable off, 32768 leave it off,
    // and 32767 turn it on again.
    bool now = writable;
    if (writable && bufferedBytes_ > highWaterMark)
        now = false;
    else if (!writable && bufferedBytes_ < lowWaterMark)
        now = true;
    if (now == writable)
        return false;
    writable = now;
    return true;
}

} // namespace runtime
