// The session-channel handlers of the server on a recording channel: the shell bridge (input
// events, window sizes, output order, the close when the shell returns), the exec handler without
// a delegate, and the subsystem handler when a service cannot be set up.
#include "Korvane/Exec/ExecHandler.h"
#include "Korvane/Server/SubsystemHandler.h"
#include "Korvane/Shell/Server/ShellServerInboundHandler.h"
#include "RecordingChannel.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/ChannelEvent.h"
#include "ServerFixture.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;
using rendossh::SSHChannelRequestEvent;

namespace {

std::vector<std::string> writtenTexts(RecordingChannel& channel)
{
    std::lock_guard lock(channel.mutex());
    std::vector<std::string> out;
    for (const auto& w : channel.writes())
        if (auto* b = std::any_cast<rendossh::ByteBuffer>(&w))
            out.push_back(b->readableString());
    return out;
}

TEST(ServerChannelHandlers, ShellBridgesInputWindowSizesAndOutputThenCloses)
{
    auto channel = RecordingChannel::make();
    auto shell = std::make_shared<EchoShellDelegate>();
    channel->onLoop([&] {
        channel->pipeline().addHandler(std::make_shared<ShellServerInboundHandler>(
            TestServer::logger(), shell, channel->eventLoop(), std::string("tester"), testPool()));
    });
    ASSERT_TRUE(channel->waitFor([&] { return channel->writes().size() >= 1; }));
    channel->onLoop([&] {
        auto& p = channel->pipeline();
        p.fireUserInboundEventTriggered(SSHChannelRequestEvent::WindowChangeRequest{132, 50, 999, 777});
        p.fireChannelRead(rendossh::ByteBuffer::fromString("hi\n"));
        p.fireChannelRead(rendossh::ByteBuffer::fromString("two"));
        p.fireUserInboundEventTriggered(SSHChannelRequestEvent::WindowChangeRequest{80, 24, 0, 0});
        p.fireChannelRead(rendossh::ByteBuffer::fromString("exit\n"));
    });
    ASSERT_TRUE(channel->waitFor([&] { return !channel->closes().empty(); }));
    // Every input message became one event, and every write one message, in order.
    EXPECT_EQ(writtenTexts(*channel),
              (std::vector<std::string>{"welcome\n", "echo: hi\n", "echo: two", "echo: exit\n", "bye\n"}));
    {
        std::lock_guard lock(channel->mutex());
        EXPECT_EQ(channel->closes(), std::vector<runtime::CloseMode>{runtime::CloseMode::all});
    }
    EXPECT_TRUE(eventually([&] { return shell->ended.load() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(shell->sizesSeen(), (std::vector<SSHShellContext::WindowSize>{{132, 50}, {80, 24}}));
    EXPECT_EQ(shell->users, std::vector<std::string>{"tester"});
    channel->onLoop([&] { channel->pipeline().removeAllHandlers(); });
}

TEST(ServerChannelHandlers, ExecWithoutADelegateAnswersOnlyWhenAsked)
{
    struct Case {
        const char* name;
        runtime::AnyMessage event;
        bool failureAndClose;
        bool passedOn;
    };
    const std::vector<Case> cases{
        {"exec wanting a reply", SSHChannelRequestEvent::ExecRequest{"ls", true}, true, false},
        {"exec wanting none", SSHChannelRequestEvent::ExecRequest{"ls", false}, false, false},
        {"env, even wanting a reply", SSHChannelRequestEvent::EnvironmentRequest{"A", "b", true}, false,
         false},
        {"end of input without a command", runtime::ChannelEvent::inputClosed(), false, true},
        {"a pty request", SSHChannelRequestEvent::PseudoTerminalRequest{}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = RecordingChannel::make();
        struct Tail final : runtime::ChannelHandler {
            std::atomic<int> seen{0};
            void userInboundEventTriggered(runtime::ChannelHandlerContext&, runtime::AnyMessage) override
            {
                ++seen;
            }
        };
        auto tail = std::make_shared<Tail>();
        channel->onLoop([&] {
            channel->pipeline().addHandler(
                std::make_shared<ExecHandler>(nullptr, std::string("tester"), testPool()));
            channel->pipeline().addHandler(tail);
            channel->pipeline().fireUserInboundEventTriggered(c.event);
        });
        if (c.failureAndClose) {
            ASSERT_TRUE(channel->waitFor([&] { return !channel->closes().empty(); }));
        }
        channel->onLoop([] {});
        {
            std::lock_guard lock(channel->mutex());
            EXPECT_EQ(channel->events().size(), c.failureAndClose ? 1u : 0u);
            if (c.failureAndClose) {
                EXPECT_NE(std::any_cast<rendossh::ChannelFailureEvent>(&channel->events()[0]), nullptr);
            }
            EXPECT_EQ(channel->closes().empty(), !c.failureAndClose);
        }
        EXPECT_EQ(tail->seen.load(), c.passedOn ? 1 : 0);
        channel->onLoop([&] { channel->pipeline().removeAllHandlers(); });
    }
}

TEST(ServerChannelHandlers, SubsystemHandlerRefusesAndRoutes)
{
    struct Case {
        const char* name;
        bool withShell;
        runtime::AnyMessage event;
        bool failure;
        bool closed;
        bool passedOn;
    };
    const std::vector<Case> cases{
        {"shell without a delegate, reply wanted", false, SSHChannelRequestEvent::ShellRequest{true}, true,
         true, false},
        {"shell without a delegate, no reply", false, SSHChannelRequestEvent::ShellRequest{false}, false,
         true, false},
        {"sftp without a delegate: closed, no reply", false,
         SSHChannelRequestEvent::SubsystemRequest{true, "sftp"}, false, true, false},
        // No SSH connection behind this channel: setting the shell up fails, the channel stays.
        {"shell that cannot be set up", true, SSHChannelRequestEvent::ShellRequest{true}, true, false, false},
        {"another subsystem name is passed on", false, SSHChannelRequestEvent::SubsystemRequest{true, "SFTP"},
         false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = RecordingChannel::make();
        struct Tail final : runtime::ChannelHandler {
            std::atomic<int> events{0};
            std::atomic<int> reads{0};
            void userInboundEventTriggered(runtime::ChannelHandlerContext&, runtime::AnyMessage) override
            {
                ++events;
            }
            void channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage) override { ++reads; }
        };
        auto tail = std::make_shared<Tail>();
        std::shared_ptr<SubsystemHandler> subsystem;
        channel->onLoop([&] {
            subsystem = std::make_shared<SubsystemHandler>(
                nullptr, c.withShell ? std::make_shared<EchoShellDelegate>() : nullptr, channel->eventLoop(),
                testPool());
            channel->pipeline().addHandler(subsystem);
            channel->pipeline().addHandler(tail);
            // Data before any service is ready waits.
            channel->pipeline().fireChannelRead(rendossh::ByteBuffer::fromString("early"));
            channel->pipeline().fireUserInboundEventTriggered(c.event);
        });
        if (c.failure) {
            ASSERT_TRUE(channel->waitFor([&] { return !channel->events().empty(); }));
        }
        if (c.closed) {
            ASSERT_TRUE(channel->waitFor([&] { return !channel->closes().empty(); }));
        }
        channel->onLoop([] {});
        {
            std::lock_guard lock(channel->mutex());
            EXPECT_EQ(channel->events().size(), c.failure ? 1u : 0u);
            EXPECT_EQ(!channel->closes().empty(), c.closed);
        }
        EXPECT_EQ(tail->events.load(), c.passedOn ? 1 : 0);
        // A refused request ends the waiting (the channel is closing anyway); a failed set-up and an
        // unknown subsystem leave the data waiting for a service.
        EXPECT_EQ(tail->reads.load(), c.closed ? 1 : 0);
        channel->onLoop([&] { channel->pipeline().removeAllHandlers(); });
        subsystem.reset();
    }
}

} // namespace
