/*
 * Tests the handlers behind a remote command and an interactive shell without a network: a fake
 * channel stands in for the connection, and the tests fire inbound data, exit events, errors and
 * closure through its pipeline. Pipeline calls run on the event loop's thread while the test
 * thread waits, so what the fake records is either locked or atomic. Command tests read the
 * outcome from a promise and the bytes from a shared bounded answer. Shell tests attach the shell
 * to the channel before adding its handler, then process Qt events until the callbacks or the
 * channel show the result.
 */
#include "RendoSSH/ChildChannels/ChannelDataConsumedEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelPipeline.h"
#include "Support/AwaitFuture.h"
#include "Tavik/Embedded/CommandChannelHandler.h"
#include "Tavik/Embedded/EmbeddedShell.h"
#include "Tavik/Embedded/ShellChannelHandler.h"
#include "Tavik/Transport/Listing/BoundedAnswer.h"
#include "Tavik/Transport/TransportError.h"

#include <gtest/gtest.h>

#include <mutex>

using rendossh::SSHChannelData;
using rendossh::SSHChannelRequestEvent;
using tavik::CommandChannelHandler;
namespace tt = tavik::test;

namespace {

// A channel whose core records what the handlers send.
class FakeChannel final : public runtime::Channel {
public:
    explicit FakeChannel(runtime::EventLoop& loop) : Channel(loop) {}
    bool isActive() const override { return !closed; }
    bool isWritable() const override { return true; }
    void setOptionSync(runtime::ChannelOption, std::any) override {}
    std::any getOptionSync(runtime::ChannelOption) override { return {}; }
    void write0(runtime::AnyMessage data, runtime::OptionalPromise promise) override
    {
        std::lock_guard lock(mutex);
        // The pointer form of any_cast gives null for another type instead of throwing, so a
        // message that is not channel data goes unrecorded but still has its promise fulfilled.
        if (const auto* message = std::any_cast<SSHChannelData>(&data))
            written.append(QByteArray::fromStdString(message->data.readableString()));
        // The promise is optional; when there is one it succeeds at once, so nothing waiting on a
        // write hangs.
        if (promise)
            promise->succeed();
    }
    void flush0() override {}
    void read0() override {}
    void close0(runtime::CloseMode, runtime::OptionalPromise promise) override
    {
        // Set before the promise succeeds, so whoever waits for the close already finds the
        // channel inactive. Nothing here fires channelInactive; a test that wants it fires it
        // itself.
        closed = true;
        if (promise)
            promise->succeed();
    }
    void triggerUserOutboundEvent0(runtime::AnyMessage event, runtime::OptionalPromise promise) override
    {
        std::lock_guard lock(mutex);
        if (const auto* change = std::any_cast<SSHChannelRequestEvent::WindowChangeRequest>(&event))
            sizes.push_back({change->terminalCharacterWidth, change->terminalRowHeight});
        // Adds up the byte counts reported as consumed, so a test compares a running total and not
        // single events.
        if (const auto* used = std::any_cast<rendossh::ChannelDataConsumedEvent>(&event))
            consumed += used->byteCount;
        if (promise)
            promise->succeed();
    }

    // Guards written, sizes and consumed, which change while a test may be polling them from its
    // own thread. The closed flag is atomic instead and is read without the lock.
    std::mutex mutex;
    QByteArray written;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::size_t consumed = 0;
    std::atomic<bool> closed{false};
};

// The text ends at its first NUL, so a payload cannot contain one; other bytes, such as 0xff, are
// fine.
SSHChannelData data(const char* text, bool stdErr = false)
{
    return SSHChannelData{stdErr ? SSHChannelData::DataType::stdErr : SSHChannelData::DataType::channel,
                          rendossh::ByteBuffer::fromString(text)};
}

// The loop is declared before the channel built on it, so the channel member is released first
// when the fixture is destroyed.
struct HandlerTest : ::testing::Test {
    runtime::EventLoop loop;
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>(loop);

