// A child channel driven message by message through its multiplexer, with a fake connection
// handler that records every message the channel hands over: activation, writability, windows
// and packet limits, half and full closes, refusals, and the ends of channels that fail.

#include "Support/ChannelRecorder.h"
#include "Support/FakeParentChannel.h"

#include "RendoSSH/ChildChannels/ChannelDataConsumedEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelMultiplexer.h"
#include "RendoSSH/ChildChannels/SSHChildChannel.h"
#include "RendoSSH/ChildChannels/SSHChildChannelOptions.h"
#include "RendoSSH/RendoSSHError.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelError.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>

#include <functional>

using namespace rendossh;
using namespace rendossh::test;
using runtime::ChannelError;
using S = ChildChannelStateMachine::State;

namespace {

// Stands in for the connection handler: records what children send and succeeds their promises.
class FakeHandler final : public SSHMultiplexerDelegate {
public:
    std::shared_ptr<runtime::Channel> parentChannel() const override { return parent; }
    std::optional<std::string> username() const override { return "alice"; }
    void writeFromChildChannel(const SSHMessage& message, runtime::OptionalPromise promise) override
    {
        // Recorded before the promise and the hook run, so a write made from either of them lands
        // behind this message and the list keeps the order of hand-over.
        sent.push_back(message);
        if (promise)
            promise->succeed();
        // The hook may write again and so re-enter this method; it has to stop that recursion
        // itself, as the ordering test does by checking a flag that it flips.
        if (onWrite)
            onWrite(message);
    }
    void flushFromChildChannel() override { ++flushes; }
    // Copies out the messages of one kind in the order they were sent, whichever channel sent
    // them. The copies stay valid when a test clears the list.
    template <class M> std::vector<M> sentOf() const
    {
        std::vector<M> out;
        for (const auto& m : sent)
            if (auto* v = m.as<M>())
                out.push_back(*v);
        return out;
    }
    std::shared_ptr<FakeParentChannel> parent;
    std::vector<SSHMessage> sent;
    int flushes = 0;
    // Runs after each handed-over message, as the connection's reactions to a write do.
    std::function<void(const SSHMessage&)> onWrite;
};

// Ends its channel's output the first time the channel turns unwritable, as a sender that has
// handed over everything it had does.
class EndOutputWhenUnwritable final : public runtime::ChannelHandler {
public:
    void channelWritabilityChanged(runtime::ChannelHandlerContext& ctx) override
    {
        if (!ctx.channel().isWritable() && !ended) {
            // Set before the close, so a writability change raised from within the close cannot
            // start a second one.
            ended = true;
            ctx.close(runtime::CloseMode::output);
        }
        // Passed on in either case, since the handlers further along the pipeline still need the
        // event.
        ctx.fireChannelWritabilityChanged();
    }
    bool ended = false;
};

SSHChannelData bytes(std::size_t n, char fill = 'x')
{
    return SSHChannelData{SSHChannelData::DataType::channel, ByteBuffer::fromString(std::string(n, fill))};
}

// Turns an exception into text that a test can compare. An SSH error gives its type plus any
// diagnostics, as in "flowControlViolation: Window size 131072, bad increment 131073", or the bare
// type, as in "tcpShutdown". A type that is neither SSH nor channel error becomes "other". The
// pointer must hold an exception, because it is rethrown.
std::string kindOf(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const RendoSSHError& r) {
        return std::string(r.type().description()) + (r.diagnostics() ? ": " + *r.diagnostics() : "");
    } catch (const ChannelError& c) {
        return ChannelError::describe(c.kind());
    } catch (...) {
        return "other";
    }
}

// Tests act on the single event loop through run() and check the results from their own thread
// afterwards. Member order matters: the loop is a reference into the group, and the multiplexer is
// given a plain pointer to the handler, so the handler is declared first and destroyed later.
struct ChildChannel : ::testing::Test {
    runtime::EventLoopGroup group{1};
    runtime::EventLoop& loop = group.next();
    FakeHandler handler;
    std::shared_ptr<SSHChannelMultiplexer> mux;
    std::shared_ptr<ChannelRecorder> recorder = std::make_shared<ChannelRecorder>();

    ChildChannel()
    {
        handler.parent = std::make_shared<FakeParentChannel>(loop);
        // 131072 bounds the packet size. With no fourth argument the window comes out as 131072
        // too, the number behind most of the window arithmetic in these tests.
        mux = std::make_shared<SSHChannelMultiplexer>(&handler, nullptr, 131072);
    }
    // Runs fn on the loop and blocks until it has finished. What fn throws comes out of wait(),
    // which is what the EXPECT_THROW checks around run() rely on.
    template <class F> auto run(F fn) { return loop.submit(std::move(fn)).wait(); }

    ~ChildChannel() override
    {
        // The connection goes away; endings finish in later turns of the loop.
        loop.submit([this] { mux->parentChannelInactive(); }).wait();
        // Each empty task lets the work queued before it run. The second one covers what that work
        // queued in turn, before the members are destroyed.
        loop.submit([] {}).wait();
        loop.submit([] {}).wait();
    }

