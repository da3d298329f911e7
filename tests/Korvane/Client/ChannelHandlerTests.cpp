// The channel data wrappers and the buffered-exec handler on a recording channel.
#include "Korvane/Client/SSHClientCommandFailed.h"
#include "Korvane/Client/SSHClientInboundChannelHandler.h"
#include "Korvane/Client/TTYSTDError.h"
#include "Korvane/DirectTCPIP/Client/DataToBufferCodec.h"
#include "Korvane/Exec/Client/SignalExitCode.h"
#include "Korvane/Exec/Client/TTYHandler.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/SSHChannelDataUnwrapper.h"
#include "Korvane/SSHChannelError.h"
#include "Korvane/SSHInboundChannelDataWrapper.h"
#include "Korvane/SSHOutboundChannelDataUnwrapper.h"
#include "Korvane/SSHOutboundChannelDataWrapper.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace korvane;
using rendossh::ByteBuffer;
using rendossh::SSHChannelData;
using Event = rendossh::SSHChannelRequestEvent;

namespace {

// A channel whose core keeps what was written to it and the options set on it.
class RecordingChannel final : public runtime::Channel {
public:
    explicit RecordingChannel(runtime::EventLoop& loop) : Channel(loop) {}
    bool isActive() const override { return true; }
    bool isWritable() const override { return true; }
    // Keeps the one option the handlers are expected to set and ignores others. The any_cast
    // throws if the value is not exactly a bool.
    void setOptionSync(runtime::ChannelOption option, std::any value) override
    {
        if (option == runtime::ChannelOption::allowRemoteHalfClosure())
            halfClosure = std::any_cast<bool>(value);
    }
    std::any getOptionSync(runtime::ChannelOption) override { return {}; }
    // The message is stored as it arrives, so a test can any_cast it to see which type the
    // handlers produced. The promise succeeds at once, which lets a test wait for its write
    // without any real transport.
    void write0(runtime::AnyMessage data, runtime::OptionalPromise promise) override
    {
        writes.push_back(std::move(data));
        if (promise)
            promise->succeed();
    }
    // Writes are recorded before any flush, so there is nothing to do here.
    void flush0() override {}
    void read0() override {}
    // Counts the call but changes no state: isActive() goes on returning true, and a test learns
    // of a close from the counter.
    void close0(runtime::CloseMode, runtime::OptionalPromise promise) override
    {
        ++closes;
        if (promise)
            promise->succeed();
    }
    // Starts as false, so a true value shows that a handler asked for half closure.
    bool halfClosure = false;
    int closes = 0;
    std::vector<runtime::AnyMessage> writes;
};

// The last handler: records what reaches the end of the pipeline.
class Sink final : public runtime::ChannelHandler {
public:
    // Stores the message and does not pass it on, so reads holds exactly what the handlers in
    // front let through, in order.
    void channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage data) override
    {
        reads.push_back(std::move(data));
    }
    void errorCaught(runtime::ChannelHandlerContext&, std::exception_ptr error) override
    {
        errors.push_back(error);
    }
    void userInboundEventTriggered(runtime::ChannelHandlerContext&, runtime::AnyMessage event) override
    {
        events.push_back(std::move(event));
    }
    std::vector<runtime::AnyMessage> reads;
    std::vector<std::exception_ptr> errors;
    std::vector<runtime::AnyMessage> events;
};

// A channel, its loop and a sink for one test case. The loop is declared first because the channel
// is built on it, and since members are destroyed in reverse order it also goes last.
struct Pipeline {
    runtime::EventLoop loop;
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>(loop);
    std::shared_ptr<Sink> sink = std::make_shared<Sink>();

    // Runs fn on the loop and blocks until it has finished. Callers may therefore capture locals
    // by reference and read the recorded results on the test thread afterwards. Do not call it
    // from the loop itself, which would be waiting for its own work.
    void on(std::function<void()> fn) { loop.submit(std::move(fn)).wait(); }
    // Handlers are removed on the loop while the channel, the sink and the loop still exist, since
    // a destructor's body runs before the members go.
    ~Pipeline()
    {
        on([&] { channel->pipeline().removeAllHandlers(); });
    }
};

