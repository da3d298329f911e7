/*
 * Checks the queue of outgoing writes by itself, without a channel: how the bytes held turn
 * writability off and on, which writes a flush covers, and what becomes of the promises. The
 * caller owns the writable flag, and updateWritability changes it and answers whether it did. An
 * event loop is needed only where promises are made.
 */
#include "Runtime/EventLoopGroup.h"
#include "Runtime/WriteQueue.h"

#include <gtest/gtest.h>

using namespace runtime;

namespace {

// Builds an unflushed write that owns its bytes; the null second field is where a shared buffer
// would go.
WriteQueue::Write bytes(std::size_t count, OptionalPromise promise = std::nullopt)
{
    return WriteQueue::Write{Bytes(count, 0x61), nullptr, std::move(promise), false};
}

} // namespace

// The channel stops being writable above the high mark and only becomes writable again once the
// bytes held have fallen below the low mark, so a writer at the edge does not flicker.
TEST(WriteQueue, WritabilityTurnsAtTheHighMarkAndReturnsBelowTheLowMark)
{
    WriteQueue queue;
    bool writable = true;
    queue.push(bytes(WriteQueue::highWaterMark));
    EXPECT_FALSE(queue.updateWritability(writable)) << "at the mark, not above it";
    EXPECT_TRUE(writable);

    // One byte in a shared buffer brings the total to the high mark plus one, which shows that
    // shared bytes count like owned ones.
    queue.push(WriteQueue::Write{{}, std::make_shared<const Bytes>(1, 0x62), std::nullopt, false});
    EXPECT_TRUE(queue.updateWritability(writable));
    EXPECT_FALSE(writable);
    EXPECT_FALSE(queue.updateWritability(writable)) << "a change is reported once";

    // The total is now high + 1 + (low - 1). Popping the first write takes off the high part and
    // leaves 1 + (low - 1), the low mark itself.
    queue.push(bytes(WriteQueue::lowWaterMark - 1));
    queue.popFront(); // what is left is exactly the low mark
    EXPECT_FALSE(queue.updateWritability(writable)) << "at the low mark it stays unwritable";
    EXPECT_FALSE(writable);
    queue.popFront();
    EXPECT_TRUE(queue.updateWritability(writable));
    EXPECT_TRUE(writable);
}

TEST(WriteQueue, FlushMarksOnlyWhatWasTakenAndWritesLeaveOldestFirst)
{
    EventLoopGroup group(1);
    auto& loop = group.next();
    WriteQueue queue;
    auto first = loop.makePromise<void>();
    queue.push(bytes(1, first));
    queue.flush();
    queue.push(bytes(2));
    ASSERT_EQ(queue.writes().size(), 2u);
    EXPECT_TRUE(queue.writes()[0].flushed);
    EXPECT_FALSE(queue.writes()[1].flushed);

    // popFront hands the promise back uncompleted, so completing it is up to the caller.
    auto done = queue.popFront();
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->succeed()) << "the promise handed back is the first write's";
    EXPECT_TRUE(first.future().isDone());
    EXPECT_EQ(queue.front().data().size(), 2u);
}

TEST(WriteQueue, FailAllFailsEveryPromiseAndEmptiesTheQueue)
{
    EventLoopGroup group(1);
    auto& loop = group.next();
    WriteQueue queue;
    auto a = loop.makePromise<void>();
    auto b = loop.makePromise<void>();
    queue.push(bytes(WriteQueue::highWaterMark + 1, a));
    // A write without a promise stands between the two that have one, so failAll has to get past
    // it to reach the last.
    queue.push(bytes(1));
    queue.push(bytes(1, b));
    bool writable = true;
    ASSERT_TRUE(queue.updateWritability(writable));

    queue.failAll(ChannelError(ChannelError::Kind::ioOnClosedChannel));
    EXPECT_TRUE(queue.empty());
    EXPECT_THROW(a.future().wait(), ChannelError);
    EXPECT_THROW(b.future().wait(), ChannelError);
    EXPECT_TRUE(queue.updateWritability(writable)) << "nothing is held any more";
    EXPECT_TRUE(writable);
}