    // This side opens a channel; the recorder ends its pipeline.
    std::shared_ptr<SSHChildChannel>
    openLocal(std::optional<SSHChildChannel::ChannelPromise> promise = std::nullopt)
    {
        // A copy of the pointer, so a channel keeps the recorder it was opened with even after a
        // test puts a new one in the member.
        auto r = recorder;
        auto child = mux->openNewChannel([r](std::shared_ptr<runtime::Channel> c, SSHChannelType) {
            c->pipeline().addHandler(r);
            return c->eventLoop().makeSucceededVoidFuture();
        });
        // The open message carries the window in force by now, so options that shape it have to be
        // set in the initializer above.
        child->configure(promise, SSHChannelType::session());
        return child;
    }
    // The window and packet limit are the peer's grants for what this side sends; what the peer
    // may send is bounded by our own window.
    void confirm(const std::shared_ptr<SSHChildChannel>& child, std::uint32_t window, std::uint32_t maxPacket)
    {
        // The peer's number is ours plus 100, so channel 0 becomes 100 and a message addressed
        // with the wrong side's number shows up.
        receive(SSHMessage(SSHMessage::ChannelOpenConfirmationMessage{
            child->localChannelID(), 100 + child->localChannelID(), window, maxPacket}));
    }
    // One message in a read burst of its own.
    void receive(SSHMessage m)
    {
        // If this throws, as it does for an unknown channel, the burst is left without its
        // read-complete.
        mux->receiveMessage(m);
        mux->parentChannelReadComplete();
    }
    // The peer's data of n bytes, in a read burst of its own.
    void receiveData(const std::shared_ptr<SSHChildChannel>& child, std::size_t n)
    {
        receive(SSHMessage(SSHMessage::ChannelDataMessage{child->localChannelID(),
                                                          ByteBuffer::fromString(std::string(n, 'd'))}));
    }
    // The bytes each window adjustment sent so far granted.
    std::vector<std::uint32_t> adjusts() const
    {
        // Not filtered by channel: it covers everything since the handler's list was last cleared,
        // so tests that loop over cases clear it first.
        std::vector<std::uint32_t> out;
        for (const auto& a : handler.sentOf<SSHMessage::ChannelWindowAdjustMessage>())
            out.push_back(a.bytesToAdd);
        return out;
    }
    // Must run on the loop. The promise is returned so the outcome can be checked later; without
    // the flush the write stays queued behind whatever the test does next.
    runtime::Promise<void> write(const std::shared_ptr<SSHChildChannel>& c, std::size_t n, bool flush = true)
    {
        auto p = loop.makePromise<void>();
        c->pipeline().write(bytes(n), p);
        if (flush)
            c->pipeline().flush();
        return p;
    }
    std::vector<std::size_t> dataSizes() const
    {
        std::vector<std::size_t> out;
        for (const auto& d : handler.sentOf<SSHMessage::ChannelDataMessage>())
            out.push_back(d.data.readableBytes());
        return out;
    }
    std::string failure(const runtime::Promise<void>& p)
    {
        // Asked first, so a write that still waits is reported as "pending" instead of blocking
        // the test.
        if (!p.future().isDone())
            return "pending";
        try {
            p.future().wait();
            return "ok";
        } catch (...) {
            return kindOf(std::current_exception());
        }
    }
    std::string closeOutcome(const std::shared_ptr<SSHChildChannel>& c)
    {
        // Because this goes through run(), the method belongs on the test's thread and not inside
        // a function already running on the loop.
        run([] {}); // the ending finishes in a later turn
        if (!c->closeFuture().isDone())
            return "open";
        try {
            c->closeFuture().wait();
            return "closed";
        } catch (...) {
            return kindOf(std::current_exception());
        }
    }
};

} // namespace

TEST_F(ChildChannel, ConfirmedWithAZeroWindowItIsActiveButUnwritableUntilTheWindowOpens)
{
    std::shared_ptr<SSHChildChannel> child;
    runtime::Promise<void> w(loop);
    run([&] {
        child = openLocal();
        w = write(child, 100); // written and flushed before the confirmation
        confirm(child, 0, 32768);
    });
    EXPECT_TRUE(child->isActive());
    EXPECT_FALSE(child->isWritable());
    // Activation comes first and the lost writability after it: a zero window does not hold back
    // the confirmation, only the data.
    EXPECT_EQ(recorder->log(), (std::vector<std::string>{"active", "unwritable"}));
    EXPECT_TRUE(dataSizes().empty());
    // Of the 1000 bytes granted, the waiting write takes 100; the 900 left make the channel
    // writable again.
    run([&] { receive(SSHMessage(SSHMessage::ChannelWindowAdjustMessage{child->localChannelID(), 1000})); });
    EXPECT_TRUE(child->isWritable());
    EXPECT_EQ(dataSizes(), (std::vector<std::size_t>{100}));
    EXPECT_EQ(failure(w), "ok");
    EXPECT_EQ(recorder->log().back(), "writable");
    // The open carried our window and the packet limit less room for framing.
    auto opens = handler.sentOf<SSHMessage::ChannelOpenMessage>();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].initialWindowSize, 131072u);
    EXPECT_EQ(opens[0].maximumPacketSize, 131072u - SSHChannelMultiplexer::framingAllowance);
}

TEST_F(ChildChannel, WritesAreCutToThePeersPacketLimitAndWindow)
{
    struct Case {
        std::uint32_t maxPacket;
        std::uint32_t window;
        std::size_t write;
        std::vector<std::size_t> sent;
    };
    // 80000 bytes in packets of 32768 give two full ones and 80000 - 65536 = 14464. With a window
    // of 50000 the second piece is cut to 50000 - 32768 = 17232 and the other 30000 bytes wait. A
    // write of no bytes still produces one empty message.
    for (const Case& c :
         {Case{32768, 100000, 80000, {32768, 32768, 14464}}, Case{32768, 50000, 80000, {32768, 17232}},
          Case{100, 1000, 100, {100}}, Case{1000, 1000, 0, {0}}}) {
        SCOPED_TRACE(c.write);
        // Channels of earlier cases are not closed, but clearing the list leaves only this case's
        // messages to count.
        handler.sent.clear();
        run([&] {
            auto child = openLocal();
            confirm(child, c.window, c.maxPacket);
            write(child, c.write);
        });
        EXPECT_EQ(dataSizes(), c.sent);
    }
}

