// The exec handler with a scripted delegate on a recording channel: what the client is told when
// a command cannot start, how env requests are answered and ordered, one service per channel, and
// a command whose start returns after its channel has gone.
#include "Korvane/Exec/ExecHandler.h"
#include "Korvane/Server/KorvaneServerDelegate.h"
#include "Korvane/Server/SubsystemHandler.h"
#include "RecordingChannel.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "ServerFixture.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;
using rendossh::SSHChannelRequestEvent;

namespace {

// A delegate whose commands run until they are terminated; `onStart` runs inside start and may
// block or throw.
class ScriptedExec final : public ExecDelegate {
public:
    std::function<void(const std::string&)> onStart;
    // Runs inside setEnvironmentValue and may block.
    std::function<void()> onEnvironment;
    // Makes setEnvironmentValue throw before it records the value. It is a plain bool read without
    // the lock, so set it before any request is fired.
    bool environmentFails = false;
    // Counts every terminate call instead of noting that one happened, so a command terminated
    // twice shows as 2. It is atomic because the test reads it while a delegate call may still be
    // running.
    std::atomic<int> terminated{0};

    // Records the command, runs the hook, then closes the command's ends of all three pipes, so
    // the command reads and writes nothing. The returned context reports an exit only when
    // terminate is called.
    std::shared_ptr<ExecCommandContext> start(const std::string& command,
                                              std::shared_ptr<ExecOutputHandler> handler) override
    {
        {
            // The lock covers the recording only. onStart may block for as long as the test likes,
            // and commands() must stay callable meanwhile.
            std::lock_guard lock(mutex_);
            commands_.push_back(command);
            // The number of values accepted before this start, which lets a test check that env
            // requests took effect ahead of the command.
            environmentAtStart_.push_back(environment_.size());
        }
        if (onStart)
            onStart(command);
        handler->stdinPipe().closeReadEnd();
        handler->stdoutPipe().closeWriteEnd();
        handler->stderrPipe().closeWriteEnd();
        struct Running final : ExecCommandContext {
            // A raw pointer, so the delegate must outlive every context it hands out.
            ScriptedExec* owner;
            std::shared_ptr<ExecOutputHandler> handler;
            void terminate() override
            {
                ++owner->terminated;
                handler->succeed(143);
            }
        };
        auto running = std::make_shared<Running>();
        running->owner = this;
        running->handler = handler;
        return running;
    }
    // The value comes first and the name second, while the stored pair is name then value. Both
    // parameters are strings, so the compiler does not catch a swap.
    void setEnvironmentValue(const std::string& value, const std::string& name) override
    {
        if (onEnvironment)
            onEnvironment();
        if (environmentFails)
            throw std::runtime_error("not accepted");
        // Taken after the hook and the throw: a blocked call holds no lock, and a refused value is
        // never counted in environmentAtStart_.
        std::lock_guard lock(mutex_);
        environment_.emplace_back(name, value);
    }

