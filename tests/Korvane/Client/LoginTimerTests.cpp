/*
 * Checks the login time limit at three levels: the timer alone, the delegates that pause it while
 * a question is open, and the handshake handler inside a channel pipeline. Time-outs are seen
 * through the login future, which the tests turn into a short string so that success, failure and
 * still waiting compare alike. Events reach the handler through a fake channel, on its event loop,
 * because the test body runs on another thread. Real clocks are used with limits of tens of
 * milliseconds, and where something must not happen, a longer witness timer shows that enough time
 * has passed.
 */
#include "Korvane/Client/ClientHandshakeHandler.h"
#include "Korvane/Client/LoginTimedOut.h"
#include "Korvane/Client/LoginTimer.h"
#include "Korvane/Client/UserWaitPausingDelegates.h"
#include "RendoSSH/ConnectionStateMachine/UserAuthEvents.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "Runtime/Channel.h"
#include "Runtime/ChannelError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace korvane;
using namespace std::chrono_literals;

namespace {

// The error a login future failed with, or "ok" / "pending".
std::string outcome(const runtime::Future<void>& f)
{
    // This check has to come first: wait() blocks on an undecided future, and a login whose timer
    // is paused would never settle, so the caller would hang instead of getting "pending".
    if (!f.isDone())
        return "pending";
    try {
        f.wait();
        return "ok";
    } catch (const runtime::ChannelError& e) {
        // A LoginTimedOut lands here too, since it is a ChannelError, so a handler with a 50 ms
        // limit also yields "timeout 50ms". The cast drops fractions of a millisecond.
        return e.kind() == runtime::ChannelError::Kind::connectTimeout
                   ? "timeout " +
                         std::to_string(
                             std::chrono::duration_cast<std::chrono::milliseconds>(e.timeout()).count()) +
                         "ms"
                   : "channel error";
    } catch (const ClientHandshakeHandler::Disconnected&) {
        return "disconnected";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Waits for the future with an upper bound; never sleeps for the event itself.
bool settles(const runtime::Future<void>& f, std::chrono::milliseconds bound = 5000ms)
{
    // Atomic because the callback may set it on the loop's thread while this thread polls.
    std::atomic<bool> done{false};
    f.whenComplete([&](const runtime::Result<void>&) { done = true; });
    auto end = std::chrono::steady_clock::now() + bound;
    // Ends as soon as the callback has run; when the bound passes first the result is false, so a
    // future that never settles fails an assertion rather than hanging the test.
    while (!done && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    return done;
}

TEST(LoginTimer, FailsTheLoginWithAConnectTimeoutCarryingTheLimit)
{
    runtime::EventLoop loop;
    runtime::Promise<void> login(loop);
    auto timer = LoginTimer::start(loop, 40ms, login);
    ASSERT_TRUE(settles(login.future()));
    EXPECT_EQ(outcome(login.future()), "timeout 40ms");
}

TEST(LoginTimer, ALoginDecidedFirstIsNotChangedByTheTimer)
{
    runtime::EventLoop loop;
    runtime::Promise<void> login(loop);
    auto timer = LoginTimer::start(loop, 30ms, login);
    login.succeed();
    // A second timer of the same length fires after the first one would have.
    runtime::Promise<void> later(loop);
    // Due at 60 ms against the login's 30 ms. Once `later` has failed, the first timer has had its
    // chance to overwrite the success, so an "ok" afterwards means that it left the decided login
    // alone.
    auto witness = LoginTimer::start(loop, 60ms, later);
    ASSERT_TRUE(settles(later.future()));
    EXPECT_EQ(outcome(login.future()), "ok");
}

// Pauses are counted, and only the last resume lets the limit run on with what was left of it.
TEST(LoginTimer, TimeSpentPausedDoesNotCount)
{
    runtime::EventLoop loop;
    runtime::Promise<void> login(loop);
    auto timer = LoginTimer::start(loop, 80ms, login);
    timer->pause();
    timer->pause(); // nested: the user is asked two things at once
    // Long past the limit while paused.
    runtime::Promise<void> witness(loop);
    // The witness runs 200 ms, two and a half times the 80 ms limit. A timer that ignored the
    // pause would have failed the login by then.
    auto w = LoginTimer::start(loop, 200ms, witness);
    ASSERT_TRUE(settles(witness.future()));
    EXPECT_EQ(outcome(login.future()), "pending");
    EXPECT_GT(timer->remaining(), 0ms);
    timer->resume();
    // Two pauses and one resume leave one question open, so the timer must still stand; the second
    // resume brings the count to zero.
    EXPECT_TRUE(timer->isPaused());
    timer->resume();
    EXPECT_FALSE(timer->isPaused());
    ASSERT_TRUE(settles(login.future()));
    // The error carries the configured limit of 80 ms, not the more than 200 ms that really went
    // by nor the rest that remained after the pause.
    EXPECT_EQ(outcome(login.future()), "timeout 80ms");
}

// A host-key delegate that keeps the question open until the test answers.
class AskingDelegate final : public rendossh::RendoSSHClientServerAuthenticationDelegate {
public:
    void validateHostKey(const rendossh::RendoSSHPublicKey&, runtime::Promise<void> promise) override
    {
        pending.emplace(std::move(promise));
    }
    // Empty until the question arrives. The test dereferences it right after calling the wrapper,
    // which therefore has to forward the question within that call.
    std::optional<runtime::Promise<void>> pending;
};

class AskingUserAuth final : public rendossh::RendoSSHClientUserAuthenticationDelegate {
public:
    using Offer = rendossh::RendoSSHUserAuthenticationOffer;
    void nextAuthenticationType(rendossh::RendoSSHAvailableUserAuthenticationMethods,
                                runtime::Promise<std::optional<Offer>> promise) override
    {
        // A second question replaces the stored promise, so the test answers the first one before
        // it asks again.
        pending.emplace(std::move(promise));
    }
    std::optional<runtime::Promise<std::optional<Offer>>> pending;
};

TEST(LoginTimer, QuestionsToTheUserPauseTheTimerUntilAnswered)
{
    using Offer = rendossh::RendoSSHUserAuthenticationOffer;
    runtime::EventLoop loop;
    runtime::Promise<void> login(loop);
    // Ten seconds is far more than the steps below need, so the limit should not interfere; only
    // the paused state is checked here.
    auto timer = LoginTimer::start(loop, 10s, login);

    auto hostKeyQuestion = std::make_shared<AskingDelegate>();
    HostKeyPausingDelegate hostKeys(hostKeyQuestion, timer);
    runtime::Promise<void> hostKeyAnswer(loop);
    hostKeys.validateHostKey(
        rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate()).publicKey(), hostKeyAnswer);
    EXPECT_TRUE(timer->isPaused());
    hostKeyQuestion->pending->succeed();
    hostKeyAnswer.future().wait();
    // Read as soon as wait() returns, so the wrapper must resume the timer before it passes the
    // answer on. In the opposite order this check would race with the loop.
    EXPECT_FALSE(timer->isPaused());

    // The offer is a keyboard-interactive one: its prompts pause the timer as well.
    auto userAuthQuestion = std::make_shared<AskingUserAuth>();
    UserAuthPausingDelegate userAuth(userAuthQuestion, timer);
    runtime::Promise<std::optional<Offer>> offerPromise(loop);
    userAuth.nextAuthenticationType(rendossh::RendoSSHAvailableUserAuthenticationMethods::all(),
                                    offerPromise);
    EXPECT_TRUE(timer->isPaused());
    std::optional<runtime::Promise<std::vector<rendossh::SecretString>>> promptAnswer;
    userAuthQuestion->pending->succeed(std::optional<Offer>(
        Offer("alice", "ssh-connection",
              Offer::KeyboardInteractive{[&](const rendossh::RendoSSHKeyboardInteractiveChallenge&,
                                             runtime::Promise<std::vector<rendossh::SecretString>> p) {
                  promptAnswer.emplace(p);
              }})));
    auto offer = offerPromise.future().wait();
    // Having an offer is not the same as having a question open: the timer runs again until the
    // server's prompt reaches the handler inside the offer.
    EXPECT_FALSE(timer->isPaused());
    ASSERT_TRUE(offer);
    auto* ki = std::get_if<Offer::KeyboardInteractive>(&offer->offer);
    ASSERT_NE(ki, nullptr);

    runtime::Promise<std::vector<rendossh::SecretString>> engineSide(loop);
    // Plays the engine's part by calling the handler of the offer that came out of the wrapper.
    // That handler has to pause the timer, call the test's lambda and carry its answer back to
    // `engineSide`.
    ki->handler(rendossh::RendoSSHKeyboardInteractiveChallenge{}, engineSide);
    EXPECT_TRUE(timer->isPaused());
    ASSERT_TRUE(promptAnswer);
    promptAnswer->succeed(std::vector<rendossh::SecretString>{"123456"});
    EXPECT_EQ(engineSide.future().wait(), std::vector<rendossh::SecretString>{"123456"});
    EXPECT_FALSE(timer->isPaused());

    // A key offered by its public half: unlocking it once the server would take it (a passphrase
    // question) pauses the timer as well.
    const rendossh::RendoSSHPrivateKey key(rendossh::Ed25519PrivateKey::generate());
    std::optional<runtime::Promise<std::optional<rendossh::RendoSSHPrivateKey>>> unlock;
    runtime::Promise<std::optional<Offer>> queryPromise(loop);
    userAuth.nextAuthenticationType(rendossh::RendoSSHAvailableUserAuthenticationMethods::all(),
                                    queryPromise);
    userAuthQuestion->pending->succeed(std::optional<Offer>(
        Offer("alice", "ssh-connection",
              Offer::PublicKeyQuery{
                  key.publicKey(), {}, [&](runtime::Promise<std::optional<rendossh::RendoSSHPrivateKey>> p) {
                      unlock.emplace(p);
                  }})));
    auto query = queryPromise.future().wait();
    EXPECT_FALSE(timer->isPaused());
    ASSERT_TRUE(query);
    auto* asked = std::get_if<Offer::PublicKeyQuery>(&query->offer);
    ASSERT_NE(asked, nullptr);
    runtime::Promise<std::optional<rendossh::RendoSSHPrivateKey>> engineKey(loop);
    // Stands for the moment the server accepts the public half. Only now does the unlock question
    // open, so only now may the timer pause.
    asked->onAccepted(engineKey);
    EXPECT_TRUE(timer->isPaused());
    ASSERT_TRUE(unlock);
    unlock->succeed(key);
    // The private key must come back through the wrapper unchanged; comparing public halves is
    // enough to tell that it is the same key.
    EXPECT_EQ(engineKey.future().wait()->publicKey(), key.publicKey());
    EXPECT_FALSE(timer->isPaused());
}

// A channel that only records whether it was closed; active once connected, until closed.
class ClosableChannel final : public runtime::Channel {
public:
    // With `connected` false the channel is never active, which stands for a connection attempt
    // that has not succeeded.
    explicit ClosableChannel(runtime::EventLoop& loop, bool connected = true)
        : Channel(loop), connected(connected)
    {}
    bool isActive() const override { return connected && !closed; }
    bool isWritable() const override { return true; }
    void setOptionSync(runtime::ChannelOption, std::any) override {}
    std::any getOptionSync(runtime::ChannelOption) override { return {}; }
    void write0(runtime::AnyMessage, runtime::OptionalPromise promise) override
    {
        ++writes;
        // Completed at once, as nothing is really sent; otherwise whoever waits for the write
        // would wait for ever.
        if (promise)
            promise->succeed();
    }
    void flush0() override {}
    void read0() override {}
    void close0(runtime::CloseMode, runtime::OptionalPromise promise) override
    {
        closed = true;
        if (promise)
            promise->succeed();
    }
    const bool connected;
    // Written by close0 and read from the test's thread, hence atomic. Once set, isActive() turns
    // false.
    std::atomic<bool> closed{false};
    int writes = 0;
};

struct HandshakeFixture {
    // Declared first so that it exists before the channel that refers to it and is destroyed after
    // the channel and the handler.
    runtime::EventLoop loop;
    std::shared_ptr<ClosableChannel> channel;
    std::shared_ptr<ClientHandshakeHandler> handler;

    explicit HandshakeFixture(std::chrono::nanoseconds timeout, bool connected = true)
        : channel(std::make_shared<ClosableChannel>(loop, connected))
    {
        // The pipeline is touched on the loop only. Waiting here keeps the captured references
        // valid and makes `handler` ready when the constructor returns.
        loop.submit([&] {
                handler = std::make_shared<ClientHandshakeHandler>(loop, timeout);
                channel->pipeline().addHandler(handler);
            })
            .wait();
    }
    ~HandshakeFixture()
    {
        // Takes the handler out on the loop while loop and channel still exist. If the login is
        // undecided at this point, its future fails as disconnected.
        loop.submit([&] { channel->pipeline().removeAllHandlers(); }).wait();
    }
    // Returns after `fn` has run, so lambdas may capture locals by reference and their events have
    // been delivered by the next line.
    void onLoop(std::function<void()> fn) { loop.submit(std::move(fn)).wait(); }
};

TEST(ClientHandshakeHandler, ALoginTimeOutSaysWhetherTheConnectionWasMade)
{
    // Still the runtime's connect time-out either way; once the connection was made it also says
    // whether the server had identified itself (here no engine ever heard from it).
    struct Case {
        const char* name;
        bool connected;
        std::string seen;
    };
    const Case cases[] = {
        {"never connected", false, "connect time-out"},
        {"connected, and nothing said", true, "connect time-out, after connecting, not identified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeFixture f(50ms, c.connected);
        ASSERT_TRUE(settles(f.handler->loginFuture()));
        std::string seen;
        try {
            f.handler->loginFuture().wait();
        } catch (const LoginTimedOut& late) {
            // LoginTimedOut has to be caught before its base ChannelError, or the detail would be
            // lost. The connected case builds "connect time-out" + ", after connecting, " + "not
            // identified"; the unconnected one gives a plain ChannelError and stops at "connect
            // time-out".
            seen = std::string(late.kind() == runtime::ChannelError::Kind::connectTimeout ? "connect time-out"
                                                                                          : "?") +
                   ", after connecting, " + (late.serverIdentified() ? "identified" : "not identified");
        } catch (const runtime::ChannelError& error) {
            seen = error.kind() == runtime::ChannelError::Kind::connectTimeout ? "connect time-out" : "?";
        }
        EXPECT_EQ(seen, c.seen);
    }
}

TEST(ClientHandshakeHandler, TheFirstOutcomeDecidesAndAFailedLoginClosesTheConnection)
{
    struct Case {
        const char* name;
        std::function<void(HandshakeFixture&)> act;
        std::string outcome;
        bool closed;
    };
    std::vector<Case> cases{
        {"success event",
         [](HandshakeFixture& f) {
             f.onLoop([&] {
                 f.channel->pipeline().fireUserInboundEventTriggered(rendossh::UserAuthSuccessEvent{});
             });
         },
         "ok", false},
        {"banner then success",
         [](HandshakeFixture& f) {
             f.onLoop([&] {
                 // A banner is only text for the user, so it must leave the login undecided for
                 // the success that follows.
                 f.channel->pipeline().fireUserInboundEventTriggered(
                     rendossh::RendoUserAuthBannerEvent{"hi", ""});
                 f.channel->pipeline().fireUserInboundEventTriggered(rendossh::UserAuthSuccessEvent{});
             });
         },
         "ok", false},
        {"error before login",
         [](HandshakeFixture& f) {
             f.onLoop([&] {
                 f.channel->pipeline().fireErrorCaught(
                     std::make_exception_ptr(std::runtime_error("host key refused")));
             });
         },
         "host key refused", true},
        {"error after login is swallowed",
         [](HandshakeFixture& f) {
             f.onLoop([&] {
                 f.channel->pipeline().fireUserInboundEventTriggered(rendossh::UserAuthSuccessEvent{});
                 // The login is already decided here, so neither this error nor the repeated
                 // success may alter the result, and the channel must stay open.
                 f.channel->pipeline().fireErrorCaught(std::make_exception_ptr(std::runtime_error("late")));
                 f.channel->pipeline().fireUserInboundEventTriggered(rendossh::UserAuthSuccessEvent{});
             });
         },
         "ok", false},
        {"peer hung up",
         [](HandshakeFixture& f) { f.onLoop([&] { f.channel->pipeline().fireChannelInactive(); }); },
         "disconnected", true},
        {"time-out", [](HandshakeFixture& f) { settles(f.handler->loginFuture()); }, "timeout 50ms", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeFixture f(50ms);
        c.act(f);
        ASSERT_TRUE(settles(f.handler->loginFuture()));
        EXPECT_EQ(outcome(f.handler->loginFuture()), c.outcome);
        // The close is queued on the loop behind the failure.
        f.onLoop([] {});
        EXPECT_EQ(f.channel->closed.load(), c.closed);
    }
}

TEST(ClientHandshakeHandler, LeavingThePipelineBeforeLoginFailsItAsDisconnected)
{
    // The limit is long so that a time-out cannot be what ends the login.
    HandshakeFixture f(10s);
    f.onLoop([&] { f.channel->pipeline().removeAllHandlers(); });
    // No settling wait is needed: onLoop returned after the removal, which must fail the future
    // right then, or this would read "pending".
    EXPECT_EQ(outcome(f.handler->loginFuture()), "disconnected");
}

} // namespace