TEST_F(ChildChannel, APeerThatTakesNoPacketsGetsNoEmptyWritesAndTheWriteFails)
{
    std::shared_ptr<SSHChildChannel> child;
    runtime::Promise<void> w(loop), eof(loop);
    run([&] {
        child = openLocal();
        // The window is wide open, so the packet limit of zero is all that stops the write. No
        // piece could ever be cut to fit it, so waiting for more window would not help.
        confirm(child, 65536, 0);
        w = write(child, 10);
        child->pipeline().close(runtime::CloseMode::output, eof);
    });
    EXPECT_TRUE(dataSizes().empty());
    // Searched for and not compared whole, because the diagnostics follow the type in the text.
    EXPECT_NE(failure(w).find("protocolViolation"), std::string::npos) << failure(w);
    EXPECT_EQ(failure(eof), "ok"); // the end-of-file needs no packet room
    EXPECT_EQ(handler.sentOf<SSHMessage::ChannelEOFMessage>().size(), 1u);
    // A failed write must give its bytes back to the writability count, or they would weigh on the
    // channel although nothing will send them.
    EXPECT_EQ(child->writabilityManager().bufferedByteCount(), 0u);
}

TEST_F(ChildChannel, AnOutputCloseWaitsBehindEarlierWritesAndFailsLaterOnes)
{
    std::shared_ptr<SSHChildChannel> child;
    runtime::Promise<void> first(loop), second(loop), eof(loop), third(loop), fourth(loop);
    run([&] {
        child = openLocal();
        confirm(child, 0, 32768);
        first = write(child, 10);
        // Left unflushed on purpose: it was written before the close, so it still has to go out
        // ahead of the end-of-file.
        second = write(child, 20, false);
        child->pipeline().close(runtime::CloseMode::output, eof);
        third = write(child, 30);
    });
    EXPECT_TRUE(dataSizes().empty());
    EXPECT_EQ(failure(eof), "pending");
    run([&] {
        // The two earlier writes need 30 of these 100 bytes. The remaining 70 would hold the third
        // write, so it is the queued close that stops it and not the window.
        receive(SSHMessage(SSHMessage::ChannelWindowAdjustMessage{child->localChannelID(), 100}));
        fourth = write(child, 40);
    });
    EXPECT_EQ(dataSizes(), (std::vector<std::size_t>{10, 20}));
    ASSERT_GE(handler.sent.size(), 2u);
    EXPECT_TRUE(handler.sent.back().is<SSHMessage::ChannelEOFMessage>());
    EXPECT_EQ(failure(first), "ok");
    EXPECT_EQ(failure(second), "ok");
    EXPECT_EQ(failure(eof), "ok");
    // The error tells when the write came: one made while the close was still queued fails as "end
    // of file", one made after the end-of-file went out as "output closed".
    EXPECT_EQ(failure(third), "end of file");
    EXPECT_EQ(failure(fourth), "output closed");
    EXPECT_EQ(recorder->log().back(), "outputClosed");
}

TEST_F(ChildChannel, MessagesReachTheConnectionInTheirOrderWhenHandingOneOverMakesTheUserWriteAgain)
{
    run([&] {
        auto child = openLocal();
        // Placed first in the pipeline, ahead of the recorder, and it passes the event on, so the
        // recorder still sees the change.
        child->pipeline().addHandlerFirst(std::make_shared<EndOutputWhenUnwritable>());
        confirm(child, 100000, 32768);
        // The first piece fills the connection's socket; the channel turns unwritable and its
        // user ends the output while the other pieces still wait to be handed over.
        handler.onWrite = [this](const SSHMessage& m) {
            // The flag is true only for the first data message. Later pieces find it false, so the
            // connection turns unwritable once and the hook does not repeat itself.
            if (m.is<SSHMessage::ChannelDataMessage>() && handler.parent->writable) {
                // The flag changes before the announcement, so code that asks the parent during
                // the call gets the same answer as the one announced.
                handler.parent->writable = false;
                mux->parentWritabilityChanged(false);
            }
        };
        // The window of 100000 covers all 80000 bytes, so nothing waits for the peer. The output
        // close arrives from inside the hand-over of the first piece, and the end-of-file must
        // still go behind the two pieces left.
        write(child, 80000);
    });
    // Only data and end-of-file are listed; the open message in the same list is skipped.
    std::vector<std::string> order;
    for (const auto& m : handler.sent) {
        if (auto* d = m.as<SSHMessage::ChannelDataMessage>())
            order.push_back("data " + std::to_string(d->data.readableBytes()));
        else if (m.is<SSHMessage::ChannelEOFMessage>())
            order.push_back("eof");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"data 32768", "data 32768", "data 14464", "eof"}));
}

