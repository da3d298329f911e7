// The client against servers that do what no honest server does, scripted message by message: a
// question withdrawn while the user types, text before the identification line, a tampered packet,
// requests whose answers are never read, exit statuses past 2^31 - 1, endless command output, a jump
// host that never answers. None of them may end the process, hang the caller or grow our memory
// without bound.
#include "Server/ServerFixture.h"
#include "Support/SSHClientTestSupport.h"
#include "Support/ScriptedSSHServer.h"

#include "Korvane/Algorithms/AES128CTR.h"
#include "Korvane/Client/SSHClient.h"
#include "Korvane/Client/SSHClientSession.h"
#include "Korvane/DirectTCPIP/DirectTCPIPForwardingDelegate.h"
#include "Korvane/KorvaneError.h"
#include "RendoSSH/ChildChannels/SSHChildChannel.h"
#include "RendoSSH/TransportProtection/AES256GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AESCTRTransportProtection.h"
#include "Runtime/ChannelError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

using namespace korvane;
using korvane::test::await;
using korvane::test::ScriptedSSHServer;
using M = rendossh::SSHMessage;
using Offer = rendossh::RendoSSHUserAuthenticationOffer;
using namespace std::chrono_literals;

namespace {

SSHClientSettings settingsFor(const ScriptedSSHServer& server,
                              std::shared_ptr<SSHAuthenticationMethod> method)
{
    SSHClientSettings settings(
        "127.0.0.1", server.port(), [method] { return method; }, SSHHostKeyValidator::acceptAnything());
    settings.timeouts = korvane::test::patientTimeouts();
    return settings;
}

std::shared_ptr<SSHAuthenticationMethod> password()
{
    return SSHAuthenticationMethod::passwordBased("alice", "correct horse");
}

template <class E> std::optional<E> errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another error: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

// A keyboard-interactive offer whose answers wait for the test, then whatever the test offers next.
class HeldAnswers final : public rendossh::RendoSSHClientUserAuthenticationDelegate {
public:
    void nextAuthenticationType(rendossh::RendoSSHAvailableUserAuthenticationMethods,
                                runtime::Promise<std::optional<Offer>> promise) override
    {
        std::lock_guard lock(mutex_);
        if (!offeredPrompt_) {
            offeredPrompt_ = true;
            promise.succeed(Offer("alice", "ssh-connection",
                                  Offer::KeyboardInteractive{
                                      [this](const rendossh::RendoSSHKeyboardInteractiveChallenge&,
                                             runtime::Promise<std::vector<rendossh::SecretString>> answer) {
                                          std::lock_guard lock(mutex_);
                                          answer_.emplace(answer);
                                          changed_.notify_all();
                                      }}));
            return;
        }
        next_.emplace(promise);
        changed_.notify_all();
    }

    // Waits until the question is before the "user" (and, when asked, the next offer too).
    bool waitForQuestion(bool andNextOffer)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return answer_ && (!andNextOffer || next_); });
    }
    runtime::Promise<std::vector<rendossh::SecretString>> answer()
    {
        std::lock_guard lock(mutex_);
        return *answer_;
    }
    runtime::Promise<std::optional<Offer>> next()
    {
        std::lock_guard lock(mutex_);
        return *next_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool offeredPrompt_ = false;
    std::optional<runtime::Promise<std::vector<rendossh::SecretString>>> answer_;
    std::optional<runtime::Promise<std::optional<Offer>>> next_;
};

// Accepts the service and the keyboard-interactive request, asks one question and ends the request
// at once, before any answer can have come.
bool askAndWithdraw(ScriptedSSHServer::Connection& c, const M& ending)
{
    auto service = c.expect<M::ServiceRequestMessage>();
    if (!service)
        return false;
    c.send(M(M::ServiceAcceptMessage{service->service}));
    auto request = c.expect<M::UserAuthRequestMessage>();
    if (!request || !std::holds_alternative<M::UserAuthRequestMessage::KeyboardInteractive>(request->method))
        return false;
    c.send(M(M::UserAuthInfoRequestMessage{"", "", "", {{"Code: ", false}}}));
    c.send(ending);
    return true;
}

} // namespace

