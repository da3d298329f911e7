// The inbound window and its adjustments, the outbound window with the writable flag.

#include "RendoSSH/ChildChannels/ChildChannelWindowManager.h"
#include "RendoSSH/ChildChannels/ChildChannelWritabilityManager.h"
#include "RendoSSH/RendoSSHError.h"

#include <gtest/gtest.h>

using namespace rendossh;
using Change = ChildChannelWritabilityManager::WritabilityChange;

// With a target of 131072 an adjustment is due once at least 65536 bytes are missing from the
// window and the buffer together. Delivering 60000 gives none, and the next 10000 returns all
// 70000 at once.
TEST(FlowControl, InboundWindowAdjustsOnlyAfterHalfTheTargetWasDelivered)
{
    struct Step {
        // Zero means that nothing new arrives and the step only delivers bytes buffered by an
        // earlier step.
        std::size_t received;
        std::size_t delivered;
        // The increment expected from this delivery, or nullopt when the bytes are only counted
        // towards a later one.
        std::optional<std::uint32_t> adjust;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the burst, 98304 received leaves a window of 32768. The second delivery brings the
    // missing amount to exactly 65536, which is enough. The third leaves 32768 missing, so nothing
    // is sent.
    const std::vector<Case> cases{
        {"70000 in one message", {{70000, 70000, 70000}}},
        {"60000 then 10000 more", {{60000, 60000, std::nullopt}, {10000, 10000, 70000}}},
        // Three messages in one burst, delivered one by one.
        {"three of 32768", {{98304, 32768, std::nullopt}, {0, 32768, 65536}, {0, 32768, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildChannelWindowManager w(131072);
        for (const auto& step : c.steps) {
            if (step.received)
                w.acceptInboundBytes(step.received);
            auto inc = w.releaseDeliveredBytes(step.delivered);
            EXPECT_EQ(inc ? std::optional<std::uint32_t>(inc->rawValue) : std::nullopt, step.adjust);
        }
        // What the peer may still send plus what waits for delivery must stay within the target,
        // or the peer could make this side hold more than it agreed to.
        EXPECT_EQ(w.currentWindowSize() + w.bufferedBytes() <= 131072u, true);
    }
    ChildChannelWindowManager w(131072);
    w.acceptInboundBytes(70000);
    w.releaseDeliveredBytes(70000);
    EXPECT_EQ(w.currentWindowSize(), 131072u);
}

TEST(FlowControl, DataBeyondTheInboundWindowIsAViolationThatChangesNothing)
{
    ChildChannelWindowManager w(3000);
    // This leaves 1000 of the 3000, so the next 2000 do not fit and the whole message is refused.
    w.acceptInboundBytes(2000);
    try {
        w.acceptInboundBytes(2000);
        ADD_FAILURE();
    } catch (const RendoSSHError& e) {
        EXPECT_EQ(e.type(), RendoSSHError::ErrorType::flowControlViolation);
        EXPECT_EQ(e.diagnostics(), "Window size 1000, bad increment 2000");
    }
    // The throw must come before either counter moves: 1000 and 2000 still add up to 3000.
    EXPECT_EQ(w.currentWindowSize(), 1000u);
    EXPECT_EQ(w.bufferedBytes(), 2000u);
}

// The channel is writable while the connection is writable and fewer bytes are buffered than the
// window holds. Equality blocks: 100 buffered against a window of 100 is unwritable, and so is 40
// against 40.
TEST(FlowControl, WritabilityFollowsWindowBufferedBytesAndTheConnection)
{
    ChildChannelWritabilityManager m(true);
    EXPECT_FALSE(m.isWritable()); // no window yet
    EXPECT_EQ(m.outboundWindowIncremented(100), Change::becameWritable);
    EXPECT_EQ(m.bufferedBytes(0), Change::unchanged);
    EXPECT_EQ(m.bufferedBytes(99), Change::unchanged);
    EXPECT_EQ(m.bufferedBytes(1), Change::becameUnwritable);
    EXPECT_EQ(m.bytesSent(60), Change::unchanged); // 40 buffered, 40 window
    EXPECT_EQ(m.outboundWindowIncremented(1), Change::becameWritable);
    EXPECT_EQ(m.parentWritabilityChanged(false), Change::becameUnwritable);
    // The window grows from 41 to 1041, but the flag cannot change while the connection itself is
    // blocked. The growth shows when the connection comes back.
    EXPECT_EQ(m.outboundWindowIncremented(1000), Change::unchanged);
    EXPECT_EQ(m.parentWritabilityChanged(true), Change::becameWritable);
    // Dropped bytes were never sent, so they leave the buffer without using any window, which
    // stays at 1041.
    EXPECT_EQ(m.bufferedBytesDropped(40), Change::unchanged);
    EXPECT_EQ(m.bufferedByteCount(), 0u);
    EXPECT_EQ(m.description(),
              "ChildChannelWritabilityManager(parentIsWritable: true, watermarkedController: "
              "OutboundFlowController(freeWindowSpace: 1041, bufferedBytes: 0, isWritable: true))");

    ChildChannelWritabilityManager blocked(false);
    EXPECT_EQ(blocked.outboundWindowIncremented(100), Change::unchanged);
    EXPECT_FALSE(blocked.isWritable());
}

TEST(FlowControl, TheOutboundWindowCannotPassTheLargest32BitNumber)
{
    ChildChannelWritabilityManager m(true);
    // The window starts at zero, so this lands exactly on the limit and is accepted.
    m.outboundWindowIncremented(4294967295u);
    try {
        m.outboundWindowIncremented(1);
        ADD_FAILURE();
    } catch (const RendoSSHError& e) {
        EXPECT_EQ(e.diagnostics(),
                  "Protocol channel violated due to Peer incremented flow control window past UInt32.max");
    }
    // The refused increment leaves the window as it was instead of wrapping it round to zero.
    EXPECT_EQ(m.freeWindowSpace(), 4294967295u);
}
