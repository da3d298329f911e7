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

// Gives the text of the byte buffers written so far, in order, and skips writes of any other type.
// It takes the channel's lock itself, so it is called before a test takes that lock for its own
// checks.
std::vector<std::string> writtenTexts(RecordingChannel& channel)
{
    std::lock_guard lock(channel.mutex());
    std::vector<std::string> out;
    for (const auto& w : channel.writes())
        if (auto* b = std::any_cast<rendossh::ByteBuffer>(&w))
            out.push_back(b->readableString());
    return out;
}

TEST(ServerChannelHandlers, ShellBridgesInputWindowSizesAndOutputThenTellsItsExitAndCloses)
{
    // The shell ends on its own ("exit"), or because the client ended its input.
    for (const bool endOfInput : {false, true}) {
        SCOPED_TRACE(endOfInput ? "end of input" : "exit");
        auto channel = RecordingChannel::make();
        auto shell = std::make_shared<EchoShellDelegate>();
        channel->onLoop([&] {
            channel->pipeline().addHandler(std::make_shared<ShellServerInboundHandler>(
                TestServer::logger(), shell, channel->eventLoop(), std::string("tester"), testPool()));
        });
        // The greeting shows that the shell is running. Waiting for it also makes certain that the
        // input below comes after it.
        ASSERT_TRUE(channel->waitFor([&] { return channel->writes().size() >= 1; }));
        // All input is fired in one task on the loop, so the order in which the shell must see it
        // is fixed here.
        channel->onLoop([&] {
            auto& p = channel->pipeline();
            // 132 columns and 50 rows, followed by the pixel sizes. The pixel values differ from
            // zero on purpose: the size the shell is expected to see below is just 132 by 50.
            p.fireUserInboundEventTriggered(SSHChannelRequestEvent::WindowChangeRequest{132, 50, 999, 777});
            p.fireChannelRead(rendossh::ByteBuffer::fromString("hi\n"));
            // No line end here: the bridge must pass the piece on as it is and not wait for a
            // whole line.
            p.fireChannelRead(rendossh::ByteBuffer::fromString("two"));
            p.fireUserInboundEventTriggered(SSHChannelRequestEvent::WindowChangeRequest{80, 24, 0, 0});
            if (endOfInput)
                p.fireUserInboundEventTriggered(runtime::ChannelEvent::inputClosed());
            else
                p.fireChannelRead(rendossh::ByteBuffer::fromString("exit\n"));
        });
        // The close comes after the output and the exit status, so once it is recorded the lists
        // checked below are complete.
        ASSERT_TRUE(channel->waitFor([&] { return !channel->closes().empty(); }));
        // Every input message became one event, and every write one message, in order.
        std::vector<std::string> expected{"welcome\n", "echo: hi\n", "echo: two"};
        // A typed "exit" is input like any other and is echoed before the shell stops. The end of
        // input carries no data and so gives no echo.
        if (!endOfInput)
            expected.push_back("echo: exit\n");
        expected.push_back("bye\n");
        EXPECT_EQ(writtenTexts(*channel), expected);
        {
            std::lock_guard lock(channel->mutex());
            EXPECT_EQ(channel->closes(), std::vector<runtime::CloseMode>{runtime::CloseMode::all});
            // The shell returned without naming a status: 0, told before the close.
            ASSERT_EQ(channel->events().size(), 1u);
            EXPECT_EQ(std::any_cast<SSHChannelRequestEvent::ExitStatus>(channel->events()[0]),
                      SSHChannelRequestEvent::ExitStatus{0});
        }
        // The shell runs on a thread of the pool, so its own count is polled from here instead of
        // being read once.
        EXPECT_TRUE(eventually([&] { return shell->ended.load() == 1; }, std::chrono::seconds(10)));
        // Both sizes arrive once each and in the order sent, although other input lay between
        // them.
        EXPECT_EQ(shell->sizesSeen(), (std::vector<SSHShellContext::WindowSize>{{132, 50}, {80, 24}}));
        EXPECT_EQ(shell->users, std::vector<std::string>{"tester"});
        // Done on the loop, where the pipeline is used. It makes the channel let go of the
        // handler, and with it the shell, before the next round.
        channel->onLoop([&] { channel->pipeline().removeAllHandlers(); });
    }
}