    // Waits until fn has run, which is what lets callers capture their locals by reference. Call
    // it from the test thread: a task on the loop that waited here would be waiting for its own
    // thread.
    template <class F> void onLoop(F fn) { loop.submit(std::move(fn)).wait(); }
};

using CommandChannelHandlerTest = HandlerTest;

TEST_F(CommandChannelHandlerTest, HowTheCommandEndedDecidesTheStatus)
{
    struct Case {
        const char* name;
        // Fired in this order; std::any lets one table mix statuses, signals and no event at all.
        std::vector<std::any> events;
        std::int32_t status;
    };
    // A signal becomes 128 plus its number: KILL is 9, giving 137, and TERM is 15, giving 143. An
    // unknown signal, no ending event, and a status that does not fit the signed 32-bit field all
    // give 255.
    const Case cases[] = {
        {"exit status", {SSHChannelRequestEvent::ExitStatus{3}}, 3},
        {"zero", {SSHChannelRequestEvent::ExitStatus{0}}, 0},
        {"later status wins",
         {SSHChannelRequestEvent::ExitStatus{1}, SSHChannelRequestEvent::ExitStatus{2}},
         2},
        {"killed", {SSHChannelRequestEvent::ExitSignal{"KILL", "", "", false}}, 137},
        {"terminated", {SSHChannelRequestEvent::ExitSignal{"TERM", "", "", true}}, 143},
        {"unknown signal", {SSHChannelRequestEvent::ExitSignal{"FOO", "", "", false}}, 255},
        {"ended without a word", {}, 255},
        {"status beyond 32-bit signed", {SSHChannelRequestEvent::ExitStatus{0xFFFFFFFFu}}, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ch = std::make_shared<FakeChannel>(loop);
        runtime::Promise<tavik::CommandEnding> result(loop);
        auto answer = std::make_shared<tavik::BoundedAnswer>(tavik::AnswerBound::standard());
        onLoop([&] {
            ch->pipeline().addHandler(std::make_shared<CommandChannelHandler>(result, answer));
            // An error chunk between two output chunks shows that the streams are kept apart and
            // each is joined in order: "out " and "more" make "out more".
            ch->pipeline().fireChannelRead(data("out "));
            ch->pipeline().fireChannelRead(data("err", true));
            ch->pipeline().fireChannelRead(data("more"));
            for (const auto& event : c.events)
                ch->pipeline().fireUserInboundEventTriggered(event);
            // The outcome has to wait for this. With two statuses the second must still count, and
            // in the case without events this is the only sign that the command ended.
            ch->pipeline().fireChannelInactive();
        });
        const tavik::CommandEnding outcome = result.future().wait();
        EXPECT_EQ(outcome.exitStatus, c.status);
        EXPECT_EQ(answer->output(), "out more");
        EXPECT_EQ(answer->error(), "err");
    }
}

TEST_F(CommandChannelHandlerTest, TheStreamsKeepTheServersBytes)
{
    runtime::Promise<tavik::CommandEnding> result(loop);
    auto answer = std::make_shared<tavik::BoundedAnswer>(tavik::AnswerBound::standard());
    onLoop([&] {
        channel->pipeline().addHandler(std::make_shared<CommandChannelHandler>(result, answer));
        // 0xff never occurs in valid UTF-8, so a detour through decoded text would alter it. The
        // literal is split because "b" is a hex digit and would otherwise be read as part of the
        // escape.
        channel->pipeline().fireChannelRead(data("a\xff"
                                                 "b"));
        channel->pipeline().fireUserInboundEventTriggered(SSHChannelRequestEvent::ExitStatus{0});
        channel->pipeline().fireChannelInactive();
    });
    result.future().wait();
    EXPECT_EQ(answer->output(), QByteArray("a\xff"
                                           "b"));
}

TEST_F(CommandChannelHandlerTest, AnAnswerPastItsBoundEndsTheCommandWithItsSentence)
{
    runtime::Promise<tavik::CommandEnding> result(loop);
    // The bound covers both streams together: 5 bytes of output and 3 of error make exactly 8,
    // which is still allowed, and the ninth byte goes past it.
    auto answer = std::make_shared<tavik::BoundedAnswer>(tavik::AnswerBound::upTo(8));
    onLoop([&] {
        channel->pipeline().addHandler(std::make_shared<CommandChannelHandler>(result, answer));
        channel->pipeline().fireChannelRead(data("12345"));
        channel->pipeline().fireChannelRead(data("678", true));
        EXPECT_FALSE(channel->closed);
        channel->pipeline().fireChannelRead(data("9"));
        // What was already on its way is not taken.
        channel->pipeline().fireChannelRead(data("more"));
        // A clean exit status arriving after the bound was passed must not turn the failure into a
        // success.
        channel->pipeline().fireUserInboundEventTriggered(SSHChannelRequestEvent::ExitStatus{0});
        channel->pipeline().fireChannelInactive();
    });
    try {
        result.future().wait();
        ADD_FAILURE() << "an answer past its bound ended the command normally";
    } catch (const tavik::TransportError& error) {
        EXPECT_EQ(error.payload(), tavik::BoundedAnswer::tooLarge(8));
    }
    EXPECT_TRUE(channel->closed);
    // Even the 8 bytes that fitted are gone once the answer is refused, so no caller can mistake a
    // part for the whole.
    EXPECT_TRUE(answer->output().isEmpty());
    EXPECT_TRUE(answer->error().isEmpty());
}

TEST_F(CommandChannelHandlerTest, ErrorFailsTheCommandAndClosesTheChannel)
{
    runtime::Promise<tavik::CommandEnding> result(loop);
    onLoop([&] {
        channel->pipeline().addHandler(std::make_shared<CommandChannelHandler>(
            result, std::make_shared<tavik::BoundedAnswer>(tavik::AnswerBound::standard())));
        // No channelInactive follows, so the error alone has to settle the promise; otherwise the
        // wait below would never return.
        channel->pipeline().fireErrorCaught(std::make_exception_ptr(std::runtime_error("broken")));
    });
    EXPECT_THROW(result.future().wait(), std::runtime_error);
    EXPECT_TRUE(channel->closed);
}

using ShellChannelTest = HandlerTest;

struct ShellEvents {
    QList<QByteArray> output;
    QStringList closes;
};

// The callbacks hold a reference to events, so it must outlive every delivery from the shell.
std::shared_ptr<tavik::EmbeddedShell> boundShell(ShellEvents& events)
{
    auto shell = tavik::EmbeddedShell::create();
    shell->setOnOutput([&events](const QByteArray& bytes) { events.output.append(bytes); });
    shell->setOnClose([&events](const QString& message) { events.closes.append(message); });
    return shell;
}

TEST_F(ShellChannelTest, OutputThenOneClosingMessageInOrder)
{
    struct Case {
        const char* name;
        std::vector<std::any> events;
        bool error;
        QString message;
    };
    // The last status counts, and a status beats a signal even when the signal came first. In the
    // signal name with unprintable content, the escape character and the "[" are dropped while
    // "2J" stays, and that name gets no "SIG" prefix.
    const Case cases[] = {
        {"exit status",
         {SSHChannelRequestEvent::ExitStatus{3}},
         false,
         "셸이 종료되었습니다. (종료 코드: 3)"},
        {"two statuses",
         {SSHChannelRequestEvent::ExitStatus{1}, SSHChannelRequestEvent::ExitStatus{4}},
         false,
         "셸이 종료되었습니다. (종료 코드: 4)"},
        {"killed by a signal",
         {SSHChannelRequestEvent::ExitSignal{"KILL", "", "", false}},
         false,
         "셸이 종료되었습니다. (신호: SIGKILL)"},
        {"killed with a core dump",
         {SSHChannelRequestEvent::ExitSignal{"SEGV", "", "", true}},
         false,
         "셸이 종료되었습니다. (신호: SIGSEGV, 코어 덤프)"},
        {"a server's own signal, with what cannot be shown",
         {SSHChannelRequestEvent::ExitSignal{"XCPU@example.org\x1b[2J", "", "", false}},
         false,
         "셸이 종료되었습니다. (신호: XCPU@example.org2J)"},
        {"a status wins over a signal",
         {SSHChannelRequestEvent::ExitSignal{"TERM", "", "", false}, SSHChannelRequestEvent::ExitStatus{0}},
         false,
         "셸이 종료되었습니다. (종료 코드: 0)"},
        {"neither, on a channel without its connection", {}, false, "연결이 닫혔습니다."},
        {"error", {}, true, "연결 오류: 예상하지 못한 오류가 났습니다: broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellEvents events;
        auto shell = boundShell(events);
        auto ch = std::make_shared<FakeChannel>(loop);
        shell->attach(ch);
        onLoop([&] {
            ch->pipeline().addHandler(std::make_shared<tavik::ShellChannelHandler>(shell));
            // Even chunks are "o" on standard output and odd ones "e" on standard error. Getting
            // "oe" 50 times back shows that the shell keeps the order of arrival across both
            // streams.
            for (int i = 0; i < 100; ++i)
                ch->pipeline().fireChannelRead(data(i % 2 ? "e" : "o", i % 2));
            for (const auto& event : c.events)
                ch->pipeline().fireUserInboundEventTriggered(event);
            if (c.error)
                ch->pipeline().fireErrorCaught(std::make_exception_ptr(std::runtime_error("broken pipe")));
            // Also fired after an error, where it must not add a second closing message.
            ch->pipeline().fireChannelInactive();
        });
        ASSERT_TRUE(tt::processEventsUntil([&] { return !events.closes.isEmpty(); }));
        // One more round of events gives a surplus closing message the chance to appear before the
        // list is compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(events.closes, QStringList{c.message});
        QByteArray all;
        for (const auto& chunk : events.output)
            all += chunk;
        EXPECT_EQ(all, QByteArray("oe").repeated(50));
        // Only an error makes the handler close the channel itself; in the other cases the far
        // side has already ended it.
        EXPECT_EQ(ch->closed.load(), c.error);
        // A real channel lets go of its handlers once closed, which ends the shell's cycle.
        onLoop([&] { ch->pipeline().removeAllHandlers(); });
    }
}

TEST_F(ShellChannelTest, WritesResizesAndCloseGoToTheChannel)
{
    ShellEvents events;
    auto shell = boundShell(events);
    shell->write("lost"); // not attached yet
    shell->attach(channel);
    onLoop([&] { channel->pipeline().addHandler(std::make_shared<tavik::ShellChannelHandler>(shell)); });
    shell->write("ls\n");
    shell->write("exit\n");
    shell->resize(120, 40);
    // Writes and resizes reach the channel asynchronously, so the test polls. The exact match also
    // shows that "lost", written before attach, was dropped and not queued.
    ASSERT_TRUE(tt::processEventsUntil([&] {
        std::lock_guard lock(channel->mutex);
        return channel->written == "ls\nexit\n" && channel->sizes.size() == 1;
    }));
    // Columns come first, then rows: resize(120, 40) arrives as width 120 and height 40.
    EXPECT_EQ(channel->sizes.front(), (std::pair<std::uint32_t, std::uint32_t>{120, 40}));
    shell->close();
    ASSERT_TRUE(tt::processEventsUntil([&] { return channel->closed.load(); }));
    onLoop([&] { channel->pipeline().removeAllHandlers(); });
}

TEST_F(ShellChannelTest, TheChannelHearsOfOutputOnlyOnceTheTerminalHasTakenIt)
{
    auto shell = tavik::EmbeddedShell::create();
    shell->attach(channel);
    const auto consumed = [&] {
        std::lock_guard lock(channel->mutex);
        return channel->consumed;
    };
    onLoop([&] {
        channel->pipeline().addHandler(std::make_shared<tavik::ShellChannelHandler>(shell));
        channel->pipeline().fireChannelRead(data("first "));
        channel->pipeline().fireChannelRead(data("lines", true));
    });
    // Nobody bound yet: the output is held on the main thread, and the channel hears nothing.
    ASSERT_TRUE(tt::processEventsUntil([&] { return shell->queuedBytes() == 0; }));
    // An empty task makes a round trip through the loop, so a report of consumption already queued
    // there would run before the zero is checked.
    onLoop([] {});
    EXPECT_EQ(consumed(), 0u);

    QByteArray seen;
    shell->setOnOutput([&](const QByteArray& bytes) {
        // Taken by the terminal before the channel is told.
        EXPECT_EQ(consumed(), std::size_t(seen.size()));
        seen += bytes;
    });
    // Checked without processing events: binding the callback hands over the held output during
    // the call itself. The 6 bytes of "first " and 5 of "lines" make the 11 awaited next.
    EXPECT_EQ(seen, QByteArray("first lines"));
    ASSERT_TRUE(tt::processEventsUntil([&] { return consumed() == 11u; }));

    // After an unbind the output is dropped, and counted as taken all the same.
    shell->setOnOutput(nullptr);
    onLoop([&] { channel->pipeline().fireChannelRead(data("late")); });
    // The 4 bytes of "late" raise the total from 11 to 15 although no callback saw them. Were
    // dropped output not counted, the channel would go on treating it as untaken.
    ASSERT_TRUE(tt::processEventsUntil([&] { return consumed() == 15u; }));
    EXPECT_EQ(seen, QByteArray("first lines"));
    onLoop([&] { channel->pipeline().removeAllHandlers(); });
}

} // namespace