SSHChannelData data(SSHChannelData::DataType type, const std::string& text)
{
    return SSHChannelData{type, ByteBuffer::fromString(text)};
}

// Standard error beside the stream (a login script's greeting on an SFTP channel) is dropped, not
// an error that would end the stream.
TEST(ChannelDataWrappers, InboundUnwrappersPassOrdinaryDataAndDropStandardError)
{
    // Both handler types go through the same steps and must give the same result.
    for (bool codec : {false, true}) {
        SCOPED_TRACE(codec ? "DataToBufferCodec" : "SSHChannelDataUnwrapper");
        Pipeline p;
        p.on([&] {
            p.channel->pipeline().addHandler(codec ? std::make_shared<DataToBufferCodec>()
                                                   : std::make_shared<SSHChannelDataUnwrapper>());
            p.channel->pipeline().addHandler(p.sink);
            p.channel->pipeline().fireChannelRead(data(SSHChannelData::DataType::channel, "0123456789"));
            // Sits between two ordinary reads, so the test also sees that data after the dropped
            // message still arrives.
            p.channel->pipeline().fireChannelRead(data(SSHChannelData::DataType::stdErr, "oops"));
            p.channel->pipeline().fireChannelRead(data(SSHChannelData::DataType::channel, "ab"));
        });
        // Nothing in the test sets this option, so adding the handler must have done it.
        EXPECT_TRUE(p.channel->halfClosure);
        ASSERT_EQ(p.sink->reads.size(), 2u);
        EXPECT_EQ(std::any_cast<ByteBuffer>(p.sink->reads[0]).readableString(), "0123456789");
        EXPECT_EQ(std::any_cast<ByteBuffer>(p.sink->reads[1]).readableString(), "ab");
        EXPECT_TRUE(p.sink->errors.empty());
        EXPECT_EQ(p.channel->closes, 0);
    }
}

TEST(ChannelDataWrappers, OutboundWrappersTagBytesAndUnwrapperStripsTheTag)
{
    // make is a factory, so the handler is created on the loop of its own case. The type of
    // written differs from row to row: the wrapper takes a ByteBuffer, the codec raw Bytes, and
    // the unwrapper an SSHChannelData.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<runtime::ChannelHandler>()> make;
        runtime::AnyMessage written;
        std::optional<SSHChannelData::DataType> expectedType; // none: plain bytes reach the core
    };
    std::vector<Case> cases{
        {"wrapper", [] { return std::make_shared<SSHOutboundChannelDataWrapper>(); },
         ByteBuffer::fromString("hello"), SSHChannelData::DataType::channel},
        {"codec", [] { return std::make_shared<DataToBufferCodec>(); },
         runtime::Bytes{'h', 'e', 'l', 'l', 'o'}, SSHChannelData::DataType::channel},
        {"tty handler",
         [] {
             // The constructor needs a promise for the command's result, which this case never
             // looks at. The lambda captures nothing and cannot reach the case's loop, so it takes
             // one from the shared group.
             runtime::Promise<ByteBuffer> unused(runtime::EventLoopGroup::shared().next());
             return std::make_shared<TTYHandler>(16, unused);
         },
         ByteBuffer::fromString("hello"), SSHChannelData::DataType::channel},
        {"unwrapper, standard error", [] { return std::make_shared<SSHOutboundChannelDataUnwrapper>(); },
         data(SSHChannelData::DataType::stdErr, "hello"), std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipeline p;
        runtime::Promise<void> written(p.loop);
        p.on([&] {
            p.channel->pipeline().addHandler(c.make());
            p.channel->pipeline().write(c.written, written);
        });
        // Returns once the promise given to write() is completed, so the handler has to hand it on
        // along with the converted message.
        written.future().wait();
        ASSERT_EQ(p.channel->writes.size(), 1u);
        if (c.expectedType) {
            // A cast to a reference throws std::bad_any_cast when the stored type differs, so a
            // message that reached the core without its tag fails here.
            auto& out = std::any_cast<SSHChannelData&>(p.channel->writes[0]);
            EXPECT_EQ(out.type, *c.expectedType);
            EXPECT_EQ(out.data.readableString(), "hello");
        } else {
            EXPECT_EQ(std::any_cast<ByteBuffer&>(p.channel->writes[0]).readableString(), "hello");
        }
    }
}

