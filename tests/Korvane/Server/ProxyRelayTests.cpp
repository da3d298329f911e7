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
        // Past 100 bytes in flight the source stops reading; nothing is dropped.
        ASSERT_TRUE(source->waitFor([&] { return source->autoReads() == std::vector<bool>{false}; }));
        {
            std::lock_guard lock(target->mutex());
            EXPECT_EQ(target->writes().size(), 3u);
        }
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

} // namespace