TEST_F(ChildChannel, AFullCloseFailsWaitingAndLaterWritesAsOutputClosedAndSendsNothingAfterIt)
{
    std::shared_ptr<SSHChildChannel> child;
    runtime::Promise<void> waiting(loop), closed(loop), again(loop), later(loop);
    run([&] {
        child = openLocal();
        confirm(child, 0, 32768);
        // The zero window keeps this write queued. Unlike an output close, which lets earlier
        // writes drain, the full close below fails it.
        waiting = write(child, 50);
        child->pipeline().close(runtime::CloseMode::all, closed);
        // A second close sends no message of its own; its promise completes along with the first
        // one when the peer's close arrives.
        child->pipeline().close(runtime::CloseMode::all, again);
        later = write(child, 5);
        // The peer widens the window before it sees our close: nothing may follow the close.
        receive(SSHMessage(SSHMessage::ChannelWindowAdjustMessage{child->localChannelID(), 1000}));
    });
    EXPECT_EQ(failure(waiting), "output closed");
    EXPECT_EQ(failure(later), "output closed");
    EXPECT_TRUE(dataSizes().empty());
    EXPECT_TRUE(handler.sent.back().is<SSHMessage::ChannelCloseMessage>());
    // Sending our close is only half of it: the promise waits until the peer has closed as well.
    EXPECT_EQ(failure(closed), "pending");
    run([&] { receive(SSHMessage(SSHMessage::ChannelCloseMessage{child->localChannelID()})); });
    EXPECT_EQ(failure(closed), "ok");
    EXPECT_EQ(failure(again), "ok");
    EXPECT_EQ(closeOutcome(child), "closed");
    // With both closes exchanged the multiplexer has let go of the channel and its number.
    EXPECT_EQ(mux->channelCount(), 0u);
    auto log = recorder->log();
    // Two close calls and the peer's close still add up to a single inactive event.
    EXPECT_EQ(std::count(log.begin(), log.end(), "inactive"), 1);
}

TEST_F(ChildChannel, ClosesAndRequestsBeforeTheConfirmationWaitForIt)
{
    std::shared_ptr<SSHChildChannel> child;
    runtime::Promise<void> input(loop), closed(loop);
    run([&] {
        child = openLocal();
        child->pipeline().close(runtime::CloseMode::all, closed);
    });
    // Nothing can be sent yet, because a close is addressed to the peer's number and that number
    // arrives with the confirmation.
    EXPECT_TRUE(handler.sentOf<SSHMessage::ChannelCloseMessage>().empty());
    run([&] { confirm(child, 1000, 1000); });
    EXPECT_EQ(handler.sentOf<SSHMessage::ChannelCloseMessage>().size(), 1u);
    // Closing only the input is refused through the promise, even though the channel is already
    // closing.
    run([&] { child->pipeline().close(runtime::CloseMode::input, input); });
    EXPECT_EQ(failure(input), "operation unsupported");
}

TEST_F(ChildChannel, AConfirmationAfterTheCreatorGaveUpClosesTheChannel)
{
    auto promise = loop.makePromise<std::shared_ptr<runtime::Channel>>();
    std::shared_ptr<SSHChildChannel> child;
    run([&] {
        // The test keeps hold of the creator's promise so that it can complete it before the
        // channel does.
        child = openLocal(promise);
        // The creator's timer ran out first.
        promise.fail(ChannelError(ChannelError::Kind::connectTimeout));
        confirm(child, 1000, 1000);
    });
    auto closes = handler.sentOf<SSHMessage::ChannelCloseMessage>();
    ASSERT_EQ(closes.size(), 1u);
    // The close carries the number from the late confirmation. Without it the peer would keep open
    // a channel that nobody here uses.
    EXPECT_EQ(closes[0].recipientChannel, 100 + child->localChannelID());
    run([&] { receive(SSHMessage(SSHMessage::ChannelCloseMessage{child->localChannelID()})); });
    // An ordinary ending with no error: the timeout went to the creator's promise and not to the
    // close future.
    EXPECT_EQ(closeOutcome(child), "closed");
}

TEST_F(ChildChannel, AChannelThatFailedBeforeItsConfirmationIsClosedWhenTheConfirmationComes)
{
    std::shared_ptr<SSHChildChannel> child;
    auto promise = loop.makePromise<std::shared_ptr<runtime::Channel>>();
    run([&] {
        child = openLocal(promise);
        // Data before the confirmation: the channel ends; no peer number is known yet.
        receive(
            SSHMessage(SSHMessage::ChannelDataMessage{child->localChannelID(), ByteBuffer::fromString("x")}));
    });
    EXPECT_NE(closeOutcome(child).find("Received channel data before channel was open."), std::string::npos);
    // The creator must not be left waiting for a confirmation that can no longer give it a usable
    // channel.
    EXPECT_TRUE(promise.future().isDone());
    // The failed channel stays known to the multiplexer, so the confirmation below still finds it
    // and supplies the number that the close needs.
    EXPECT_TRUE(handler.sentOf<SSHMessage::ChannelCloseMessage>().empty());
    run([&] { confirm(child, 1000, 1000); });
    auto closes = handler.sentOf<SSHMessage::ChannelCloseMessage>();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].recipientChannel, 100 + child->localChannelID());
    // The peer's close releases the number; after that the number is unknown.
    run([&] { receive(SSHMessage(SSHMessage::ChannelCloseMessage{child->localChannelID()})); });
    EXPECT_THROW(run([&] { receive(SSHMessage(SSHMessage::ChannelEOFMessage{child->localChannelID()})); }),
                 RendoSSHError);
}

