// An error that a handler or a task lets escape onto the event loop ends only what it belongs to:
// a socket channel's connection is closed (everything waiting on it fails) and one line is logged;
// the loop goes on serving everything else. And a channel whose peer never reads stops reading
// that peer once its unsent output passes the bound it was given.
#include "Common/TestSupport.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ClientBootstrap.h"
#include "Runtime/EventLoopGroup.h"
#include "Runtime/Task.h"

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <thread>

using namespace runtime;
using namespace std::chrono_literals;

namespace {

enum class Where { active, read, readComplete, writeContinuation };

const char* name(Where where)
{
    switch (where) {
    case Where::active:
        return "channel active";
    case Where::read:
        return "channel read";
    case Where::readComplete:
        return "read complete";
    case Where::writeContinuation:
        return "continuation of a written promise";
    }
    return "?";
}

// Throws at one chosen point; keeps a write (never flushed) waiting until then.
class Breaking final : public ChannelHandler {
public:
    explicit Breaking(Where where) : where_(where) {}
    void channelActive(ChannelHandlerContext& ctx) override
    {
        if (where_ == Where::writeContinuation) {
            auto sent = ctx.eventLoop().makePromise<void>();
            sent.future().whenSuccess([this](std::monostate) {
                throw std::runtime_error("broken in " + std::string(name(where_)));
            });
            ctx.writeAndFlush(Bytes{9}, sent);
        }
        waiting.emplace(ctx.eventLoop().makePromise<void>());
        ctx.write(Bytes{1, 2, 3}, *waiting); // not flushed: it stays pending
        if (where_ == Where::active)
            throw std::runtime_error("broken in " + std::string(name(where_)));
    }
    void channelRead(ChannelHandlerContext&, AnyMessage) override
    {
        if (where_ == Where::read)
            throw std::runtime_error("broken in " + std::string(name(where_)));
    }
    void channelReadComplete(ChannelHandlerContext&) override
    {
        if (where_ == Where::readComplete)
            throw std::runtime_error("broken in " + std::string(name(where_)));
    }
    std::optional<Promise<void>> waiting;

private:
    Where where_;
};

int countLines(const std::string& text, const std::string& needle)
{
    int n = 0;
    std::size_t at = 0;
    while ((at = text.find(needle, at)) != std::string::npos) {
        ++n;
        at += needle.size();
    }
    return n;
}

} // namespace

TEST(ErrorBarrier, AnErrorEscapingAHandlerClosesItsConnectionAndTheLoopGoesOn)
{
    EventLoopGroup group(1);
    auto& loop = group.next();
    for (Where where : {Where::active, Where::read, Where::readComplete, Where::writeContinuation}) {
        SCOPED_TRACE(name(where));
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        std::thread peer([&] {
            asio::ip::tcp::socket s(io);
            acceptor.accept(s);
            asio::write(s, asio::buffer(std::string("hello")));
            std::error_code ec;
            Bytes rest(64);
            while (!ec)
                s.read_some(asio::buffer(rest), ec); // until our side closes
        });

        testing::internal::CaptureStderr();
        auto handler = std::make_shared<Breaking>(where);
        auto channel = ClientBootstrap(loop)
                           .connectTimeout(5s)
                           .channelInitializer([handler](std::shared_ptr<Channel> ch) {
                               ch->pipeline().addHandler(handler);
                               return ch->eventLoop().makeSucceededVoidFuture();
                           })
                           .connect("127.0.0.1", acceptor.local_endpoint().port())
                           .wait();
        channel->closeFuture().wait();
        peer.join();
        // The loop serves on.
        EXPECT_EQ(loop.submit([] { return 42; }).wait(), 42);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countLines(log, "broken in " + std::string(name(where))), 1) << log;
        EXPECT_EQ(countLines(log, "\n"), 1) << log;
        EXPECT_FALSE(channel->isActive());
        // What waited on the connection has failed.
        ASSERT_TRUE(handler->waiting);
        EXPECT_THROW(handler->waiting->future().wait(), ChannelError);
    }
}

TEST(ErrorBarrier, AnErrorEscapingATaskIsLoggedAndTheNextTaskRuns)
{
    EventLoopGroup group(1);
    auto& loop = group.next();
    testing::internal::CaptureStderr();
    loop.execute([] { throw std::runtime_error("task broke"); });
    loop.execute([] { throw 7; });
    EXPECT_EQ(loop.submit([] { return 1; }).wait(), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(log, "task broke"), 1) << log;
    EXPECT_EQ(countLines(log, "unknown error"), 1) << log;
    EXPECT_EQ(countLines(log, "\n"), 2) << log;
}

