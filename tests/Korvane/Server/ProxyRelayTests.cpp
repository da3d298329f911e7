// The direct-tcpip relay between an SSH channel and a TCP connection, on recording channels: a side
// that cannot take more stops the other side reading, which resumes once the writes drain.
#include "Korvane/DirectTCPIP/ProxyChannelHandler.h"
#include "RecordingChannel.h"
#include "RendoSSH/ByteBuffer.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

TEST(ProxyRelay, ASideThatTakesNothingStopsTheOtherSideReadingUntilItDrains)
{
    for (const auto from : {ProxyRelay::Side::ssh, ProxyRelay::Side::tcp}) {
        SCOPED_TRACE(from == ProxyRelay::Side::ssh ? "SSH channel to TCP" : "TCP to SSH channel");
        const auto to = from == ProxyRelay::Side::ssh ? ProxyRelay::Side::tcp : ProxyRelay::Side::ssh;
        auto source = RecordingChannel::make();
        auto target = RecordingChannel::make();
        auto relay = std::make_shared<ProxyRelay>(100);
        relay->attach(from, source);
        relay->attach(to, target);
        target->holdWrites(true);
        source->onLoop(
            [&] { source->pipeline().addHandler(std::make_shared<ProxyChannelHandler>(relay, from)); });
        for (char c : {'a', 'b', 'c'})
            source->onLoop([&] {
                source->pipeline().fireChannelRead(rendossh::ByteBuffer::fromString(std::string(60, c)));
            });
        // Past 100 bytes in flight the source stops reading; nothing is dropped. The writes reach
        // the target on its own loop, so they are waited for rather than counted at once.
        ASSERT_TRUE(source->waitFor([&] { return source->autoReads() == std::vector<bool>{false}; }));
        EXPECT_TRUE(target->waitFor([&] { return target->writes().size() == 3u; }));
        int readsBefore = 0;
        {
            std::lock_guard lock(source->mutex());
            readsBefore = source->reads();
        }
        target->holdWrites(false);
        ASSERT_TRUE(source->waitFor([&] { return source->autoReads() == std::vector<bool>{false, true}; }));
        EXPECT_TRUE(source->waitFor([&] { return source->reads() > readsBefore; }));
        source->onLoop([&] { source->pipeline().removeAllHandlers(); });
    }
}

TEST(ProxyRelay, ReadingEndsOnWhenTheLastWriteHasGoneWhateverTheOrderOfStopAndResume)
{
    // The target takes every write at once on its own loop, so a resume decided there can overtake
    // the stop that the source's loop decided just before; reading must still end up on once
    // everything has gone out.
    for (int round = 0; round < 1000; ++round) {
        auto source = RecordingChannel::make();
        auto target = RecordingChannel::make();
        if (&source->eventLoop() == &target->eventLoop())
            target = RecordingChannel::make();
        ASSERT_NE(&source->eventLoop(), &target->eventLoop());
        auto relay = std::make_shared<ProxyRelay>(100);
        relay->attach(ProxyRelay::Side::ssh, source);
        relay->attach(ProxyRelay::Side::tcp, target);
        source->onLoop([&] {
            source->pipeline().addHandler(
                std::make_shared<ProxyChannelHandler>(relay, ProxyRelay::Side::ssh));
        });
        // 99 bytes stay under the limit; 2 more pass it while the 99 may be going out.
        constexpr int pairs = 50;
        for (int i = 0; i < pairs; ++i)
            source->eventLoop().execute([source] {
                source->pipeline().fireChannelRead(rendossh::ByteBuffer::fromString(std::string(99, 'x')));
                source->pipeline().fireChannelRead(rendossh::ByteBuffer::fromString(std::string(2, 'y')));
            });
        ASSERT_TRUE(target->waitFor([&] { return target->writes().size() == 2u * pairs; }));
        // Every stop has been followed by a resume, and the last word is "on".
        EXPECT_TRUE(source->waitFor([&] {
            const auto& values = source->autoReads();
            return values.empty() || values.back();
        })) << "round "
            << round;
        source->onLoop([&] { source->pipeline().removeAllHandlers(); });
        if (HasFailure())
            break;
    }
}

} // namespace