TEST(ChannelDataWrappers, InboundWrapperTagsBytesAsChannelData)
{
    Pipeline p;
    p.on([&] {
        // The wrapper comes before the sink, so the plain buffer fired at the front passes through
        // it and arrives tagged.
        p.channel->pipeline().addHandler(std::make_shared<SSHInboundChannelDataWrapper>());
        p.channel->pipeline().addHandler(p.sink);
        p.channel->pipeline().fireChannelRead(ByteBuffer::fromString("abc"));
    });
    ASSERT_EQ(p.sink->reads.size(), 1u);
    EXPECT_EQ(std::any_cast<SSHChannelData>(p.sink->reads[0]),
              data(SSHChannelData::DataType::channel, "abc"));
}

TEST(ChannelDataWrappers, AnOutboundPayloadThatIsNotChannelDataIsRefused)
{
    Pipeline p;
    runtime::Promise<void> written(p.loop);
    p.on([&] {
        p.channel->pipeline().addHandler(std::make_shared<SSHOutboundChannelDataUnwrapper>());
        p.channel->pipeline().addHandler(p.sink);
        // The message type accepts any value, so a wrong type cannot be caught at compile time and
        // the handler has to refuse it at run time.
        p.channel->pipeline().write(std::string("not channel data"), written);
    });
    // The refusal shows in three places: the write's promise fails, nothing reaches the core, and
    // the error also travels through the pipeline to the sink.
    EXPECT_THROW(written.future().wait(), SSHChannelError);
    EXPECT_TRUE(p.channel->writes.empty());
    ASSERT_EQ(p.sink->errors.size(), 1u);
}

// What a buffered command ends with after a sequence of inbound happenings.
std::string outcome(const runtime::Future<ByteBuffer>& f)
{
    // Asked first because wait() would block on a command that has no result yet; the test then
    // reports "pending" instead of hanging.
    if (!f.isDone())
        return "pending";
    // wait() rethrows the stored failure, and each type becomes a text with its own prefix.
    // Comparing texts lets one table hold successes and failures side by side. An exception of
    // another type escapes and fails the test.
    try {
        return "output:" + f.wait().readableString();
    } catch (const SSHClientCommandFailed& e) {
        return "exit " + std::to_string(e.exitCode);
    } catch (const TTYSTDError& e) {
        return "stderr:" + e.message.readableString();
    } catch (const KorvaneError& e) {
        return e.what();
    }
}