namespace {

Task<int> plusOne(Future<int> first)
{
    co_return co_await first + 1;
}

// Until the loop has run what is queued now and what that queues in turn.
void drain(EventLoop& loop)
{
    loop.submit([&loop] { return loop.submit([] {}); }).wait().wait();
}

} // namespace

// A continuation that throws is reported as any task's error also when its promise is completed
// inside a combinator, a submitted task or a coroutine, which must not take the error for one of
// their own function and drop it on a promise already complete; the continuations after it run.
TEST(ErrorBarrier, AContinuationThatThrowsIsReportedWhereverItsPromiseIsCompleted)
{
    using Road = std::function<Future<int>(EventLoop&, const Future<int>& source)>;
    struct Case {
        const char* name;
        Road road;
        bool sourceFails = false;
    };
    const Case cases[] = {
        {"map", [](EventLoop&, const Future<int>& f) { return f.map([](int v) { return v + 1; }); }},
        {"flatMap to a future done at once",
         [](EventLoop& loop, const Future<int>& f) {
             return f.flatMap([&loop](int v) { return loop.makeSucceededFuture(v + 1); });
         }},
        {"flatMap to a future done later",
         [](EventLoop& loop, const Future<int>& f) {
             auto later = loop.makePromise<int>();
             loop.execute([later] { later.succeed(2); });
             return f.flatMap([later](int) { return later.future(); });
         }},
        {"flatMapError",
         [](EventLoop& loop, const Future<int>& f) {
             return f.flatMapError([&loop](std::exception_ptr) { return loop.makeSucceededFuture(2); });
         },
         true},
        {"recover",
         [](EventLoop&, const Future<int>& f) { return f.recover([](std::exception_ptr) { return 2; }); },
         true},
        {"cascade",
         [](EventLoop& loop, const Future<int>& f) {
             auto target = loop.makePromise<int>();
             f.cascade(target);
             return target.future();
         }},
        {"submit", [](EventLoop& loop, const Future<int>&) { return loop.submit([] { return 2; }); }},
        {"a coroutine's co_return",
         [](EventLoop& loop, const Future<int>& f) { return spawn(loop, plusOne(f)); }},
    };
    constexpr int throws = 100;
    EventLoop loop;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string marker = std::string("continuation behind ") + c.name + " broke";
        std::atomic<int> after{0};
        testing::internal::CaptureStderr();
        for (int i = 0; i < throws; ++i) {
            loop.execute([&] {
                auto source = loop.makePromise<int>();
                auto behind = c.road(loop, source.future());
                behind.whenComplete([&marker](const Result<int>&) { throw std::runtime_error(marker); });
                behind.whenComplete([&after](const Result<int>&) { ++after; });
                if (c.sourceFails)
                    source.fail(std::runtime_error("source failed"));
                else
                    source.succeed(1);
            });
        }
        const auto bound = std::chrono::steady_clock::now() + 20s;
        while (after < throws && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        drain(loop);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(after.load(), throws) << "the continuations after the throwing one ran";
        EXPECT_EQ(countLines(log, marker), throws);
        EXPECT_EQ(countLines(log, "\n"), throws) << log.substr(0, 2000);
    }
}

