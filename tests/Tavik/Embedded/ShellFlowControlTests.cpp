// A shell's output against a scripted server that sends whatever the channel's window allows: the
// window reopens only as the terminal takes the output, so a busy main thread holds the server
// back, and what arrives is fed to the terminal whole, in order and in few large batches.

#include "RendoSSH/ChildChannels/SSHChannelMultiplexer.h"
#include "RendoSSH/ChildChannels/SSHChildChannel.h"
#include "RendoSSH/ChildChannels/SSHChildChannelOptions.h"
#include "RendoSSH/ChildChannels/SSHMultiplexerDelegate.h"
#include "RendoSSH/Support/FakeParentChannel.h"
#include "Runtime/Channel.h"
#include "Runtime/EventLoop.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Embedded/EmbeddedShell.h"
#include "Tavik/Embedded/ShellChannelHandler.h"
#include "Tavik/Features/Terminal/TerminalModel.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace rendossh;
namespace tt = tavik::test;

namespace {

constexpr std::uint32_t windowTarget = 131072;

// The server behind the connection: it sends its stream in 16 KiB messages as far as the window
// it was granted reaches, and records every grant.
class Server final : public SSHMultiplexerDelegate {
public:
    explicit Server(runtime::EventLoop& loop, QByteArray stream)
        : loop(loop), connection(std::make_shared<rendossh::test::FakeParentChannel>(loop)),
          stream(std::move(stream))
    {}

    std::shared_ptr<runtime::Channel> parentChannel() const override { return connection; }
    std::optional<std::string> username() const override { return "ops"; }
    void writeFromChildChannel(const SSHMessage& message, runtime::OptionalPromise promise) override
    {
        if (const auto* open = message.as<SSHMessage::ChannelOpenMessage>())
            granted += open->initialWindowSize;
        if (const auto* adjust = message.as<SSHMessage::ChannelWindowAdjustMessage>()) {
            granted += adjust->bytesToAdd;
            ++grants;
            loop.execute([this] { pump(); });
        }
        if (promise)
            promise->succeed();
    }
    void flushFromChildChannel() override {}

    // On the loop: as much of the stream as the window allows, in one read burst.
    void pump()
    {
        while (sent < stream.size() && qint64(granted) > sent) {
            const qsizetype n = std::min<qsizetype>({16384, qsizetype(granted - sent), stream.size() - sent});
            multiplexer->receiveMessage(SSHMessage(SSHMessage::ChannelDataMessage{
                child->localChannelID(),
                ByteBuffer(std::span(reinterpret_cast<const std::uint8_t*>(stream.constData() + sent),
                                     std::size_t(n)))}));
            sent += n;
            ++messages;
        }
        multiplexer->parentChannelReadComplete();
    }

    runtime::EventLoop& loop;
    std::shared_ptr<rendossh::test::FakeParentChannel> connection;
    std::shared_ptr<SSHChannelMultiplexer> multiplexer;
    std::shared_ptr<SSHChildChannel> child;
    const QByteArray stream;
    std::atomic<qint64> sent{0};
    std::atomic<std::uint64_t> granted{0};
    std::atomic<int> grants{0};
    std::atomic<int> messages{0};
};

QByteArray seqLines(int count)
{
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += QByteArray::number(i) + "\r\n";
    return out;
}

struct ShellFlowControl : ::testing::Test {
    runtime::EventLoop loop;
    template <class F> auto onLoop(F fn) { return loop.submit(std::move(fn)).wait(); }

    // Opens the shell's channel on the server, on the server's loop, and binds it to a terminal;
    // the server numbers its end `peerChannel`.
    std::shared_ptr<tavik::EmbeddedShell> open(Server& server, tavik::TerminalModel& terminal,
                                               std::uint32_t peerChannel = 7)
    {
        auto shell = tavik::EmbeddedShell::create();
        server.loop
            .submit([&] {
                server.multiplexer = std::make_shared<SSHChannelMultiplexer>(&server, nullptr, windowTarget);
                server.child = server.multiplexer->openNewChannel(
                    [shell](std::shared_ptr<runtime::Channel> channel, SSHChannelType) {
                        channel->pipeline().addHandler(std::make_shared<tavik::ShellChannelHandler>(shell));
                        return channel->setOption(
                            SSHChildChannelOptions::Types::WindowFollowsConsumptionOption, true);
                    });
                server.child->configure(std::nullopt, SSHChannelType::session());
                server.multiplexer->receiveMessage(SSHMessage(SSHMessage::ChannelOpenConfirmationMessage{
                    server.child->localChannelID(), peerChannel, 1 << 20, 32768}));
                shell->attach(server.child);
            })
            .wait();
        terminal.startChannel(shell);
        return shell;
    }