// The last exit the shell reported is the one told; a shell that throws tells none.
TEST(ServerChannelHandlers, ShellTellsTheExitItReported)
{
    struct Reporting final : ShellDelegate {
        explicit Reporting(int how) : how(how) {}
        void startShell(AsyncThrowingStream<ShellClientEvent>, ShellOutboundWriter outbound,
                        SSHShellContext) override
        {
            // Each case reports status 1 first. The first two must then see it replaced by the
            // later report, and the third must see it dropped because the shell throws.
            outbound.exit(1);
            if (how == 0)
                outbound.exit(4);
            else if (how == 1)
                outbound.exitSignal("KILL", true, "killed");
            else
                throw std::runtime_error("shell broke");
        }
        // 0 reports a second status, 1 a signal, and any other value throws.
        int how;
    };
    using Request = SSHChannelRequestEvent;
    struct Case {
        const char* name;
        int how;
        // Empty means that no exit event at all may be sent, not that a status of 0 is expected.
        std::optional<runtime::AnyMessage> told;
    };
    // The event holds the same values as the call in a different order: exitSignal("KILL", true,
    // "killed") must come out as the name, the message, an empty language tag and then the core
    // dump flag.
    const std::vector<Case> cases{
        {"status", 0, Request::ExitStatus{4}},
        {"signal", 1, Request::ExitSignal{"KILL", "killed", "", true}},
        {"throws", 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = RecordingChannel::make();
        channel->onLoop([&] {
            channel->pipeline().addHandler(std::make_shared<ShellServerInboundHandler>(
                TestServer::logger(), std::make_shared<Reporting>(c.how), channel->eventLoop(),
                std::string("tester"), testPool()));
        });
        // The channel is closed in all three cases, also when the shell throws. Any exit event
        // comes before the close, so an empty list after it means none was sent.
        ASSERT_TRUE(channel->waitFor([&] { return !channel->closes().empty(); }));
        std::lock_guard lock(channel->mutex());
        if (!c.told) {
            EXPECT_TRUE(channel->events().empty());
        } else if (auto* status = std::any_cast<Request::ExitStatus>(&*c.told)) {
            ASSERT_EQ(channel->events().size(), 1u);
            // The cast throws if the recorded event is of another type, so a signal sent in place
            // of a status fails the case too.
            EXPECT_EQ(std::any_cast<Request::ExitStatus>(channel->events()[0]), *status);
        } else {
            ASSERT_EQ(channel->events().size(), 1u);
            EXPECT_EQ(std::any_cast<Request::ExitSignal>(channel->events()[0]),
                      std::any_cast<Request::ExitSignal>(*c.told));
        }
    }
}

// A shell that writes `writes` messages of 1000 bytes, counting each one that has returned.
class SteadyWriter final : public ShellDelegate {
public:
    explicit SteadyWriter(int writes) : writes_(writes) {}
    void startShell(AsyncThrowingStream<ShellClientEvent>, ShellOutboundWriter outbound,
                    SSHShellContext) override
    {
        {
            // The copy lets the test look at the gate and the held bytes while this thread is
            // stuck inside a write. The lock is needed because the test thread polls the member
            // from the time the shell starts.
            std::lock_guard lock(mutex);
            writer = outbound;
        }
        for (int i = 0; i < writes_; ++i) {
            outbound.write(std::string(1000, 'x'));
            // Counted only after the write has returned, so a write that is waiting for room is
            // not included.
            ++written;
        }
    }
    std::mutex mutex;
    std::optional<ShellOutboundWriter> writer;
    std::atomic<int> written{0};

private:
    const int writes_;
};

// The client takes nothing (no write completes): the shell's writes wait once the output limit is
// held, and go on as the client takes what was held; once the channel has gone they return.
TEST(ServerChannelHandlers, ShellOutputBeyondItsLimitWaitsUntilTheClientTakesIt)
{
    for (const bool channelGoes : {false, true}) {
        SCOPED_TRACE(channelGoes ? "the channel goes" : "the client reads again");
        auto channel = RecordingChannel::make();
        // Set before the handler is added, so that not even the shell's first write can complete.
        channel->holdWrites(true);
        auto shell = std::make_shared<SteadyWriter>(20);
        auto pool = testPool();
        // The last argument is the output limit of 2500 bytes. Two messages hold 2000 and fit; a
        // third would make 3000, so it has to wait.
        channel->onLoop([&] {
            channel->pipeline().addHandler(std::make_shared<ShellServerInboundHandler>(
                TestServer::logger(), shell, channel->eventLoop(), std::string("tester"), pool, 100,
                std::nullopt, 2500));
        });
        // Two writes are held (one with the channel, one behind it); the third waits for room.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The writer is empty until the shell has started on its thread, so that is tested first.
        // After that the gate tells how many writes are waiting.
        const auto waiting = [&] {
            std::lock_guard lock(shell->mutex);
            return shell->writer && shell->writer->gate->waitingWriters() == 1;
        };
        // Nothing signals that a write has begun to wait, so the state is polled. The loop also
        // ends at the deadline, which is why the condition is asserted again after it.
        while (!waiting() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(waiting());
        // Steady at this point: the shell's only thread is stuck in its third write and cannot
        // raise the count.
        EXPECT_EQ(shell->written.load(), 2);
        EXPECT_EQ(shell->writer->heldBytes(), 2000u);
        if (channelGoes) {
            // No more writes can be taken now. The waiting write and the 17 after it must still
            // return, or the shell would hold its pool thread for ever.
            channel->onLoop([&] { channel->goInactive(); });
            // An idle pool means that startShell has returned, so the count of 20 and the held
            // bytes of 0 are final.
            EXPECT_TRUE(pool->waitUntilIdle(std::chrono::seconds(10)));
            EXPECT_EQ(shell->written.load(), 20);
            EXPECT_EQ(shell->writer->heldBytes(), 0u);
        } else {
            // Completing the held writes makes room, which wakes the waiting one; the rest follow
            // in the same way.
            channel->holdWrites(false);
            EXPECT_TRUE(pool->waitUntilIdle(std::chrono::seconds(10)));
            // The shell can be done before the loop has handed its last messages to the channel,
            // so the number of writes is waited for separately.
            EXPECT_TRUE(channel->waitFor([&] { return channel->writes().size() >= 20; }));
        }
        // Writes the recording channel still holds end, as a real channel's do once it has gone.
        channel->holdWrites(false);
        channel->onLoop([&] {
            channel->goInactive();
            channel->pipeline().removeAllHandlers();
        });
        EXPECT_TRUE(pool->waitUntilIdle(std::chrono::seconds(10)));
        // The kept writer holds the channel, whose handler holds the shell.
        std::lock_guard lock(shell->mutex);
        // The lock is the one under which the shell's thread set the writer.
        shell->writer.reset();
    }
}

// A shell that reads no input until it is let go, then reads everything it was sent.
class LateReader final : public ShellDelegate {
public:
    void startShell(AsyncThrowingStream<ShellClientEvent> inbound, ShellOutboundWriter,
                    SSHShellContext) override
    {
        {
            // Blocks the shell's thread before it takes any input, so what the channel delivers
            // piles up in the bridge.
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return released_; });
        }
        // Waits on its own thread for each event. An empty one means the stream has ended, and the
        // shell returns. Anything else has to be input bytes: std::get throws on another kind of
        // event, so tests using this shell send no window sizes.
        for (;;) {
            auto event = inbound.next().wait();
            if (!event)
                return;
            std::lock_guard lock(mutex_);
            read_ += std::get<ShellClientEvent::Stdin>(event->value).bytes.readableString();
            changed_.notify_all();
        }
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Waits until at least n bytes have been read in total. After ten seconds it gives up and
    // returns false, so a lost message fails the test instead of hanging it.
    bool waitRead(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return read_.size() >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::string read_;
};

TEST(ServerChannelHandlers, ShellInputOverItsLimitStopsTheChannelReadingUntilTheShellTakesIt)
{
    auto channel = RecordingChannel::make();
    auto shell = std::make_shared<LateReader>();
    auto pool = testPool();
    // One copy of the whole auto-read record after each message, which shows at which message the
    // reading was switched.
    std::vector<std::vector<bool>> autoReadsAfter;
    channel->onLoop([&] {
        channel->pipeline().addHandler(std::make_shared<ShellServerInboundHandler>(
            TestServer::logger(), shell, channel->eventLoop(), std::string("tester"), pool, 100));
        for (char c : {'a', 'b', 'c'}) {
            channel->pipeline().fireChannelRead(rendossh::ByteBuffer::fromString(std::string(60, c)));
            // Locked only once the message has been delivered, so that the channel is free to
            // record what the handler does in response.
            std::lock_guard lock(channel->mutex());
            autoReadsAfter.push_back(channel->autoReads());
        }
    });
    // The limit is 100 bytes and each message has 60. The first leaves 60 waiting and changes
    // nothing, the second makes 120 and stops the reading, and the third makes 180 without
    // stopping it a second time.
    EXPECT_EQ(autoReadsAfter, (std::vector<std::vector<bool>>{{}, {false}, {false}}));
    int readsBefore = 0;
    {
        std::lock_guard lock(channel->mutex());
        // Noted while the shell is still held back, so that any rise found later comes from the
        // reading that starts again.
        readsBefore = channel->reads();
    }
    shell->release();
    // All three messages of 60 bytes, so nothing that arrived over the limit was dropped.
    ASSERT_TRUE(shell->waitRead(180));
    // The switch back is made on the channel's loop and can come after the shell has read its last
    // byte, so it is waited for.
    EXPECT_TRUE(channel->waitFor([&] { return channel->autoReads().size() == 2; }));
    {
        std::lock_guard lock(channel->mutex());
        EXPECT_EQ(channel->autoReads(), (std::vector<bool>{false, true}));
        // Turning auto-read on again is not the only thing expected: the channel must also have
        // been asked to read.
        EXPECT_GT(channel->reads(), readsBefore);
    }
    // Going inactive ends the input stream. Without that the shell would wait for its next event
    // for ever and the pool would never become idle.
    channel->onLoop([&] {
        channel->goInactive();
        channel->pipeline().removeAllHandlers();
    });
    EXPECT_TRUE(pool->waitUntilIdle(std::chrono::seconds(10)));
}

TEST(ServerChannelHandlers, AShellWithoutAFreeDelegateThreadIsNotAdmitted)
{
    // Two threads: one shell may hold one, the other stays for everything else.
    auto pool = testPool(2, 8);
    auto first = RecordingChannel::make();
    auto second = RecordingChannel::make();
    // Both channels share this shell, which blocks until it is released. The first one therefore
    // still holds its thread when the second asks for one.
    auto shell = std::make_shared<LateReader>();
    std::vector<std::shared_ptr<ShellServerInboundHandler>> handlers;
    for (auto& channel : {first, second})
        channel->onLoop([&] {
            // Kept in a list beside the pipeline, because the answer to the question of admission
            // is asked of the handler itself.
            handlers.push_back(std::make_shared<ShellServerInboundHandler>(
                TestServer::logger(), shell, channel->eventLoop(), std::string("tester"), pool));
            channel->pipeline().addHandler(handlers.back());
        });
    // The answer is already there when the handler has been added. Whoever installs it can ask at
    // once and need not wait for an event.
    EXPECT_TRUE(handlers[0]->admitted());
    EXPECT_FALSE(handlers[1]->admitted());
    // The refusal is left to whoever installed the handler (it answers the request first).
    for (auto& channel : {first, second})
        channel->onLoop([&] {
            EXPECT_TRUE(channel->closes().empty());
            EXPECT_TRUE(channel->events().empty());
        });
    // The shell that was admitted has to be let go first. Its channel then goes inactive, which
    // ends its input and lets it return.
    shell->release();
    for (auto& channel : {first, second})
        channel->onLoop([&] {
            // Skips a channel that has gone inactive already, so that none is told twice.
            if (channel->isActive())
                channel->goInactive();
            channel->pipeline().removeAllHandlers();
        });
    EXPECT_TRUE(pool->waitUntilIdle(std::chrono::seconds(10)));
}

TEST(ServerChannelHandlers, ExecWithoutADelegateAnswersOnlyWhenAsked)
{
    struct Case {
        const char* name;
        runtime::AnyMessage event;
        // Expects one failure reply and nothing else in the channel's events. The two flags after
        // it say whether the channel is closed and whether the handler behind sees the event.
        bool failure;
        bool closed;
        bool passedOn;
    };
    // Only requests this handler answers for are kept back: exec and env stop here with or without
    // a reply, while a pty request and the end of input go on to the next handler. A refused exec
    // closes the channel only if it wanted a reply.
    const std::vector<Case> cases{
        {"exec wanting a reply", SSHChannelRequestEvent::ExecRequest{"ls", true}, true, true, false},
        {"exec wanting none", SSHChannelRequestEvent::ExecRequest{"ls", false}, false, false, false},
        // Refused, and the channel is left to the requests that follow.
        {"env wanting a reply", SSHChannelRequestEvent::EnvironmentRequest{"A", "b", true}, true, false,
         false},
        {"env wanting none", SSHChannelRequestEvent::EnvironmentRequest{"A", "b", false}, false, false,
         false},
        {"end of input without a command", runtime::ChannelEvent::inputClosed(), false, false, true},
        {"a pty request", SSHChannelRequestEvent::PseudoTerminalRequest{}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = RecordingChannel::make();
        // Stands behind the handler under test, so it counts just the events that one lets
        // through.
        struct Tail final : runtime::ChannelHandler {
            std::atomic<int> seen{0};
            void userInboundEventTriggered(runtime::ChannelHandlerContext&, runtime::AnyMessage) override
            {
                ++seen;
            }
        };
        auto tail = std::make_shared<Tail>();
        channel->onLoop([&] {
            // The null delegate is the point of the test: the handler is installed, but nothing
            // can run a command.
            channel->pipeline().addHandler(
                std::make_shared<ExecHandler>(nullptr, std::string("tester"), testPool()));
            channel->pipeline().addHandler(tail);
            channel->pipeline().fireUserInboundEventTriggered(c.event);
        });
        if (c.failure) {
            ASSERT_TRUE(channel->waitFor([&] { return !channel->events().empty(); }));
        }
        if (c.closed) {
            ASSERT_TRUE(channel->waitFor([&] { return !channel->closes().empty(); }));
        }
        // Where nothing is expected there is nothing to wait for. This empty task runs on the loop
        // after the event was fired, which gives a wrong reply or close the chance to show up
        // before the checks.
        channel->onLoop([] {});
        {
            std::lock_guard lock(channel->mutex());
            EXPECT_EQ(channel->events().size(), c.failure ? 1u : 0u);
            if (c.failure) {
                // The pointer form of the cast gives null for another type instead of throwing, so
                // the check itself reports the failure.
                EXPECT_NE(std::any_cast<rendossh::ChannelFailureEvent>(&channel->events()[0]), nullptr);
            }
            EXPECT_EQ(!channel->closes().empty(), c.closed);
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
        // The command a certificate imposes. Without one, the client's own request decides.
        std::optional<std::string> forcedCommand;
        runtime::AnyMessage event;
        bool failure;
        bool closed;
        // What reaches the handler behind: the event as it left, and the data held before it.
        std::optional<SSHChannelRequestEvent::ExecRequest> execPassedOn;
        bool passedOn;
        // How many of the messages sent early have reached the handler behind: 1 once a refusal
        // has ended the waiting, 0 while the data is still held or was dropped with the channel.
        int reads;
    };
    using Exec = SSHChannelRequestEvent::ExecRequest;
    // Names are matched exactly, so "SFTP" is not the sftp service and goes on unchanged. A forced
    // command takes over the reply flag of the request it replaces: a shell request with true
    // becomes an exec with true, an sftp request with false an exec with false. It also wins when
    // a shell delegate is there.
    const std::vector<Case> cases{
        {"shell without a delegate, reply wanted", false, std::nullopt,
         SSHChannelRequestEvent::ShellRequest{true}, true, true, std::nullopt, false, 1},
        {"shell without a delegate, no reply", false, std::nullopt,
         SSHChannelRequestEvent::ShellRequest{false}, false, true, std::nullopt, false, 1},
        {"sftp without a delegate: closed, no reply", false, std::nullopt,
         SSHChannelRequestEvent::SubsystemRequest{true, "sftp"}, false, true, std::nullopt, false, 1},
        // No SSH connection behind this channel: setting the shell up fails, and the channel, which
        // nothing would ever serve, is closed with the data it held.
        {"shell that cannot be set up", true, std::nullopt, SSHChannelRequestEvent::ShellRequest{true}, true,
         true, std::nullopt, false, 0},
        {"another subsystem name is passed on", false, std::nullopt,
         SSHChannelRequestEvent::SubsystemRequest{true, "SFTP"}, false, false, std::nullopt, true, 0},
        {"exec is passed on", false, std::nullopt, Exec{"ls", true}, false, false, Exec{"ls", true}, true, 0},
        // A certificate's forced command replaces whatever service the client asks for.
        {"forced command instead of a shell", true, "backup", SSHChannelRequestEvent::ShellRequest{true},
         false, false, Exec{"backup", true}, true, 0},
        {"forced command instead of sftp", false, "backup",
         SSHChannelRequestEvent::SubsystemRequest{false, "sftp"}, false, false, Exec{"backup", false}, true,
         0},
        {"forced command instead of another subsystem", false, "backup",
         SSHChannelRequestEvent::SubsystemRequest{true, "x"}, false, false, Exec{"backup", true}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto channel = RecordingChannel::make();
        struct Tail final : runtime::ChannelHandler {
            std::atomic<int> events{0};
            std::atomic<int> reads{0};
            std::optional<Exec> exec;
            void userInboundEventTriggered(runtime::ChannelHandlerContext&,
                                           runtime::AnyMessage event) override
            {
                // Keeps the exec request itself, since a forced command changes its content and
                // not only whether it is passed on.
                if (auto* e = std::any_cast<Exec>(&event))
                    exec = *e;
                ++events;
            }
            void channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage) override { ++reads; }
        };
        auto tail = std::make_shared<Tail>();
        std::shared_ptr<SubsystemHandler> subsystem;
        channel->onLoop([&] {
            // The first argument is the missing sftp delegate and the second the shell's, present
            // only in rows that ask for one. The last is the forced command, if there is any.
            subsystem = std::make_shared<SubsystemHandler>(
                nullptr, c.withShell ? std::make_shared<EchoShellDelegate>() : nullptr, channel->eventLoop(),
                testPool(), SSHServerSettings{}, c.forcedCommand);
            channel->pipeline().addHandler(subsystem);
            channel->pipeline().addHandler(tail);
            // Data before any service is ready waits.
            channel->pipeline().fireChannelRead(rendossh::ByteBuffer::fromString("early"));
            // Fired in the same task as the data, so the request always finds exactly one message
            // waiting.
            channel->pipeline().fireUserInboundEventTriggered(c.event);
        });
        if (c.failure) {
            ASSERT_TRUE(channel->waitFor([&] { return !channel->events().empty(); }));
        }
        if (c.closed) {
            ASSERT_TRUE(channel->waitFor([&] { return !channel->closes().empty(); }));
        }
        // Lets the loop finish what the event set off, as a row that expects no reply and no close
        // has nothing else to wait for.
        channel->onLoop([] {});
        {
            std::lock_guard lock(channel->mutex());
            EXPECT_EQ(channel->events().size(), c.failure ? 1u : 0u);
            EXPECT_EQ(!channel->closes().empty(), c.closed);
        }
        // These checks run on the loop because exec is a plain member that the handler writes
        // there.
        channel->onLoop([&] {
            EXPECT_EQ(tail->events.load(), c.passedOn ? 1 : 0);
            EXPECT_EQ(tail->exec, c.execPassedOn);
            // A refused request ends the waiting (the channel is closing anyway); a service that is
            // passed on takes the data once it is ready.
            EXPECT_EQ(tail->reads.load(), c.reads);
        });
        channel->onLoop([&] { channel->pipeline().removeAllHandlers(); });
        // The test's own reference outlives the pipeline's. It is dropped after the handlers have
        // been removed, while the channel still exists.
        subsystem.reset();
    }
}

TEST(ServerChannelHandlers, DataHeldForAServiceStopsTheChannelReadingOverItsBoundAndKeepsItsEndBehind)
{
    auto channel = RecordingChannel::make();
    struct Tail final : runtime::ChannelHandler {
        std::vector<std::string> reads;
        // Holds the number of messages read before the end of input came, so it shows the end's
        // place among the data and not only that it arrived.
        std::optional<std::size_t> endOfInputAt;
        void channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage data) override
        {
            reads.push_back(std::any_cast<rendossh::ByteBuffer>(data).readableString());
        }
        void userInboundEventTriggered(runtime::ChannelHandlerContext&, runtime::AnyMessage event) override
        {
            if (std::any_cast<runtime::ChannelEvent>(&event))
                endOfInputAt = reads.size();
        }
    };
    auto tail = std::make_shared<Tail>();
    SSHServerSettings settings;
    // Each message has 60 bytes, so the first stays within the bound at 60 and the second goes
    // over it at 120.
    settings.channelInputLimit = 100;
    std::shared_ptr<SubsystemHandler> subsystem;
    const std::vector<std::string> sent{std::string(60, 'a'), std::string(60, 'b'), std::string(60, 'c')};
    std::vector<std::vector<bool>> autoReadsAfter;
    channel->onLoop([&] {
        // No delegate is given and no request is sent, so the handler stays in its waiting state
        // until the test ends it by hand.
        subsystem =
            std::make_shared<SubsystemHandler>(nullptr, nullptr, channel->eventLoop(), testPool(), settings);
        channel->pipeline().addHandler(subsystem);
        channel->pipeline().addHandler(tail);
        for (const auto& text : sent) {
            channel->pipeline().fireChannelRead(rendossh::ByteBuffer::fromString(text));
            std::lock_guard lock(channel->mutex());
            autoReadsAfter.push_back(channel->autoReads());
        }
        // The client's end of file waits behind the data it sent.
        channel->pipeline().fireUserInboundEventTriggered(runtime::ChannelEvent::inputClosed());
        // The data is still held at this point, so an end of input that got through now would cut
        // the stream off before its first byte.
        EXPECT_FALSE(tail->endOfInputAt);
    });
    // Reading stops once more than the bound waits, not before.
    EXPECT_EQ(autoReadsAfter, (std::vector<std::vector<bool>>{{}, {false}, {false}}));
    int readsBefore = 0;
    {
        std::lock_guard lock(channel->mutex());
        // Taken while the handler is still holding the data, as the mark from which the later rise
        // is measured.
        readsBefore = channel->reads();
    }
    // Plays the part of a service that has become ready, which lets the held messages go. The
    // checks run in a task of their own afterwards.
    channel->onLoop([&] { subsystem->markConfigured(); });
    channel->onLoop([&] {
        // Compared as a list, so the messages must keep their order and their limits and may not
        // be joined into one.
        EXPECT_EQ(tail->reads, sent);
        // The end of input must come behind all three messages; an earlier place would give a
        // smaller number.
        EXPECT_EQ(tail->endOfInputAt, sent.size());
        std::lock_guard lock(channel->mutex());
        // Reading is stopped once and started once, although two messages arrived over the bound.
        EXPECT_EQ(channel->autoReads(), (std::vector<bool>{false, true}));
        EXPECT_GT(channel->reads(), readsBefore);
    });
    channel->onLoop([&] { channel->pipeline().removeAllHandlers(); });
}

} // namespace
