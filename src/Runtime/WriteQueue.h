#pragma once
// The writes a channel has taken but not yet sent, oldest first. A flush marks those taken so far
// to go out; the bytes still held decide the channel's writability against a 64 KiB / 32 KiB water
// mark.

#include "Runtime/Bytes.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ChannelHandler.h"

#include <cstddef>
#include <deque>

namespace runtime {

class WriteQueue {
public:
    static constexpr std::size_t highWaterMark = 64 * 1024;
    static constexpr std::size_t lowWaterMark = 32 * 1024;

    struct Write {
        Bytes bytes;
        SharedBytes shared;
        OptionalPromise promise;
        bool flushed = false;
        const Bytes& data() const { return shared ? *shared : bytes; }
    };

    void push(Write write);
    // Marks every write taken so far to go out.
    void flush();

    bool empty() const { return writes_.empty(); }
    // Bytes taken and not yet sent.
    std::size_t bufferedBytes() const { return bufferedBytes_; }
    const Write& front() const { return writes_.front(); }
    const std::deque<Write>& writes() const { return writes_; }

    // Drops the oldest write, which has gone out, and hands back its promise.
    OptionalPromise popFront();
    // Empties the queue and hands back every write.
    std::deque<Write> takeAll();
    // Empties the queue and fails every write's promise with the error.
    void failAll(const ChannelError& error);

    // Applies the water marks to a channel that was `writable`: true when that changed.
    bool updateWritability(bool& writable) const;

private:
    std::deque<Write> writes_;
    std::size_t bufferedBytes_ = 0;
};

} // namespace runtime