    void close(Server& server)
    {
        server.loop.submit([&] { server.multiplexer->parentChannelInactive(); }).wait();
        server.loop.submit([] {}).wait();
        server.loop.submit([] {}).wait();
    }
};

TEST_F(ShellFlowControl, ABusyMainThreadHoldsTheServerToTheWindow)
{
    Server server(loop, seqLines(300000)); // about 2 MB
    tavik::TerminalModel terminal;
    qint64 taken = 0;
    qint64 mostOutstanding = 0;
    terminal.onOutput = [&](const QByteArray& bytes) {
        taken += bytes.size();
        mostOutstanding = std::max(mostOutstanding, server.sent.load() - taken);
    };
    auto shell = open(server, terminal);

    // The main thread takes nothing for a while: the server stops at the window.
    for (int i = 0; i < 20; ++i)
        onLoop([&] { server.pump(); });
    QThread::msleep(50);
    onLoop([] {});
    EXPECT_EQ(server.sent.load(), qint64(windowTarget));
    EXPECT_EQ(shell->queuedBytes(), qint64(windowTarget));
    EXPECT_EQ(server.grants.load(), 0);

    // Once it takes the output, the rest follows, never more than the window ahead of it.
    ASSERT_TRUE(
        tt::processEventsUntil([&] { return taken == server.stream.size(); }, std::chrono::seconds(60)))
        << taken;
    EXPECT_LE(mostOutstanding, qint64(windowTarget));
    EXPECT_GT(server.grants.load(), 0);
    close(server);
}

TEST_F(ShellFlowControl, OutputIsFedWholeAndInOrderInFewLargeBatches)
{
    Server server(loop, seqLines(200000));
    tavik::TerminalModel terminal;
    QByteArray fed;
    int batches = 0;
    qsizetype largest = 0;
    qint64 revision = terminal.engine().revision();
    terminal.onOutput = [&](const QByteArray& bytes) {
        // The engine has consumed each batch before the observer sees it.
        EXPECT_GT(terminal.engine().revision(), revision);
        revision = terminal.engine().revision();
        fed += bytes;
        ++batches;
        largest = std::max(largest, bytes.size());
    };
    open(server, terminal);
    onLoop([&] { server.pump(); });
    ASSERT_TRUE(
        tt::processEventsUntil([&] { return fed.size() == server.stream.size(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(fed == server.stream);
    // Many messages arrived while the terminal was busy; each turn took all of them at once.
    EXPECT_LT(batches, server.messages.load());
    EXPECT_GT(largest, 16384);
    const auto& screen = terminal.engine().buffer();
    EXPECT_EQ(tavik::VTEngine::plainText(screen[std::size_t(terminal.engine().cursorRow() - 1)]).trimmed(),
              QStringLiteral("200000"));
    close(server);
}

TEST_F(ShellFlowControl, AFloodInOneSessionDoesNotHoldUpAnother)
{
    runtime::EventLoop otherLoop;
    Server flood(loop, seqLines(1200000)); // about 10 MB
    Server quiet(otherLoop, QByteArray("uptime: 3 days\r\n"));
    tavik::TerminalModel floodTerminal;
    tavik::TerminalModel quietTerminal;
    qint64 flooded = 0;
    qint64 floodedWhenQuietArrived = -1;
    floodTerminal.onOutput = [&](const QByteArray& bytes) { flooded += bytes.size(); };
    quietTerminal.onOutput = [&](const QByteArray&) {
        if (floodedWhenQuietArrived < 0)
            floodedWhenQuietArrived = flooded;
    };
    open(flood, floodTerminal);
    open(quiet, quietTerminal, 8);

    // The flood is under way when the other session prints its line.
    onLoop([&] { flood.pump(); });
    ASSERT_TRUE(tt::processEventsUntil([&] { return flooded > 0; }));
    otherLoop.submit([&] { quiet.pump(); }).wait();
    const qint64 floodedAtQuietLine = flooded;
    ASSERT_TRUE(
        tt::processEventsUntil([&] { return flooded == flood.stream.size(); }, std::chrono::seconds(60)));
    ASSERT_GE(floodedWhenQuietArrived, 0);
    // It was shown after at most a turn or two of the flood (a window each), not after the flood.
    EXPECT_LE(floodedWhenQuietArrived - floodedAtQuietLine, 2 * qint64(windowTarget));
    EXPECT_LT(floodedWhenQuietArrived, flood.stream.size());
    close(flood);
    close(quiet);
}

} // namespace