TEST_F(ChildChannel, MessagesForUnknownAndFailedChannels)
{
    try {
        // No channel is open, so the error belongs to no channel: it is thrown out of
        // receiveMessage and reaches the test through run().
        run([&] { receive(SSHMessage(SSHMessage::ChannelDataMessage{7, ByteBuffer::fromString("x")})); });
        ADD_FAILURE() << "data for channel 7 was accepted";
    } catch (const RendoSSHError& e) {
        EXPECT_EQ(e.diagnostics(),
                  "Protocol channel violated due to Unexpected request with local channel id 7");
    }
    std::shared_ptr<SSHChildChannel> child;
    run([&] {
        child = openLocal();
        // The 1000 limits only what this side sends. The peer's limit is our window of 131072,
        // which the data below exceeds by one byte.
        confirm(child, 1000, 1000);
        // More than the window we granted.
        receive(SSHMessage(SSHMessage::ChannelDataMessage{child->localChannelID(),
                                                          ByteBuffer::fromString(std::string(131073, 'x'))}));
    });
    // An overrun concerns one channel, so it is reported in that channel's pipeline and does not
    // throw at the caller as the unknown number above does.
    auto errors = recorder->errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(kindOf(errors[0]), "flowControlViolation: Window size 131072, bad increment 131073");
    EXPECT_EQ(handler.sentOf<SSHMessage::ChannelCloseMessage>().size(), 1u);
    EXPECT_NE(closeOutcome(child).find("flowControlViolation"), std::string::npos);
    // Late messages for it are dropped until the peer's close.
    EXPECT_NO_THROW(run([&] {
        receive(
            SSHMessage(SSHMessage::ChannelDataMessage{child->localChannelID(), ByteBuffer::fromString("x")}));
        receive(SSHMessage(SSHMessage::ChannelCloseMessage{child->localChannelID()}));
    }));
    // The peer's close released the number, so the same kind of message that was dropped a moment
    // ago is now an error of the connection.
    EXPECT_THROW(run([&] {
                     receive(SSHMessage(SSHMessage::ChannelDataMessage{child->localChannelID(),
                                                                       ByteBuffer::fromString("x")}));
                 }),
                 RendoSSHError);
}

TEST_F(ChildChannel, WindowAdjustsFollowDeliveryOnlyWhileThePeerMaySend)
{
    std::shared_ptr<SSHChildChannel> child;
    run([&] {
        child = openLocal();
        child->setOptionSync(runtime::ChannelOption::autoRead(), true);
        confirm(child, 1000, 1000);
        // 131072 - 70000 leaves 61072, under half of the window (65536), so the 70000 bytes are
        // granted back at once.
        receiveData(child, 70000);
    });
    EXPECT_EQ(adjusts(), (std::vector<std::uint32_t>{70000}));
    // From the full window this leaves 71072, still above half, so no adjustment goes out.
    run([&] { receiveData(child, 60000); });
    EXPECT_EQ(adjusts().size(), 1u);
    run([&] {
        child->pipeline().close(runtime::CloseMode::all);
        // Data the peer sent before it saw our close is delivered, but no window is announced.
        receiveData(child, 20000);
    });
    EXPECT_EQ(adjusts().size(), 1u);
    EXPECT_EQ(recorder->stdoutText().size(), 150000u);
    EXPECT_TRUE(recorder->errors().empty());
}

// Extended data of a type other than standard error (RFC 4254 defines no other) is dropped for
// its channel, as OpenSSH drops it: not read, no error, and its bytes are given back to the window.
TEST_F(ChildChannel, ExtendedDataOfAnotherTypeIsDroppedAndItsWindowGivenBack)
{
    std::shared_ptr<SSHChildChannel> child;
    using Code = SSHMessage::ChannelExtendedDataMessage::Code;
    auto extended = [&](std::uint32_t code, std::size_t n) {
        receive(SSHMessage(SSHMessage::ChannelExtendedDataMessage{
            child->localChannelID(), static_cast<Code>(code), ByteBuffer::fromString(std::string(n, 'e'))}));
    };
    run([&] {
        child = openLocal();
        child->setOptionSync(runtime::ChannelOption::autoRead(), true);
        confirm(child, 1000, 1000);
        // These bytes are dropped, yet they use up the window like any others: 61072 are left,
        // under half, so one adjustment returns all 70000. Without it the peer would lose that
        // room for good.
        extended(2, 70000);
        // Five bytes of standard error and three of plain data hardly touch the refilled window,
        // so the single adjustment stays the only one.
        extended(1, 5);
        receiveData(child, 3);
    });
    EXPECT_EQ(adjusts(), (std::vector<std::uint32_t>{70000}));
    EXPECT_EQ(recorder->stderrText(), "eeeee");
    EXPECT_EQ(recorder->stdoutText(), "ddd");
    EXPECT_TRUE(recorder->errors().empty());
    EXPECT_TRUE(child->isActive());
}