TEST(HostileServer, AnAnswerToAWithdrawnQuestionIsDropped)
{
    // The server ends the keyboard-interactive request (failure or success) while the user is still
    // answering; the answer, or the empty one a cancelled question gives, comes afterwards.
    struct Case {
        const char* name;
        bool withdrawnBySuccess;
        bool cancelled;
    };
    const Case cases[] = {
        {"answered after a failure", false, false},
        {"cancelled after a failure", false, true},
        {"answered after a success", true, false},
        {"cancelled after a success", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto delegate = std::make_shared<HeldAnswers>();
        std::promise<std::string> seen; // what the server got after withdrawing the question
        ScriptedSSHServer server([&](ScriptedSSHServer::Connection& connection) {
            const M ending = c.withdrawnBySuccess ? M(M::UserAuthSuccessMessage{})
                                                  : M(M::UserAuthFailureMessage{{"password"}, false});
            if (!askAndWithdraw(connection, ending)) {
                seen.set_value("no keyboard-interactive request");
                return;
            }
            auto next = connection.receive();
            seen.set_value(next ? next->description() : "nothing");
            if (next && next->is<M::UserAuthRequestMessage>())
                connection.send(M(M::UserAuthSuccessMessage{}));
            else if (auto* open = next ? next->as<M::ChannelOpenMessage>() : nullptr)
                connection.send(M(M::ChannelOpenFailureMessage{open->senderChannel, 1, "no", ""}));
        });
        auto connecting = SSHClient::connect(settingsFor(server, SSHAuthenticationMethod::custom(delegate)));
        ASSERT_TRUE(delegate->waitForQuestion(!c.withdrawnBySuccess));
        std::shared_ptr<SSHClient> client;
        if (c.withdrawnBySuccess)
            client = await(connecting);

        auto late = delegate->answer();
        if (c.cancelled)
            late.fail(std::runtime_error("question dismissed"));
        else
            late.succeed(std::vector<rendossh::SecretString>{"4711"});
        if (c.withdrawnBySuccess) {
            // Something the server must see next: a channel of the logged-in connection.
            auto refused = client->executeCommand("true", 100);
            EXPECT_THROW(await(refused), std::exception);
        } else {
            delegate->next().succeed(Offer("alice", "ssh-connection", Offer::Password{"correct horse"}));
            client = await(connecting);
        }
        const std::string next = seen.get_future().get();
        EXPECT_EQ(next.find("userAuthInfoResponse"), std::string::npos) << next;
        EXPECT_NE(next.find(c.withdrawnBySuccess ? "channelOpen" : "userAuthRequest"), std::string::npos)
            << next;
        EXPECT_TRUE(client->isConnected());
        await(client->close());
        EXPECT_TRUE(server.waitUntilDone());
    }
}

TEST(HostileServer, LinesBeforeTheIdentificationLineAreSkipped)
{
    // RFC 4253 section 4.2 allows them; they are no part of the version the exchange hash covers.
    ScriptedSSHServer::Options options;
    options.linesBeforeIdentification = {"Welcome to the jump box.", "Authorised use only.", ""};
    ScriptedSSHServer server([](ScriptedSSHServer::Connection& c) { EXPECT_TRUE(c.acceptLogin()); }, options);
    auto client = await(SSHClient::connect(settingsFor(server, password())));
    EXPECT_TRUE(client->isConnected());
    await(client->close());
}

TEST(HostileServer, ATamperedPacketIsAnsweredWithTheMacErrorReason)
{
    using Scheme = rendossh::RendoSSHTransportProtection::Scheme;
    struct Case {
        const char* name;
        Scheme scheme;
    };
    const Case cases[] = {
        {"aes256-ctr", Scheme::of<rendossh::AESCTRTransportProtection>()},
        {"aes256-gcm", Scheme::of<rendossh::AES256GCMOpenSSHTransportProtection>()},
        // The library's own extra scheme, which the engine knows only through its protocol.
        {"aes128-ctr", Scheme::of<AES128CTR>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> loggedIn;
        std::optional<std::uint32_t> reason;
        ScriptedSSHServer::Options options;
        options.protection = {c.scheme};
        ScriptedSSHServer server(
            [&](ScriptedSSHServer::Connection& connection) {
                if (!connection.acceptLogin())
                    return;
                loggedIn.get_future().wait();
                connection.sendTampered(M(M::IgnoreMessage{rendossh::ByteBuffer::fromString("x")}));
                if (auto disconnect = connection.expect<M::DisconnectMessage>())
                    reason = disconnect->reason;
            },
            options);
        auto settings = settingsFor(server, password());
        settings.algorithms.transportProtectionSchemes = SSHAlgorithms::SchemeModification::add({c.scheme});
        auto client = await(SSHClient::connect(settings));
        loggedIn.set_value();
        ASSERT_TRUE(server.waitUntilDone());
        EXPECT_EQ(reason, 5u); // SSH_DISCONNECT_MAC_ERROR
        EXPECT_TRUE(korvane::test::eventually([&] { return !client->isConnected(); }, 10s));
    }
}

TEST(HostileServer, AServerThatNeverReadsCannotMakeUsQueueAnswersWithoutEnd)
{
    // Every request wants an answer; the server sends them as fast as we take them and reads
    // nothing. We stop reading once our unsent answers pass the bound, so the server finds us
    // full long before `limit`; once it reads, every answer arrives and the connection lives on.
    // Through a jump host our answers wait in the jump host's channel, for a window that the
    // server never opens, rather than in a socket: there they stay within the bound and the one
    // window of requests read before it was passed. (What the jump host's own sockets hold is the
    // jump host's, so the server's count says little there.)
    struct Case {
        const char* name;
        bool throughJumpHost;
    };
    for (const Case c : {Case{"direct", false}, Case{"through a jump host", true}}) {
        SCOPED_TRACE(c.name);
        constexpr std::size_t limit = 48u << 20;
        std::promise<void> loggedIn;
        std::promise<void> flooded;
        std::promise<void> inspected;
        std::size_t sent = 0;
        std::size_t answered = 0;
        // Small server buffers: the server finds us full after fewer requests, the same bound.
        ScriptedSSHServer::Options floodOptions;
        floodOptions.socketBufferBytes = 64 << 10;
        ScriptedSSHServer server(
            [&](ScriptedSSHServer::Connection& connection) {
                if (!connection.acceptLogin())
                    return;
                loggedIn.get_future().wait();
                const M request(M::GlobalRequestMessage{true, M::GlobalRequestMessage::Unknown{"x", {}}});
                sent = connection.flood(request, limit, 500ms);
                flooded.set_value();
                inspected.get_future().wait_for(std::chrono::minutes(10));
                // Each wait bounds only a hang: through a jump host under sanitizers on a busy
                // machine the answers can pause for seconds while the windows open, and the few
                // hundred thousand answers the bound lets through took close to three minutes on two
                // busy cores.
                while (answered < sent) {
                    auto answer = connection.receive(60s);
                    if (!answer || !answer->is<M::RequestFailureMessage>())
                        break;
                    ++answered;
                }
            },
            floodOptions);
        auto targetSettings = settingsFor(server, password());
        std::optional<korvane::test::TestServer> jumpHost;
        std::shared_ptr<SSHClient> viaJumpHost;
        std::shared_ptr<SSHClient> client;
        if (c.throughJumpHost) {
            jumpHost.emplace();
            jumpHost->server->enableDirectTCPIP(std::make_shared<DirectTCPIPForwardingDelegate>());
            SSHClientSettings jumpSettings(
                "127.0.0.1", jumpHost->server->port(),
                [] {
                    return SSHAuthenticationMethod::passwordBased(korvane::test::serverUser,
                                                                  korvane::test::serverPassword);
                },
                SSHHostKeyValidator::acceptAnything());
            viaJumpHost = await(SSHClient::connect(jumpSettings));
            client = await(viaJumpHost->jump(targetSettings));
        } else {
            client = await(SSHClient::connect(targetSettings));
        }
        loggedIn.set_value();
        ASSERT_EQ(flooded.get_future().wait_for(std::chrono::minutes(10)), std::future_status::ready);
        if (c.throughJumpHost) {
            const auto channel = client->channel();
            const auto [unsent, window] =
                channel->eventLoop()
                    .submit([channel] {
                        const auto jump = std::dynamic_pointer_cast<rendossh::SSHChildChannel>(channel);
                        return jump ? std::pair(jump->writabilityManager().bufferedByteCount(),
                                                std::size_t{jump->windowManager().targetWindowSize()})
                                    : std::pair(std::size_t{0}, std::size_t{0});
                    })
                    .wait();
            ASSERT_GT(window, 0u) << "the connection does not run over the jump host's channel";
            EXPECT_LE(unsent, SSHClientSession::maximumUnsentBytes + window);
        } else {
            // A request is one 32-byte packet: the flood stopped well before the limit.
            EXPECT_LT(sent * 32, limit / 2) << sent << " requests taken";
        }
        inspected.set_value();
        ASSERT_TRUE(server.waitUntilDone(std::chrono::minutes(10)));
        EXPECT_EQ(answered, sent);
        EXPECT_TRUE(client->isConnected());
        await(client->close());
        if (viaJumpHost)
            await(viaJumpHost->close());
    }
}

namespace {

// Serves one exec: confirms the channel and the request, sends `output` and then, if given, the
// exit status, EOF and CLOSE. Gives the message that came after the output, when `watch` is set.
std::optional<M> serveExec(ScriptedSSHServer::Connection& c, const std::string& output,
                           std::optional<std::uint32_t> exitStatus, bool watch)
{
    auto channel = c.acceptChannel();
    if (!channel)
        return std::nullopt;
    auto exec = c.expect<M::ChannelRequestMessage>();
    if (!exec)
        return std::nullopt;
    c.send(M(M::ChannelSuccessMessage{*channel}));
    c.send(M(M::ChannelDataMessage{*channel, rendossh::ByteBuffer::fromString(output)}));
    std::optional<M> after;
    if (watch)
        after = c.receive(60s); // bounds only a hang: the close is expected
    if (exitStatus) {
        c.send(
            M(M::ChannelRequestMessage{*channel, M::ChannelRequestMessage::ExitStatus{*exitStatus}, false}));
        c.send(M(M::ChannelEOFMessage{*channel}));
        c.send(M(M::ChannelCloseMessage{*channel}));
        after = c.expect<M::ChannelCloseMessage>();
    } else if (after && after->is<M::ChannelCloseMessage>()) {
        c.send(M(M::ChannelCloseMessage{*channel}));
    }
    return after;
}

} // namespace

TEST(HostileServer, ExitStatusesPastTheSignedRangeStayPositive)
{
    constexpr std::uint32_t status = 0xFFFFFFFE;
    // A command's outcome is known before the client has answered the server's close, so the
    // next command could open its channel first; the script takes one exchange at a time.
    std::atomic<int> closed{0};
    ScriptedSSHServer server([&](ScriptedSSHServer::Connection& c) {
        if (!c.acceptLogin())
            return;
        for (int i = 0; i < 2; ++i) {
            serveExec(c, "out", status, false);
            ++closed;
        }
    });
    auto client = await(SSHClient::connect(settingsFor(server, password())));
    struct Case {
        const char* name;
        std::function<runtime::Future<rendossh::ByteBuffer>()> run;
    };
    const Case cases[] = {
        {"buffered", [&] { return client->executeCommand("status", std::size_t{100}); }},
        {"streamed", [&] { return client->executeCommand("status", std::int64_t{100}, false, false); }},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(korvane::test::eventually([&] { return closed == run; }, 10s));
        ++run;
        auto failed = errorOf<SSHClient::CommandFailed>([&] { await(c.run()); });
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->exitCode, std::int64_t{status});
        EXPECT_STREQ(failed->what(), "CommandFailed(exitCode: 4294967294)");
    }
    EXPECT_TRUE(server.waitUntilDone());
    await(client->close());
}

TEST(HostileServer, OutputPastTheLimitClosesTheCommandsChannel)
{
    // The server would send on for ever; the caller has given up at the limit, and so do we.
    std::vector<std::string> afterOutput;
    ScriptedSSHServer server([&](ScriptedSSHServer::Connection& c) {
        if (!c.acceptLogin())
            return;
        for (int i = 0; i < 2; ++i) {
            auto after = serveExec(c, "eleven char", std::nullopt, true);
            afterOutput.push_back(after ? after->description() : "nothing");
        }
    });
    auto client = await(SSHClient::connect(settingsFor(server, password())));
    struct Case {
        const char* name;
        std::function<runtime::Future<rendossh::ByteBuffer>()> run;
    };
    const Case cases[] = {
        {"buffered", [&] { return client->executeCommand("flood", std::size_t{10}); }},
        {"streamed", [&] { return client->executeCommand("flood", std::int64_t{10}, false, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tooLarge = errorOf<KorvaneError>([&] { await(c.run()); });
        ASSERT_TRUE(tooLarge);
        EXPECT_EQ(tooLarge->kind(), KorvaneError::Kind::commandOutputTooLarge);
    }
    ASSERT_TRUE(server.waitUntilDone());
    ASSERT_EQ(afterOutput.size(), 2u);
    for (const auto& after : afterOutput)
        EXPECT_NE(after.find("channelClose"), std::string::npos) << after;
    EXPECT_TRUE(client->isConnected());
    await(client->close());
}

TEST(HostileServer, AJumpHostThatKeepsSilentIsBoundedAndThenDropped)
{
    // The jump host never answers the channel open, or confirms it and then never answers our
    // close. The jump fails within the login limit, and a close waits only so long before the
    // jump host's whole connection is dropped.
    struct Case {
        const char* name;
        bool confirms;
    };
    for (const Case c : {Case{"open never answered", false}, Case{"close never answered", true}}) {
        SCOPED_TRACE(c.name);
        bool dropped = false;
        ScriptedSSHServer server([&](ScriptedSSHServer::Connection& connection) {
            if (!connection.acceptLogin())
                return;
            if (c.confirms)
                connection.acceptChannel();
            else
                connection.expect<M::ChannelOpenMessage>();
            dropped = connection.waitForEndOfStream(10s);
        });
        auto jumpHost = await(SSHClient::connect(settingsFor(server, password())));
        SSHClientSettings target("10.0.0.9", 22, password, SSHHostKeyValidator::acceptAnything());
        target.timeouts = korvane::test::shortTimeouts();
        target.timeouts.channelClose = 200ms;

        auto error = errorOf<runtime::ChannelError>([&] { await(jumpHost->jump(target), 10s); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), runtime::ChannelError::Kind::connectTimeout);
        ASSERT_TRUE(server.waitUntilDone());
        EXPECT_TRUE(dropped) << "the jump host's connection is still open";
        EXPECT_TRUE(korvane::test::eventually([&] { return !jumpHost->isConnected(); }, 10s));
    }
}

TEST(HostileServer, AMaximumPacketSizeOutOfRangeFailsTheConnect)
{
    struct Case {
        std::size_t size;
        bool accepted;
    };
    for (const Case c : {Case{1000, false}, Case{32767, false}, Case{16777217, false}, Case{32768, true},
                         Case{16777216, true}}) {
        SCOPED_TRACE(c.size);
        ScriptedSSHServer server([&](ScriptedSSHServer::Connection& connection) {
            if (c.accepted) {
                EXPECT_TRUE(connection.acceptLogin());
            }
        });
        auto settings = settingsFor(server, password());
        settings.protocolOptions = {SSHProtocolOption::maximumPacketSize(c.size)};
        if (c.accepted) {
            auto client = await(SSHClient::connect(settings));
            await(client->close());
        } else {
            EXPECT_TRUE(errorOf<std::out_of_range>([&] { await(SSHClient::connect(settings)); }));
        }
    }
}

TEST(HostileServer, APasswordIsKeptOnlyWhileAReconnectionMayNeedIt)
{
    struct Case {
        SSHReconnectMode mode;
        bool kept;
    };
    for (const Case c : {Case{SSHReconnectMode::never, false}, Case{SSHReconnectMode::always, true}}) {
        SCOPED_TRACE(c.kept ? "always" : "never");
        ScriptedSSHServer server(
            [](ScriptedSSHServer::Connection& connection) { EXPECT_TRUE(connection.acceptLogin()); });
        auto method = password();
        std::weak_ptr<SSHAuthenticationMethod> watched = method;
        auto client = await(SSHClient::connect(
            "127.0.0.1", server.port(), std::move(method), SSHHostKeyValidator::acceptAnything(), c.mode, {},
            {}, runtime::EventLoopGroup::shared(), {}, 30s, korvane::test::patientTimeouts()));
        EXPECT_EQ(!watched.expired(), c.kept);
        EXPECT_EQ(client->authenticationMethod() != nullptr, c.kept);
        await(client->close());
    }
}