TEST(ErrorBarrier, APeerThatNeverReadsIsNotReadEither)
{
    // Our side echoes everything. The peer sends as fast as we take it and reads nothing: past the
    // bound we stop reading, so the peer finds us full long before `total`. Once the peer reads,
    // we read on, and every byte comes back.
    static constexpr std::size_t bound = 256 * 1024;
    constexpr std::size_t total = 64u << 20;
    class Echo final : public ChannelHandler {
    public:
        void channelRead(ChannelHandlerContext& ctx, AnyMessage data) override { ctx.write(std::move(data)); }
        void channelReadComplete(ChannelHandlerContext& ctx) override { ctx.flush(); }
    };

    EventLoopGroup group(1);
    auto& loop = group.next();
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::promise<std::size_t> takenBeforeStall;
    std::promise<std::size_t> echoed;
    std::thread peer([&] {
        asio::ip::tcp::socket s(io);
        acceptor.accept(s);
        const int fd = s.native_handle();
        std::vector<std::uint8_t> chunk(64 * 1024, 0x5a);
        std::size_t sent = 0;
        auto progress = std::chrono::steady_clock::now();
        while (sent < total && std::chrono::steady_clock::now() - progress < 500ms) {
            const ssize_t n = ::send(fd, chunk.data(), std::min(chunk.size(), total - sent), MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                progress = std::chrono::steady_clock::now();
            } else {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        }
        takenBeforeStall.set_value(sent);
        // Now read what came back, and send nothing more.
        std::size_t back = 0;
        std::vector<std::uint8_t> in(64 * 1024);
        while (back < sent) {
            const ssize_t n = ::recv(fd, in.data(), in.size(), 0);
            if (n <= 0)
                break;
            back += static_cast<std::size_t>(n);
        }
        echoed.set_value(back);
    });
    auto channel = ClientBootstrap(loop)
                       .connectTimeout(5s)
                       .channelInitializer([](std::shared_ptr<Channel> ch) {
                           ch->setOptionSync(ChannelOption::maximumUnsentBytes(), bound);
                           ch->pipeline().addHandler(std::make_shared<Echo>());
                           return ch->eventLoop().makeSucceededVoidFuture();
                       })
                       .connect("127.0.0.1", acceptor.local_endpoint().port())
                       .wait();
    const std::size_t taken = takenBeforeStall.get_future().get();
    EXPECT_LT(taken, total / 2);
    EXPECT_EQ(echoed.get_future().get(), taken);
    peer.join();
    EXPECT_EQ(std::any_cast<std::size_t>(channel->getOption(ChannelOption::maximumUnsentBytes()).wait()),
              bound);
    channel->closeFuture().wait(); // the peer has hung up
}

namespace {

// A write from a loop to a pipe whose reader has gone (a command that closed its input) fails with
// EPIPE for the writer to handle; the signal it raises must not end the process.
TEST(EventLoopSignals, AWriteToAPipeWithoutAReaderFailsOnlyThatWrite)
{
    EventLoop loop;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const auto written = loop.submit([fd = ends[1]] {
                                 const ssize_t n = ::write(fd, "x", 1);
                                 return std::make_pair(n, errno);
                             })
                             .wait();
    ::close(ends[1]);
    EXPECT_EQ(written.first, -1);
    EXPECT_EQ(written.second, EPIPE);
    EXPECT_EQ(loop.submit([] { return 7; }).wait(), 7) << "the loop goes on";
}

// A worker thread of a shared pool may have been made on a loop's thread and so begin with the
// loop's block; work handed to it runs with the mask of whoever handed it over, and leaves the
// worker so for the work after it.
TEST(EventLoopSignals, WorkHandedToAThreadMadeOnALoopRunsWithTheCallersMask)
{
    enum class From { plainThread, loop, threadThatBlocksItself };
    struct Case {
        const char* name;
        From from;
        bool blocked;
    };
    const Case cases[] = {
        {"handed over by a thread that blocks nothing", From::plainThread, false},
        {"handed over by a loop", From::loop, false},
        {"handed over by a thread that blocked SIGPIPE itself", From::threadThatBlocksItself, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLoop loop;
        // The worker: made on the loop's thread, it starts with SIGPIPE blocked.
        std::promise<std::function<void()>> handed;
        std::promise<std::pair<bool, bool>> seen;
        std::thread worker;
        loop.submit([&] {
                worker = std::thread([&] {
                    const bool before = tavik::test::pipeSignalBlockedHere();
                    auto work = handed.get_future().get();
                    work();
                    seen.set_value({before, tavik::test::pipeSignalBlockedHere()});
                });
                return true;
            })
            .wait();
        bool inWork = !c.blocked;
        auto body = [&inWork] { inWork = tavik::test::pipeSignalBlockedHere(); };
        switch (c.from) {
        case From::plainThread:
            std::thread([&] { handed.set_value(EventLoop::onCallersBehalf(body)); }).join();
            break;
        case From::loop:
            handed.set_value(loop.submit([&] { return EventLoop::onCallersBehalf(body); }).wait());
            break;
        case From::threadThatBlocksItself:
            std::thread([&] {
                tavik::test::blockPipeSignalHere();
                handed.set_value(EventLoop::onCallersBehalf(body));
            }).join();
            break;
        }
        const auto [before, after] = seen.get_future().get();
        worker.join();
        EXPECT_TRUE(before) << "the worker began with the loop's block";
        EXPECT_EQ(inWork, c.blocked);
        EXPECT_EQ(after, c.blocked);
    }
}

} // namespace