TEST_F(ChildChannel, AWindowTargetOfItsOwnIsAnnouncedAndReGrantedOnceHalfOfItWasConsumed)
{
    using T = SSHChildChannelOptions::Types;
    // Static so that the initializer lambda, which captures only the recorder, can use it.
    static constexpr std::uint32_t window = 2 * 1024 * 1024;
    constexpr std::size_t packet = 32768;
    std::shared_ptr<SSHChildChannel> child;
    run([&] {
        auto r = recorder;
        child = mux->openNewChannel([r](std::shared_ptr<runtime::Channel> c, SSHChannelType) {
            // Set in the initializer, which runs before configure(), so the open message already
            // announces this window.
            c->setOptionSync(T::InboundWindowTargetOption, window);
            c->setOptionSync(runtime::ChannelOption::autoRead(), true);
            c->pipeline().addHandler(r);
            return c->eventLoop().makeSucceededVoidFuture();
        });
        child->configure(std::nullopt, SSHChannelType::session());
        confirm(child, 1000, 1000);
    });
    auto opens = handler.sentOf<SSHMessage::ChannelOpenMessage>();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].initialWindowSize, window);
    // The cast must name the exact type stored in the option; any other type throws.
    EXPECT_EQ(std::any_cast<std::uint32_t>(child->getOption(T::InboundWindowTargetOption).wait()), window);
    // Less than half the window consumed: no adjustment; the packet that makes it half brings one
    // adjustment of everything consumed since the open.
    run([&] {
        // Half the window is 1048576 bytes, or 32 packets. The loop stops after 31 of them, one
        // packet short of the threshold.
        for (std::size_t sent = 0; sent + packet < window / 2; sent += packet)
            receiveData(child, packet);
    });
    EXPECT_TRUE(adjusts().empty());
    // The 32nd packet makes it exactly half, which is enough: the bound is inclusive.
    run([&] { receiveData(child, packet); });
    EXPECT_EQ(adjusts(), (std::vector<std::uint32_t>{window / 2}));
    EXPECT_EQ(child->windowManager().currentWindowSize(), window);
    // The peer may now fill the whole window again without a violation.
    run([&] {
        // Sixty-four packets, a full window's worth. It passes because a grant follows each half
        // along the way.
        for (std::size_t sent = 0; sent < window; sent += packet)
            receiveData(child, packet);
    });
    EXPECT_TRUE(recorder->errors().empty());
    // 1048576 + 2097152 bytes: granting window back neither loses nor repeats data.
    EXPECT_EQ(recorder->stdoutText().size(), window / 2 + window);

    // A smaller target after the open: what is open drains down to half of it before the next
    // grant, which tops it up to the new target.
    const auto before = adjusts().size();
    run([&] {
        child->setOptionSync(T::InboundWindowTargetOption, std::uint32_t{131072});
        // The second condition ends the loop if no grant comes, so the test fails on its count and
        // does not overrun the window. From 2097152 open bytes it takes 62 packets to reach 65536,
        // half of the new target, and the grant then adds 65536.
        while (adjusts().size() == before && child->windowManager().currentWindowSize() >= packet)
            receiveData(child, packet);
    });
    ASSERT_EQ(adjusts().size(), before + 1);
    EXPECT_LE(adjusts().back(), 131072u);
    EXPECT_EQ(child->windowManager().currentWindowSize(), 131072u);
    EXPECT_TRUE(recorder->errors().empty());
    // Targets beyond what a window may hold are refused.
    EXPECT_THROW(run([&] { child->setOptionSync(T::InboundWindowTargetOption, std::uint32_t{0}); }),
                 std::invalid_argument);
    // This is 2147483648, one more than the largest value a signed 32-bit number holds; zero is
    // refused above because such a window would never let the peer send.
    EXPECT_THROW(run([&] { child->setOptionSync(T::InboundWindowTargetOption, std::uint32_t{0x80000000u}); }),
                 std::invalid_argument);
}

TEST_F(ChildChannel, TheMultiplexersWindowTargetIsEveryNewChannelsFirstWindow)
{
    // A handler of its own keeps this multiplexer's messages apart from the fixture's, while the
    // shared parent keeps both on the same loop.
    FakeHandler other;
    other.parent = handler.parent;
    auto accept = [](std::shared_ptr<runtime::Channel> c, SSHChannelType) {
        return c->eventLoop().makeSucceededVoidFuture();
    };
    // The accept function is there for the channel the peer opens below. The window target of
    // 4194304 is separate from the packet limit, which still derives from 131072.
    auto wide = std::make_shared<SSHChannelMultiplexer>(&other, accept, 131072, 4u << 20);
    run([&] {
        auto child = wide->openNewChannel(nullptr);
        child->configure(std::nullopt, SSHChannelType::session());
        // A peer's channel is confirmed with the same window.
        wide->receiveMessage(SSHMessage(
            SSHMessage::ChannelOpenMessage{SSHChannelType::session().openMessageType(), 7, 65536, 32768}));
    });
    auto opens = other.sentOf<SSHMessage::ChannelOpenMessage>();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].initialWindowSize, 4u << 20);
    EXPECT_EQ(opens[0].maximumPacketSize, 131072u - SSHChannelMultiplexer::framingAllowance);
    auto confirmations = other.sentOf<SSHMessage::ChannelOpenConfirmationMessage>();
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(confirmations[0].initialWindowSize, 4u << 20);
    EXPECT_THROW(SSHChannelMultiplexer(&other, nullptr, 131072, 0), std::invalid_argument);
    // The fixture's destructor ends only its own multiplexer. This one is ended here, and the
    // empty turn lets its channels finish before the local handler goes away.
    run([&] { wide->parentChannelInactive(); });
    run([] {});
}