TEST(TTYHandler, TheFirstDecisiveHappeningDecidesTheCommandsResult)
{
    using T = SSHChannelData::DataType;
    struct Case {
        const char* name;
        // The most bytes of output or of standard error to keep. Output over it fails the command,
        // while standard error is cut: "abc" and "defgh" with a limit of 4 give "abcd".
        std::size_t limit;
        std::vector<runtime::AnyMessage> happenings; // SSHChannelData reads or user events, in order
        std::string outcome;
        // How many user events the sink sees. The exit status, the exit signal and the failure
        // event are used up by the handler; the success event goes on.
        std::size_t eventsPassedOn;
    };
    // Later happenings do not undo an earlier decision: "ab" and "cd" exceed a limit of 3, and the
    // status 0 that follows does not turn this back into a success. A nonzero status or a signal
    // outranks collected text, so "partial" is lost and KILL gives 128 + 9 = 137.
    std::vector<Case> cases{
        {"output then status 0", 6, {data(T::channel, "hello\n"), Event::ExitStatus{0}}, "output:hello\n", 0},
        {"output exactly at the limit",
         4,
         {data(T::channel, "ab"), data(T::channel, "cd")},
         "output:abcd",
         0},
        {"output crossing the limit",
         3,
         {data(T::channel, "ab"), data(T::channel, "cd"), Event::ExitStatus{0}},
         "commandOutputTooLarge",
         0},
        {"standard error only", 16, {data(T::stdErr, "warn\n"), Event::ExitStatus{0}}, "stderr:warn\n", 0},
        {"standard error is bounded",
         4,
         {data(T::stdErr, "abc"), data(T::stdErr, "defgh")},
         "stderr:abcd",
         0},
        {"status 3 wins over standard error", 16, {data(T::stdErr, "x"), Event::ExitStatus{3}}, "exit 3", 0},
        {"killed by a signal",
         16,
         {data(T::channel, "partial"), Event::ExitSignal{"KILL", "", "", false}},
         "exit 137",
         0},
        {"exec refused", 16, {rendossh::ChannelFailureEvent{}}, "channelFailure", 0},
        {"exec accepted is passed on",
         16,
         {rendossh::ChannelSuccessEvent{}, data(T::channel, "ok")},
         "output:ok",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipeline p;
        runtime::Promise<ByteBuffer> done(p.loop);
        // The whole sequence is one task on the loop, so no other work comes between the
        // happenings and the teardown.
        p.on([&] {
            p.channel->pipeline().addHandler(std::make_shared<TTYHandler>(c.limit, done));
            p.channel->pipeline().addHandler(p.sink);
            for (const auto& h : c.happenings) {
                // Channel data enters as a read and the rest as user events, the two ways in which
                // a channel delivers them.
                if (h.type() == typeid(SSHChannelData))
                    p.channel->pipeline().fireChannelRead(h);
                else
                    p.channel->pipeline().fireUserInboundEventTriggered(h);
            }
            // The channel ends: the pipeline is torn down.
            p.channel->pipeline().removeAllHandlers();
        });
        EXPECT_TRUE(p.channel->halfClosure);
        // Rows without an exit status rely on the teardown to settle the result; if removing the
        // handler did not complete the promise, they would read "pending".
        EXPECT_EQ(outcome(done.future()), c.outcome);
        EXPECT_EQ(p.sink->events.size(), c.eventsPassedOn);
        // Command output is collected for the promise and is not also passed down the pipeline.
        EXPECT_TRUE(p.sink->reads.empty());
    }
}

TEST(TTYHandler, SignalsMapToTheShellsExitCodes)
{
    // Known signals give 128 plus their number, as shells do: TERM is 15, so 143. A "SIG" prefix
    // is accepted, so SIGINT gives 128 + 2 = 130. PWR and an empty name fall back to 255.
    std::vector<std::pair<std::string, int>> cases{
        {"KILL", 137}, {"TERM", 143}, {"SIGINT", 130}, {"SEGV", 139}, {"HUP", 129}, {"PWR", 255}, {"", 255},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(exitCodeForSignal(name), code) << name;
}

} // namespace

namespace {

TEST(SSHClientInboundChannelHandler, ServesOnlyForwardedChannelsItWasToldAbout)
{
    runtime::EventLoop loop;
    auto channel = std::make_shared<RecordingChannel>(loop);
    SSHClientInboundChannelHandler handler;
    auto origin = rendossh::IPEndpoint::parse("10.0.0.5", 40000);
    int served = 0;
    // Returns true for a new address and port. The initializer runs later, when a matching channel
    // is handled, and the originator it receives must be the one from the channel request.
    EXPECT_TRUE(handler.registerForward(
        {"0.0.0.0", 8080},
        [&](std::shared_ptr<runtime::Channel>, const rendossh::SSHChannelType::ForwardedTCPIP& forwarded) {
            ++served;
            EXPECT_EQ(forwarded.originatorAddress, origin);
            return loop.makeSucceededVoidFuture();
        }));
    // A second registration for the same address and port is refused and must leave the first in
    // place. If the null initializer had replaced it, served would not reach 1 below.
    EXPECT_FALSE(handler.registerForward({"0.0.0.0", 8080}, nullptr));

    struct Case {
        const char* name;
        rendossh::SSHChannelType type;
        std::string outcome;
    };
    // The unknown forward differs from the registered one by its port alone, so the lookup has to
    // compare the port as well as the host. Session and direct-tcpip channels are turned away for
    // their type, with a different error.
    std::vector<Case> cases{
        {"registered forward",
         rendossh::SSHChannelType::forwardedTCPIP(
             rendossh::SSHChannelType::ForwardedTCPIP("0.0.0.0", 8080, origin)),
         "ok"},
        {"unknown forward",
         rendossh::SSHChannelType::forwardedTCPIP(
             rendossh::SSHChannelType::ForwardedTCPIP("0.0.0.0", 8081, origin)),
         "channelCreationFailed"},
        {"session", rendossh::SSHChannelType::session(), "unsupported"},
        {"direct-tcpip",
         rendossh::SSHChannelType::directTCPIP(rendossh::SSHChannelType::DirectTCPIP("db", 5432, origin)),
         "unsupported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called outside the try block, so a refusal has to arrive through the returned future; an
        // exception thrown by the call itself would fail the test.
        auto result = handler.handleChannel(channel, c.type);
        std::string outcome;
        try {
            result.wait();
            outcome = "ok";
        } catch (const KorvaneError& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
    // One of the four channels matches, so the initializer must not have run for the refused ones.
    EXPECT_EQ(served, 1);
    handler.unregisterForward({"0.0.0.0", 8080});
    // Accepted again, which shows that the removal freed the entry.
    EXPECT_TRUE(handler.registerForward({"0.0.0.0", 8080}, nullptr));
}

TEST(SSHClientInboundChannelHandler, AnInitializerMayChangeTheForwardsItself)
{
    // A one-shot forward cancels itself from its initializer, and another one arrives meanwhile:
    // both reach the table the handler was consulting.
    runtime::EventLoop loop;
    auto channel = std::make_shared<RecordingChannel>(loop);
    auto handler = std::make_shared<SSHClientInboundChannelHandler>();
    auto origin = rendossh::IPEndpoint::parse("10.0.0.5", 40000);
    const SSHRemotePortForward once{"127.0.0.1", 2222};
    ASSERT_TRUE(handler->registerForward(
        once, [table = handler.get(), once, &loop](std::shared_ptr<runtime::Channel>,
                                                   const rendossh::SSHChannelType::ForwardedTCPIP&) {
            table->unregisterForward(once);
            table->registerForward({"127.0.0.1", 2223}, nullptr);
            return loop.makeSucceededVoidFuture();
        }));

    // Shared with the thread, so the promise stays valid for it even if the test gives up waiting
    // and returns first.
    auto served = std::make_shared<std::promise<void>>();
    auto done = served->get_future();
    // Runs on its own thread so that a deadlock between handleChannel and the forward table
    // becomes a timeout here instead of a hung test run.
    std::thread([handler, channel, origin, served] {
        handler->handleChannel(channel,
                               rendossh::SSHChannelType::forwardedTCPIP(
                                   rendossh::SSHChannelType::ForwardedTCPIP("127.0.0.1", 2222, origin)));
        served->set_value();
    }).detach(); // left behind only if it never returns, which is the fault this test is about
    // Ten seconds is only the upper bound; the wait ends as soon as the thread sets the promise.
    // ASSERT leaves the test at this point, since the calls below use the same table and could
    // block too.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the initializer could not reach the forward table";

    // Each result proves one change made by the initializer: port 2222 can be registered again
    // because it was removed, and 2223 is refused because it was added.
    EXPECT_TRUE(handler->registerForward(once, nullptr));
    EXPECT_FALSE(handler->registerForward({"127.0.0.1", 2223}, nullptr));
}

} // namespace