    std::vector<std::string> commands()
    {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::vector<std::size_t> environmentAtStart()
    {
        std::lock_guard lock(mutex_);
        return environmentAtStart_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<std::size_t> environmentAtStart_;
    std::vector<std::pair<std::string, std::string>> environment_;
};

// A blocking point that a delegate call waits at until the test opens it.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
    // Both flags only ever go from false to true, so a release that comes before the wait is not
    // lost, and later waits on an opened latch return at once.
    void wait()
    {
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    // Gives up after ten seconds and returns false, so a delegate call that never comes fails the
    // test instead of hanging it.
    bool waitReached()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return reached; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// The replies on the channel, by kind.
std::vector<std::string> replies(RecordingChannel& channel)
{
    std::lock_guard lock(channel.mutex());
    std::vector<std::string> out;
    for (const auto& e : channel.events()) {
        if (std::any_cast<rendossh::ChannelSuccessEvent>(&e))
            out.push_back("success");
        else if (std::any_cast<rendossh::ChannelFailureEvent>(&e))
            out.push_back("failure");
        else if (auto* status = std::any_cast<SSHChannelRequestEvent::ExitStatus>(&e))
            out.push_back("exit-status " + std::to_string(status->exitStatus));
        else
            out.push_back("other");
    }
    return out;
}

// Puts a scripted delegate behind an ExecHandler on a recording channel, and takes the channel
// down again when the test leaves its scope, including after a failed ASSERT.
struct ExecChannel {
    explicit ExecChannel(std::shared_ptr<ScriptedExec> delegate, bool withSubsystemHandler = false)
        : exec(std::move(delegate))
    {
        // The lambda captures locals by reference, so this relies on onLoop returning only once
        // the lambda has run. The same holds for fire and the destructor.
        channel->onLoop([&] {
            if (withSubsystemHandler)
                channel->pipeline().addHandler(std::make_shared<SubsystemHandler>(
                    std::make_shared<FolderSFTPDelegate>(root.path()), std::make_shared<EchoShellDelegate>(),
                    channel->eventLoop(), pool));
            channel->pipeline().addHandler(std::make_shared<ExecHandler>(exec, std::string("tester"), pool));
        });
    }
    // A test may already have made the channel inactive, hence the check. The handlers go first,
    // then the pool is given time to finish, because its work may still use the delegate and
    // whatever the test's hooks captured by reference.
    ~ExecChannel()
    {
        channel->onLoop([&] {
            if (channel->isActive())
                channel->goInactive();
            channel->pipeline().removeAllHandlers();
        });
        pool->waitUntilIdle(std::chrono::seconds(10));
    }
    void fire(runtime::AnyMessage event)
    {
        channel->onLoop([&] { channel->pipeline().fireUserInboundEventTriggered(event); });
    }
    // Counts events of every kind and is satisfied by more than n. A surplus event is caught by
    // the exact comparison of replies that follows, not here.
    bool waitReplies(std::size_t n)
    {
        return channel->waitFor([&] { return channel->events().size() >= n; });
    }

    tavik::test::TempDir root;
    std::shared_ptr<DelegatePool> pool = testPool();
    std::shared_ptr<ScriptedExec> exec;
    std::shared_ptr<RecordingChannel> channel = RecordingChannel::make();
};

TEST(ServerExecHandler, ACommandThatCannotStartIsAnsweredWithFailureAndItsChannelClosed)
{
    for (const bool wantReply : {true, false}) {
        SCOPED_TRACE(wantReply ? "reply wanted" : "no reply");
        auto exec = std::make_shared<ScriptedExec>();
        exec->onStart = [](const std::string&) { throw std::runtime_error("no such program"); };
        ExecChannel e(exec);
        e.fire(SSHChannelRequestEvent::ExecRequest{"missing", wantReply});
        // Waits for the close and not for a reply, since the case that wants no reply has no event
        // to wait for.
        ASSERT_TRUE(e.channel->waitFor([&] { return !e.channel->closes().empty(); }));
        // An empty turn on the loop lets work queued before it run, so a stray late reply would be
        // in the list when it is compared.
        e.channel->onLoop([] {});
        EXPECT_EQ(replies(*e.channel),
                  wantReply ? std::vector<std::string>{"failure"} : std::vector<std::string>{});
    }
}

TEST(ServerExecHandler, ACommandThatStartsAfterItsChannelHasGoneIsTerminatedAtOnce)
{
    auto exec = std::make_shared<ScriptedExec>();
    // Declared before the ExecChannel and so destroyed after it: the hook holds a reference to the
    // latch while the destructor waits for the pool.
    Latch starting;
    exec->onStart = [&](const std::string&) { starting.wait(); };
    ExecChannel e(exec);
    e.fire(SSHChannelRequestEvent::ExecRequest{"slow to start", true});
    // The channel may go only once start has been entered. Otherwise the command might never
    // begin, and the test would cover a different case.
    ASSERT_TRUE(starting.waitReached());
    e.channel->onLoop([&] { e.channel->goInactive(); });
    starting.release();
    // The first check waits for the termination. The count is read again once the pool is idle, so
    // a second terminate arriving late would also fail the test.
    EXPECT_TRUE(eventually([&] { return exec->terminated.load() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(e.pool->waitUntilIdle(std::chrono::seconds(10)));
    EXPECT_EQ(exec->terminated.load(), 1);
    EXPECT_EQ(exec->commands(), std::vector<std::string>{"slow to start"});
}

TEST(ServerExecHandler, AChannelServesOneServiceAndRefusesTheRequestsForAnother)
{
    struct Case {
        const char* name;
        runtime::AnyMessage second;
        // The replies to both requests together. The first entry is the success of the exec that
        // takes the channel, so a second request wanting no reply leaves a list of one.
        std::vector<std::string> replies;
    };
    const std::vector<Case> cases{
        {"a second exec", SSHChannelRequestEvent::ExecRequest{"second", true}, {"success", "failure"}},
        {"a second exec wanting no reply", SSHChannelRequestEvent::ExecRequest{"second", false}, {"success"}},
        {"a shell", SSHChannelRequestEvent::ShellRequest{true}, {"success", "failure"}},
        {"the sftp subsystem",
         SSHChannelRequestEvent::SubsystemRequest{true, "sftp"},
         {"success", "failure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto exec = std::make_shared<ScriptedExec>();
        // The subsystem handler is added with delegates for both sftp and a shell, so those
        // requests meet a handler that could serve them and the refusal comes from the channel
        // being taken.
        ExecChannel e(exec, true);
        e.fire(SSHChannelRequestEvent::ExecRequest{"first", true});
        // The second request is sent only after the first is answered, so the channel already has
        // its service by then.
        ASSERT_TRUE(e.waitReplies(1));
        e.fire(c.second);
        // The case without a reply has nothing to wait for and relies on the loop turn and the
        // idle pool below.
        if (c.replies.size() > 1) {
            ASSERT_TRUE(e.waitReplies(c.replies.size()));
        }
        e.channel->onLoop([] {});
        EXPECT_TRUE(e.pool->waitUntilIdle(std::chrono::seconds(10)));
        EXPECT_EQ(replies(*e.channel), c.replies);
        // A refusal alone is not enough: with the pool idle, a second command that had been
        // started anyway would be listed here.
        EXPECT_EQ(exec->commands(), std::vector<std::string>{"first"});
        // Declared after the ExecChannel, so it is released before that destructor runs work on
        // the loop.
        std::lock_guard lock(e.channel->mutex());
        EXPECT_TRUE(e.channel->closes().empty()) << "the first service goes on";
    }
}

TEST(ServerExecHandler, StandardErrorReachesTheClientWhileTheCommandRuns)
{
    // Writes a first line to its standard error and keeps it open until the test ends the command.
    struct Chatty final : ExecDelegate {
        // Kept because finish writes and reports the exit long after start has returned.
        std::shared_ptr<ExecOutputHandler> handler;
        std::shared_ptr<ExecCommandContext> start(const std::string&,
                                                  std::shared_ptr<ExecOutputHandler> h) override
        {
            handler = h;
            h->stdinPipe().closeReadEnd();
            h->stdoutPipe().closeWriteEnd();
            const std::string first = "first warning\n";
            // The 14 bytes are written before start returns, and the write end stays open, so the
            // reader gets data without an end of file.
            EXPECT_EQ(::write(h->stderrPipe().writeEnd(), first.data(), first.size()), ssize_t(first.size()));
            struct Running final : ExecCommandContext {
                void terminate() override {}
            };
            return std::make_shared<Running>();
        }
        void setEnvironmentValue(const std::string&, const std::string&) override {}
        // The order matters: the last text is written, the write end is closed so that the reader
        // sees the end, and only then is the exit reported. The test checks that this text still
        // arrives, although the exit follows it immediately.
        void finish()
        {
            const std::string last = "last words\n";
            EXPECT_EQ(::write(handler->stderrPipe().writeEnd(), last.data(), last.size()),
                      ssize_t(last.size()));
            handler->stderrPipe().closeWriteEnd();
            handler->succeed(3);
        }
    };
    auto exec = std::make_shared<Chatty>();
    auto pool = testPool();
    auto channel = RecordingChannel::make();
    // Joins the pieces, so it does not matter how the output was split into writes. It takes no
    // lock itself; the direct call below holds the channel's mutex around it.
    auto standardError = [&] {
        std::string out;
        for (const auto& w : channel->writes())
            if (auto* d = std::any_cast<rendossh::SSHChannelData>(&w);
                d && d->type == rendossh::SSHChannelData::DataType::stdErr)
                out += d->data.readableString();
        return out;
    };
    channel->onLoop([&] {
        channel->pipeline().addHandler(std::make_shared<ExecHandler>(exec, std::string("tester"), pool));
        channel->pipeline().fireUserInboundEventTriggered(
            SSHChannelRequestEvent::ExecRequest{"chatty", false});
    });
    // Must hold before finish is called: this shows that the text is passed on as it comes and not
    // kept until the command exits.
    EXPECT_TRUE(channel->waitFor([&] { return standardError() == "first warning\n"; }));
    exec->finish();
    EXPECT_TRUE(channel->waitFor([&] { return !channel->closes().empty(); }));
    {
        std::lock_guard lock(channel->mutex());
        EXPECT_EQ(standardError(), "first warning\nlast words\n");
    }
    // The exec request wanted no reply, so no success is listed, only the status given to succeed.
    EXPECT_EQ(replies(*channel), std::vector<std::string>{"exit-status 3"});
    channel->onLoop([&] { channel->pipeline().removeAllHandlers(); });
    EXPECT_TRUE(pool->waitUntilIdle(std::chrono::seconds(10)));
}

TEST(ServerExecHandler, EnvRequestsAreAnsweredInOrderAndReachTheCommandBeforeItStarts)
{
    struct Case {
        const char* name;
        bool environmentFails;
        std::vector<runtime::AnyMessage> requests;
        std::vector<std::string> replies;
        // One entry for each command started: the number of values the delegate had accepted by
        // then.
        std::vector<std::size_t> environmentAtStart;
    };
    // In the first case B wants no reply but still counts: three requests give two replies and a
    // count of 2. In the second, A is refused and not stored, yet the command runs with a count of
    // 0.
    const std::vector<Case> cases{
        {"accepted",
         false,
         {SSHChannelRequestEvent::EnvironmentRequest{"A", "1", true},
          SSHChannelRequestEvent::EnvironmentRequest{"B", "2", false},
          SSHChannelRequestEvent::ExecRequest{"command", true}},
         {"success", "success"},
         {2}},
        {"refused by the delegate",
         true,
         {SSHChannelRequestEvent::EnvironmentRequest{"A", "1", true},
          SSHChannelRequestEvent::ExecRequest{"command", true}},
         {"failure", "success"},
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto exec = std::make_shared<ScriptedExec>();
        exec->environmentFails = c.environmentFails;
        ExecChannel e(exec);
        // All requests are fired in one turn of the loop, so the exec request arrives without
        // waiting for the env answers.
        e.channel->onLoop([&] {
            for (const auto& r : c.requests)
                e.channel->pipeline().fireUserInboundEventTriggered(r);
        });
        ASSERT_TRUE(e.waitReplies(c.replies.size()));
        EXPECT_EQ(replies(*e.channel), c.replies);
        EXPECT_EQ(exec->environmentAtStart(), c.environmentAtStart);
    }
}

TEST(ServerExecHandler, EveryRequestWantingAReplyIsAnsweredInTheOrderItCame)
{
    // A session channel as the server sets it up. The env request's answer waits for the delegate,
    // so any answer that does not queue behind it would overtake it; a client matches answers to its
    // requests by their order alone. No SSH connection stands behind the channel, so a shell cannot
    // be set up here and is answered with a failure.
    using E = SSHChannelRequestEvent;
    const E::PseudoTerminalRequest terminal{true, "xterm", {}, 132, 50, 0, 0};
    struct Case {
        const char* name;
        // Decides whether the server is given a shell delegate at all.
        bool withShell;
        std::optional<std::string> forcedCommand;
        std::vector<runtime::AnyMessage> requests; // after an env request wanting a reply
        std::vector<std::string> replies;          // after the env request's
    };
    // For "a subsystem no one serves" the whole list is success for env, failure for the
    // subsystem, success for the exec. A refusal sent without queueing would be recorded first and
    // give failure, success, success.
    const std::vector<Case> cases{
        {"terminal for a shell",
         true,
         std::nullopt,
         {terminal, E::ShellRequest{true}},
         {"success", "failure"}},
        {"a second terminal", true, std::nullopt, {terminal, terminal}, {"success", "failure"}},
        {"terminal wanting no reply",
         true,
         std::nullopt,
         {E::PseudoTerminalRequest{false, "xterm", {}, 80, 24, 0, 0}, E::ShellRequest{true}},
         {"failure"}},
        // A command runs on pipes: no terminal is granted, and the command still runs.
        {"terminal without a shell",
         false,
         std::nullopt,
         {terminal, E::ExecRequest{"ls", true}},
         {"failure", "success"}},
        {"terminal with a forced command",
         true,
         "backup",
         {terminal, E::ShellRequest{true}},
         {"failure", "success"}},
        {"a subsystem no one serves",
         false,
         std::nullopt,
         {E::SubsystemRequest{true, "x"}, E::ExecRequest{"ls", true}},
         {"failure", "success"}},
        {"a second service",
         false,
         std::nullopt,
         {E::ExecRequest{"ls", true}, E::ExecRequest{"again", true}},
         {"success", "failure"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KorvaneServerDelegate server;
        auto exec = std::make_shared<ScriptedExec>();
        Latch environment;
        exec->onEnvironment = [&] { environment.wait(); };
        server.exec.set(exec);
        if (c.withShell)
            server.shell.set(std::make_shared<EchoShellDelegate>());
        auto channel = RecordingChannel::make();
        channel->onLoop([&] {
            // The server's own initializer sets up the handlers, so their order and the forced
            // command are tested as the server arranges them, unlike in the tests that add the
            // handlers by hand.
            server.initializeSshChildChannel(channel, rendossh::SSHChannelType::session(),
                                             std::string("tester"), c.forcedCommand);
            channel->pipeline().fireUserInboundEventTriggered(E::EnvironmentRequest{"LANG", "C", true});
            for (const auto& r : c.requests)
                channel->pipeline().fireUserInboundEventTriggered(r);
        });
        // By now every request has been fired while the env call is still held, so any answer sent
        // too early is already recorded ahead of the env one when the latch opens.
        ASSERT_TRUE(environment.waitReached());
        environment.release();
        std::vector<std::string> expected{"success"};
        expected.insert(expected.end(), c.replies.begin(), c.replies.end());
        EXPECT_TRUE(channel->waitFor([&] { return channel->events().size() >= expected.size(); }));
        channel->onLoop([] {});
        EXPECT_EQ(replies(*channel), expected);
        channel->onLoop([&] {
            if (channel->isActive())
                channel->goInactive();
            channel->pipeline().removeAllHandlers();
        });
        // The wait comes before the end of the iteration because pool work may still refer to the
        // latch and the delegate, which are destroyed there.
        EXPECT_TRUE(server.pool->waitUntilIdle(std::chrono::seconds(10)));
    }
}

} // namespace