TEST_F(ChildChannel, PastTheUnsentBoundItReadsNothingUntilThePeerTakesItsWrites)
{
    // A connection carried by this channel (a jump) answers what it reads; a peer that grants no
    // window for the answers must not make them pile up here. Past the bound the channel stops
    // reading, so the peer's data waits in its window, and it reads again once the writes drained.
    struct Case {
        const char* name;
        std::size_t bound; // 0: none
        std::size_t readWhileFull;
    };
    const Case cases[] = {{"no bound", 0, 500}, {"bound passed", 1000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case, so the byte counts below start from zero.
        recorder = std::make_shared<ChannelRecorder>();
        handler.sent.clear();
        std::shared_ptr<SSHChildChannel> child;
        run([&] {
            child = openLocal();
            child->setOptionSync(runtime::ChannelOption::autoRead(), true);
            if (c.bound)
                child->setOptionSync(runtime::ChannelOption::maximumUnsentBytes(), c.bound);
            // Queued before the confirmation, whose window of 100 lets only 100 bytes out. The
            // 1900 left are past the bound of 1000, so the 500 bytes that arrive next stay unread;
            // without a bound they are read at once.
            write(child, 2000);
            confirm(child, 100, 32768);
            receive(SSHMessage(SSHMessage::ChannelDataMessage{
                child->localChannelID(), ByteBuffer::fromString(std::string(500, 'd'))}));
        });
        EXPECT_EQ(recorder->stdoutText().size(), c.readWhileFull);
        if (c.bound) {
            EXPECT_EQ(std::any_cast<std::size_t>(
                          child->getOption(runtime::ChannelOption::maximumUnsentBytes()).wait()),
                      c.bound);
            // 900 bytes stay unsent: under the bound, so the waiting data is read.
            run([&] {
                receive(SSHMessage(SSHMessage::ChannelWindowAdjustMessage{child->localChannelID(), 1000}));
            });
            EXPECT_EQ(dataSizes(), (std::vector<std::size_t>{100, 1000}));
            EXPECT_EQ(recorder->stdoutText().size(), 500u);
        }
        // Closing drops what is still unsent, so this case's channel has no writes waiting when
        // the next one starts.
        run([&] { child->pipeline().close(runtime::CloseMode::all); });
    }
}

TEST_F(ChildChannel, TheConnectionsWritabilityReachesOpenChannels)
{
    std::shared_ptr<SSHChildChannel> child;
    run([&] {
        child = openLocal();
        confirm(child, 100000, 32768);
        handler.parent->writable = false;
        mux->parentWritabilityChanged(false);
    });
    // The peer's window is wide open, so this comes from the connection alone. A channel is
    // writable only while both allow it.
    EXPECT_FALSE(child->isWritable());
    run([&] {
        handler.parent->writable = true;
        mux->parentWritabilityChanged(true);
    });
    EXPECT_TRUE(child->isWritable());
    // One event for each real change, with nothing extra from the confirmation.
    EXPECT_EQ(recorder->log(), (std::vector<std::string>{"active", "unwritable", "writable"}));
    // A channel created while the connection is unwritable starts unwritable.
    std::shared_ptr<SSHChildChannel> second;
    run([&] {
        // Only the flag changes here and no announcement follows, so the new channel has to take
        // the state from its parent.
        handler.parent->writable = false;
        second = mux->openNewChannel(nullptr);
        second->configure(std::nullopt, SSHChannelType::session());
        confirm(second, 100000, 32768);
    });
    EXPECT_FALSE(second->isWritable());
}

TEST_F(ChildChannel, ChannelNumbersWrapAndSkipNumbersStillInUse)
{
    std::vector<std::uint32_t> numbers;
    run([&] {
        numbers.push_back(openLocal()->localChannelID()); // 0, stays open
        // The largest signed 32-bit value: the next number after it would be 0, which the first
        // channel still holds, so 1 is given out.
        mux->setNextChannelID(2147483647);
        numbers.push_back(openLocal()->localChannelID());
        numbers.push_back(openLocal()->localChannelID()); // wraps past 0, which is taken
    });
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{0, 2147483647, 1}));
}

TEST_F(ChildChannel, TheConnectionsEndEndsEveryChannelWithoutAClose)
{
    std::shared_ptr<SSHChildChannel> open, pending;
    auto promise = loop.makePromise<std::shared_ptr<runtime::Channel>>();
    run([&] {
        open = openLocal();
        confirm(open, 1000, 1000);
        // Opened but never confirmed, so its creator's promise is still waiting when the
        // connection ends.
        pending = mux->openNewChannel(nullptr);
        pending->configure(promise, SSHChannelType::session());
        mux->parentChannelInactive();
    });
    // A close message would have no connection left to travel on, so the channels end on this side
    // alone.
    EXPECT_TRUE(handler.sentOf<SSHMessage::ChannelCloseMessage>().empty());
    // The close future carries the error, which sets a lost connection apart from the plain
    // "closed" of an agreed ending.
    EXPECT_EQ(closeOutcome(open), "tcpShutdown");
    EXPECT_EQ(closeOutcome(pending), "tcpShutdown");
    EXPECT_EQ(recorder->log().back(), "inactive");
    EXPECT_FALSE(open->isActive());
    try {
        promise.future().wait();
        ADD_FAILURE();
    } catch (...) {
        EXPECT_EQ(kindOf(std::current_exception()), "tcpShutdown");
    }
    // Once its connection has ended the multiplexer refuses new channels by throwing, and not by
    // returning one that could never open.
    EXPECT_THROW(run([&] { mux->openNewChannel(nullptr); }), RendoSSHError);
}

TEST_F(ChildChannel, OptionsReadTheChannelsNumbersTypeLimitAndUser)
{
    using T = SSHChildChannelOptions::Types;
    std::shared_ptr<SSHChildChannel> child;
    run([&] { child = openLocal(); });
    // Before the confirmation there is no peer number. The option holds an optional, so the cast
    // names the optional type and the answer is empty and not zero.
    EXPECT_EQ(std::any_cast<std::optional<std::uint32_t>>(
                  child->getOption(T::RemoteChannelIdentifierOption).wait()),
              std::nullopt);
    run([&] { confirm(child, 1000, 4321); });
    EXPECT_EQ(std::any_cast<std::optional<std::uint32_t>>(
                  child->getOption(T::RemoteChannelIdentifierOption).wait()),
              std::optional<std::uint32_t>(100));
    // The limit of 4321 differs from the window of 1000, so mixing up the two fields would show.
    EXPECT_EQ(std::any_cast<std::uint32_t>(child->getOption(T::PeerMaximumMessageLengthOption).wait()),
              4321u);
    EXPECT_EQ(std::any_cast<SSHChannelType>(child->getOption(T::SSHChannelTypeOption).wait()),
              SSHChannelType::session());
    EXPECT_EQ(std::any_cast<std::optional<std::string>>(child->getOption(T::UsernameOption).wait()),
              std::optional<std::string>("alice"));
    // After this the multiplexer no longer asks its delegate, so the name is empty although the
    // handler would still answer "alice".
    run([&] { mux->parentHandlerRemoved(); });
    EXPECT_EQ(std::any_cast<std::optional<std::string>>(child->getOption(T::UsernameOption).wait()),
              std::nullopt);
}

