// A command channel's handler and output function, driven by the events an SSH channel delivers:
// how the stream ends for every way a command can end, and the command typed into a shell.
#include "Korvane/Client/SSHClientCommandFailed.h"
#include "Korvane/Client/SSHExecError.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/TTY/Client/CommandChannel.h"
#include "RendoSSH/ChildChannels/ChannelFailureEvent.h"
#include "RendoSSH/ChildChannels/ChannelSuccessEvent.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Support/SFTPChannelHarness.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

using namespace korvane;
using korvane::test::settle;
using rendossh::ByteBuffer;
using rendossh::SSHChannelData;
using Request = rendossh::SSHChannelRequestEvent;

namespace {

// Outbound: channel data leaves the loopback socket as its bytes, so the test can read what the
// command channel wrote.
class ChannelDataToBytes final : public runtime::ChannelHandler {
public:
    // Both paths hand the promise on, so the writer still learns how its write went. The data type
    // is lost on the way: standard output and standard error would look the same to the peer.
    void write(runtime::ChannelHandlerContext& ctx, runtime::AnyMessage data,
               runtime::OptionalPromise promise) override
    {
        if (const auto* d = std::any_cast<SSHChannelData>(&data)) {
            ctx.write(d->data.readableBytesVector(), std::move(promise));
            return;
        }
        ctx.write(std::move(data), std::move(promise));
    }
};

// One step of a case. The text is the payload for the data kinds and the signal's name for a
// signal; the number counts only for an exit status.
struct Event {
    enum class Kind { out, err, otherType, notABuffer, exit, signal, success, failure };
    Event(Kind kind, std::string text = {}, std::uint32_t number = 0)
        : kind(kind), text(std::move(text)), number(number)
    {}
    Kind kind;
    std::string text;
    std::uint32_t number;
};

std::string readAvailable(int fd, std::chrono::milliseconds wait)
{
    std::string got;
    pollfd p{fd, POLLIN, 0};
    // The wait starts afresh after each read, so this returns once the socket has been quiet for
    // that long, not after that long in total. With 500 ms, text that arrives at once still costs
    // half a second. Nothing received gives an empty string.
    while (::poll(&p, 1, static_cast<int>(wait.count())) == 1) {
        char buffer[4096];
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Each case gets a fresh channel and stream, fires its events, closes the channel and only then
// reads the stream. That order matters for a command that reports no status, whose end is known
// only once the channel has gone.
TEST(CommandOutputTest, TheStreamEndsAsTheCommandDid)
{
    enum class End { success, failed, channelFailure, invalidData };
    // The chunks are the expected output as the loop below renders it, the exit code is compared
    // only for a failed end, and the typed text is what the peer must have received, empty when
    // the command channel must write nothing.
    struct Case {
        Case(const char* what, CommandMode mode, std::vector<Event> events, std::string chunks, End end,
             std::int64_t exitCode = 0, std::string typed = {})
            : what(what), mode(std::move(mode)), events(std::move(events)), chunks(std::move(chunks)),
              end(end), exitCode(exitCode), typed(std::move(typed))
        {}
        const char* what;
        CommandMode mode;
        std::vector<Event> events;
        std::string chunks;
        End end;
        std::int64_t exitCode;
        std::string typed;
    };
    using K = Event::Kind;
    // A signal ends the command with 128 plus its number, as a shell reports it: KILL is 9 and
    // gives 137, TERM is 15 and gives 143. A signal name that is not known gives 255, the same as
    // no status at all. The shell case fires two successes but expects its command typed once,
    // with ";exit" added so that the shell ends after it.
    const std::vector<Case> cases = {
        {"output then status 0",
         CommandMode::command("c"),
         {{K::out, "a"}, {K::err, "b"}, {K::out, "c"}, {K::exit, "", 0}},
         "o:a e:b o:c ",
         End::success},
        {"status 2", CommandMode::command("c"), {{K::out, "x"}, {K::exit, "", 2}}, "o:x ", End::failed, 2},
        {"killed", CommandMode::command("c"), {{K::signal, "KILL"}}, "", End::failed, 137},
        {"terminated", CommandMode::command("c"), {{K::signal, "TERM"}}, "", End::failed, 143},
        {"unknown signal", CommandMode::command("c"), {{K::signal, "XCPU-ish"}}, "", End::failed, 255},
        {"no status at all", CommandMode::command("c"), {{K::out, "x"}}, "o:x ", End::failed, 255},
        {"refused request", CommandMode::command("c"), {{K::failure}}, "", End::channelFailure},
        {"other data type dropped",
         CommandMode::command("c"),
         {{K::otherType, "z"}, {K::exit, "", 0}},
         "",
         End::success},
        {"unusable data", CommandMode::command("c"), {{K::notABuffer}}, "", End::invalidData},
        {"shell with a command",
         CommandMode::tty("ls -l"),
         {{K::success}, {K::success}, {K::exit, "", 0}},
         "",
         End::success,
         0,
         "ls -l;exit\n"},
        {"shell without a command", CommandMode::tty(), {{K::success}, {K::exit, "", 0}}, "", End::success},
        {"exec success writes nothing",
         CommandMode::command("c"),
         {{K::success}, {K::exit, "", 0}},
         "",
         End::success},
    };

    runtime::EventLoop loop;
    korvane::test::CapturedLogger log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto pair = korvane::test::makeLoopbackPair(loop);
        auto channel = pair.channel;
        AsyncThrowingStream<ExecCommandOutput> stream(loop);
        // The pipeline is changed on its event loop, and settle waits until that is done. The
        // converter is added first, so it sits nearer the socket and what the command handler
        // writes passes through it.
        settle(loop.submit([&] {
            channel->pipeline().addHandler(std::make_shared<ChannelDataToBytes>());
            channel->pipeline().addHandler(std::make_shared<ExecCommandHandler>(
                log.logger, commandOutputFunction(stream.continuation(), log.logger, c.mode)));
            channel->activate();
        }));
        // All events of a case are fired in one task on the loop, so no other task of the loop
        // runs between two of them.
        settle(loop.submit([&] {
            auto& pipeline = channel->pipeline();
            for (const auto& e : c.events) {
                switch (e.kind) {
                case K::out:
                    pipeline.fireChannelRead(
                        SSHChannelData{SSHChannelData::DataType::channel, ByteBuffer::fromString(e.text)});
                    break;
                case K::err:
                    pipeline.fireChannelRead(
                        SSHChannelData{SSHChannelData::DataType::stdErr, ByteBuffer::fromString(e.text)});
                    break;
                case K::otherType:
                    // A type that is neither of the two named ones; its bytes must reach neither
                    // output, and the stream must go on to its normal end.
                    pipeline.fireChannelRead(
                        SSHChannelData{SSHChannelData::DataType(7), ByteBuffer::fromString(e.text)});
                    break;
                case K::notABuffer:
                    // A message of another C++ type altogether, which must end the stream with an
                    // error where the unknown data type above is merely dropped.
                    pipeline.fireChannelRead(std::string("not channel data"));
                    break;
                case K::exit:
                    pipeline.fireUserInboundEventTriggered(Request::ExitStatus{e.number});
                    break;
                case K::signal:
                    pipeline.fireUserInboundEventTriggered(Request::ExitSignal{e.text, "", "", false});
                    break;
                case K::success:
                    pipeline.fireUserInboundEventTriggered(rendossh::ChannelSuccessEvent{});
                    break;
                case K::failure:
                    pipeline.fireUserInboundEventTriggered(rendossh::ChannelFailureEvent{});
                    break;
                }
            }
        }));
        // Read before the channel closes. When nothing should be typed a short wait of 20 ms has
        // to do, since silence can only be waited out; expected text gets up to 500 ms to arrive.
        EXPECT_EQ(readAvailable(pair.peerFd, std::chrono::milliseconds(c.typed.empty() ? 20 : 500)), c.typed);
        // The channel ends: its handlers leave the pipeline.
        settle(channel->close());
        // The channel closes without an error even when the command failed: that failure belongs
        // to the stream alone.
        EXPECT_TRUE(settle(channel->closeFuture()).ok());
        ::close(pair.peerFd);

        std::string chunks;
        std::exception_ptr end;
        // Three things can come: an error, which is kept; an empty value, the clean end, which
        // leaves the error null; or a chunk. Chunks from before an error are kept and compared as
        // well.
        for (;;) {
            auto next = settle(stream.next());
            if (!next.ok()) {
                end = next.error();
                break;
            }
            if (!next.value())
                break;
            // Each chunk is marked with its stream and followed by a space, so "a", "b" on
            // standard error and "c" read "o:a e:b o:c ". The order across both streams is checked
            // along with the text.
            chunks += std::string(next.value()->isStdout() ? "o:" : "e:") +
                      next.value()->buffer().readableString() + " ";
        }
        EXPECT_EQ(chunks, c.chunks);
        switch (c.end) {
        case End::success:
            EXPECT_FALSE(end);
            break;
        case End::failed:
            // An exception_ptr shows its type only when rethrown. The catch-all turns any other
            // error into a failure of this case and lets the remaining cases run.
            try {
                std::rethrow_exception(end);
            } catch (const SSHClientCommandFailed& failed) {
                EXPECT_EQ(failed.exitCode, c.exitCode);
            } catch (...) {
                ADD_FAILURE() << "expected CommandFailed";
            }
            break;
        case End::channelFailure:
            try {
                std::rethrow_exception(end);
            } catch (const KorvaneError& e) {
                EXPECT_EQ(e.kind(), KorvaneError::Kind::channelFailure);
            } catch (...) {
                ADD_FAILURE() << "expected channelFailure";
            }
            break;
        case End::invalidData:
            try {
                std::rethrow_exception(end);
            } catch (const SSHExecError& e) {
                EXPECT_EQ(e.kind(), SSHExecError::Kind::invalidData);
            } catch (...) {
                ADD_FAILURE() << "expected invalidData";
            }
            break;
        }
    }
}

} // namespace