TEST_F(ChildChannel, AWindowThatFollowsConsumptionReopensOnlyAsTheUserReportsDataConsumed)
{
    // Each step: data from the peer (received), or bytes the user reports consumed; then the
    // window-adjusts sent so far and the bytes the peer may still send.
    struct Step {
        enum { receive, consume } kind;
        std::size_t bytes;
        // Cumulative: all the adjustments since the case began, so a step that sends none repeats
        // the list of the step before.
        std::vector<std::uint32_t> adjusts;
        std::uint32_t open;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The target is 131072, its half 65536. In the second case 100000 bytes leave 31072 open.
    // Reports of 60000 bytes are under half and grant nothing; 10000 more make 70000, granted at
    // once, and 31072 + 70000 = 101072. The next 30000 wait until a further 40000 reach 70000
    // again, which refills the window to 131072. In the first case nothing is reported, so the
    // window runs down to zero.
    const std::vector<Case> cases{
        {"delivered data holds the window",
         {{Step::receive, 70000, {}, 61072}, {Step::receive, 61072, {}, 0}}},
        {"consumed data reopens it once half the target is used up",
         {{Step::receive, 100000, {}, 31072},
          {Step::consume, 60000, {}, 31072},
          {Step::consume, 10000, {70000}, 101072},
          {Step::consume, 30000, {70000}, 101072},
          {Step::receive, 40000, {70000}, 61072},
          {Step::consume, 40000, {70000, 70000}, 131072}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handler.sent.clear();
        std::shared_ptr<SSHChildChannel> child;
        run([&] {
            child = openLocal();
            child->setOptionSync(runtime::ChannelOption::autoRead(), true);
            // Set before any data arrives, so the first bytes already wait for their report.
            child->setOptionSync(SSHChildChannelOptions::Types::WindowFollowsConsumptionOption, true);
            confirm(child, 1000, 1000);
        });
        // Both cases share one recorder, so each measures its delivery from what was there before.
        const std::size_t before = recorder->stdoutText().size();
        std::size_t received = 0;
        for (const auto& step : c.steps) {
            run([&] {
                if (step.kind == Step::receive)
                    receiveData(child, step.bytes);
                else
                    child->pipeline().triggerUserOutboundEvent(ChannelDataConsumedEvent{step.bytes});
            });
            if (step.kind == Step::receive)
                received += step.bytes;
            EXPECT_EQ(adjusts(), step.adjusts);
            // Read on the loop, where the window changes.
            EXPECT_EQ(run([&] { return child->windowManager().currentWindowSize(); }), step.open);
        }
        // Every byte reached the pipeline at once; only the window waited.
        EXPECT_EQ(recorder->stdoutText().size() - before, received);
        run([&] { child->pipeline().close(runtime::CloseMode::all); });
    }
}

TEST_F(ChildChannel, ConsumptionReportsBeyondTheDeliveredDataFailAndTurningTheOptionOffReleasesTheRest)
{
    using T = SSHChildChannelOptions::Types;
    std::shared_ptr<SSHChildChannel> child;
    run([&] {
        child = openLocal();
        child->setOptionSync(runtime::ChannelOption::autoRead(), true);
        child->setOptionSync(T::WindowFollowsConsumptionOption, true);
        confirm(child, 1000, 1000);
        receiveData(child, 90000);
    });
    EXPECT_TRUE(std::any_cast<bool>(child->getOption(T::WindowFollowsConsumptionOption).wait()));
    auto tooMuch = loop.makePromise<void>();
    // One byte more than was delivered. The report is refused as a whole: its promise fails and
    // not even the 90000 valid bytes are granted, since accepting it would open more window than
    // was used.
    run([&] { child->pipeline().triggerUserOutboundEvent(ChannelDataConsumedEvent{90001}, tooMuch); });
    // The error is neither an SSH error nor a channel error, so kindOf() gives its catch-all text.
    EXPECT_EQ(failure(tooMuch), "other");
    EXPECT_TRUE(handler.sentOf<SSHMessage::ChannelWindowAdjustMessage>().empty());
    // Off: the 90000 bytes still waiting for their report count as consumed.
    run([&] { child->setOptionSync(T::WindowFollowsConsumptionOption, false); });
    ASSERT_EQ(handler.sentOf<SSHMessage::ChannelWindowAdjustMessage>().size(), 1u);
    EXPECT_EQ(handler.sentOf<SSHMessage::ChannelWindowAdjustMessage>()[0].bytesToAdd, 90000u);
    // A report after the channel ended is harmless.
    run([&] { receive(SSHMessage(SSHMessage::ChannelCloseMessage{child->localChannelID()})); });
    auto late = loop.makePromise<void>();
    // A consumer may finish with its data after the channel has gone, so the late report succeeds
    // although no delivered bytes are left to match it.
    run([&] { child->pipeline().triggerUserOutboundEvent(ChannelDataConsumedEvent{5}, late); });
    EXPECT_EQ(failure(late), "ok");
    EXPECT_EQ(closeOutcome(child), "closed");
}
