// The client's connection life against real peers: jumps, direct-tcpip, reconnection modes,
// scripted peers for authentication offers and server behaviour, and a long transfer across
// many re-keys.
#include "Korvane/Algorithms/RSAPrivateKey.h"
#include "Korvane/Client/SSHClient.h"
#include "Korvane/Client/SSHClientError.h"
#include "Korvane/KorvaneError.h"
#include "Korvane/SSHChannelDataUnwrapper.h"
#include "Korvane/SSHOutboundChannelDataWrapper.h"
#include "RendoSSH/Base64.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "Runtime/ChannelError.h"
#include "Runtime/ChannelHandlerContext.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <sstream>
#include <thread>

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;
using tavik::test::SshdOptions;
using tavik::test::SshdServer;

namespace {

std::string peerScript(const std::string& name)
{
    return std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/" + name;
}

// Blocks the test thread until the command has ended. Failures arrive as exceptions out of await,
// which the scripted-server test relies on to tell an exit code from a refused channel.
std::string runCommand(SSHClient& client, const std::string& command)
{
    return await(client.executeCommand(command, 1 << 20)).readableString();
}

// Three inner clients share one jump connection. The first is closed while the second is open, and
// the second, the jump client and a newly opened third must all still answer; that fails if
// closing an inner client takes the shared connection with it.
TEST(SSHClientConnectionInterop, AJumpReachesAThirdAddressAndSurvivesTheInnerClientsClose)
{
    SshdServer jumpHost(quietSessions());
    auto targetOptions = edOnly();
    targetOptions.extraConfig = {"ListenAddress 127.0.0.3"};
    SshdServer target(quietSessions(targetOptions));
    auto jump = await(SSHClient::connect(sshdSettings(jumpHost)));

    auto targetSettings = sshdSettings(target);
    targetSettings.host = "127.0.0.3";
    auto first = await(jump->jump(targetSettings));
    auto second = await(jump->jump(targetSettings));
    // The target sees the jump host's loopback connection, not ours.
    EXPECT_NE(runCommand(*first, "echo $SSH_CONNECTION").find("127.0.0.3 " + std::to_string(target.port())),
              std::string::npos);

    // Atomic because the callback can run on an event loop thread while the test thread polls the
    // value.
    std::atomic<int> firstDisconnects{0};
    first->onDisconnect([&] { ++firstDisconnects; });
    await(first->close());
    EXPECT_TRUE(eventually([&] { return firstDisconnects == 1; }, 10s));
    EXPECT_EQ(runCommand(*second, "echo still"), "still\n");
    EXPECT_EQ(runCommand(*jump, "echo jump"), "jump\n");
    auto third = await(jump->jump(targetSettings));
    EXPECT_EQ(runCommand(*third, "echo again"), "again\n");
    // The inner clients close before the jump client, since their connections run through it.
    await(second->close());
    await(third->close());
    await(jump->close());
}

// Collects what a byte relay reads.
class Collector final : public runtime::ChannelHandler {
public:
    void channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage data) override
    {
        std::lock_guard lock(mutex);
        // The pointer form of any_cast gives null for a message of another type instead of
        // throwing, so a wrong type shows up as a test failure rather than an exception inside the
        // pipeline.
        auto* buffer = std::any_cast<rendossh::ByteBuffer>(&data);
        ASSERT_NE(buffer, nullptr);
        received += buffer->readableString();
    }
    std::string text()
    {
        std::lock_guard lock(mutex);
        return received;
    }
    // Guards received, which channelRead appends to on the channel's side while the test thread
    // polls text().
    std::mutex mutex;
    std::string received;
};

TEST(SSHClientConnectionInterop, DirectTCPIPCarriesBytesToALocalEchoServer)
{
    SshdServer sshd(quietSessions());
    int echoPort = tavik::test::freeTcpPort();
    // With fork, socat keeps listening after a connection, so the readiness probe below does not
    // use up the echo server. Each connection gets its own cat, which sends back what it reads.
    tavik::test::BackgroundProcess echo(
        {"socat", "TCP-LISTEN:" + std::to_string(echoPort) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"},
        sshd.dir().file("echo.log"));
    // The port must be open before the channel is requested, as sshd connects to it while opening
    // the channel and refuses the channel if nothing listens.
    ASSERT_TRUE(tavik::test::waitForTcpPort(echoPort, 10s));
    auto client = await(SSHClient::connect(sshdSettings(sshd)));
    auto collector = std::make_shared<Collector>();
    // The first address is where sshd connects. The second, with port 4000, is the originator that
    // a direct-tcpip request has to name; no socket is needed there.
    auto channel = await(client->createDirectTCPIPChannel(
        rendossh::SSHChannelType::DirectTCPIP("127.0.0.1", echoPort,
                                              rendossh::IPEndpoint::parse("127.0.0.1", 4000)),
        [collector](std::shared_ptr<runtime::Channel> c) {
            // Adding the collector in the initializer puts it in the pipeline before the test gets
            // hold of the channel and writes, so the echo cannot arrive ahead of it.
            c->pipeline().addHandler(collector);
            return c->eventLoop().makeSucceededVoidFuture();
        }));
    await(channel->writeAndFlush(rendossh::ByteBuffer::fromString("ping over ssh\n")));
    // The echo may come back in several pieces, so the test polls until the collected text is
    // whole instead of judging the first read.
    EXPECT_TRUE(eventually([&] { return collector->text() == "ping over ssh\n"; }, 10s)) << collector->text();
    await(channel->close());
    await(client->close());
}

TEST(SSHClientConnectionInterop, ReconnectionModesAfterTheServerDropsTheConnection)
{
    SshdServer sshd(quietSessions());
    struct Case {
        const char* name;
        SSHReconnectMode mode;
        bool serverBack;
        int connectionsAfterDrop; // new TCP connections the proxy sees after the drop
        bool reconnected;
    };
    std::vector<Case> cases{
        {"never", SSHReconnectMode::never, true, 0, false},
        {"once, server back", SSHReconnectMode::once, true, 1, true},
        {"once, server away", SSHReconnectMode::once, false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own proxy, so its count of accepted connections starts afresh: the
        // login is number 1, and a single reconnection attempt makes 2.
        TcpProxy proxy(sshd.port());
        auto method = clientKeyMethod(sshd, "ed25519");
        auto client = await(SSHClient::connect(
            sshd.host(), proxy.port(), method, SSHHostKeyValidator::acceptAnything(), c.mode, {}, {},
            runtime::EventLoopGroup::shared(), {}, 30s, patientTimeouts()));
        auto firstChannel = client->channel();
        std::atomic<int> disconnects{0};
        client->onDisconnect([&] { ++disconnects; });
        // Refusal has to be in force before the drop, or the first reconnection attempt could
        // still get through to sshd. The proxy counts refused connections as accepted ones too,
        // which is how the attempt is seen.
        if (!c.serverBack)
            proxy.setMode(TcpProxy::Mode::refuse);
        proxy.dropAll();
        EXPECT_TRUE(eventually([&] { return disconnects == 1; }, 10s));
        EXPECT_TRUE(proxy.waitForAccepted(1 + c.connectionsAfterDrop, 10s));
        if (c.reconnected) {
            // A channel other than firstChannel shows that the client moved to a new connection
            // and is not still reporting the dropped one.
            EXPECT_TRUE(
                eventually([&] { return client->isConnected() && client->channel() != firstChannel; }, 10s));
            EXPECT_EQ(runCommand(*client, "echo back"), "back\n");
            // A later drop gets its attempt again.
            proxy.dropAll();
            EXPECT_TRUE(eventually([&] { return disconnects == 2; }, 10s));
            // Three is the login, the first reconnection and the attempt after this second drop.
            // It shows that "once" counts per drop and not over the client's lifetime.
            EXPECT_TRUE(proxy.waitForAccepted(3, 10s));
            EXPECT_TRUE(eventually([&] { return client->isConnected(); }, 10s));
        } else {
            EXPECT_FALSE(client->isConnected());
        }
        // Taken after the mode's own attempts have been counted, so a higher number within the 300
        // ms at the end of the loop means a connection made after close.
        int seen = proxy.acceptedCount();
        int before = disconnects;
        if (c.reconnected) {
            await(client->close());
            EXPECT_TRUE(eventually([&] { return disconnects == before + 1; }, 10s));
        } else {
            // Nothing left to close: the runtime says so.
            EXPECT_THROW(await(client->close()), runtime::ChannelError);
        }
        // The user's close is never followed by a new connection.
        EXPECT_FALSE(eventually([&] { return proxy.acceptedCount() > seen; }, 300ms));
    }
}

TEST(SSHClientConnectionInterop, AlwaysKeepsTryingWithGrowingPausesUntilTheServerIsBack)
{
    SshdServer sshd(quietSessions());
    TcpProxy proxy(sshd.port());
    auto method = clientKeyMethod(sshd, "ed25519");
    auto client = await(SSHClient::connect(
        sshd.host(), proxy.port(), method, SSHHostKeyValidator::acceptAnything(), SSHReconnectMode::always,
        {}, {}, runtime::EventLoopGroup::shared(), {}, 30s, patientTimeouts()));
    proxy.setMode(TcpProxy::Mode::refuse);
    // Read before dropAll, so the measured time cannot come out shorter than the pauses
    // themselves.
    auto dropped = std::chrono::steady_clock::now();
    proxy.dropAll();
    // Attempts at 0, 20, 40, 80, 80 ms (capped): five refusals within about 220 ms, not hundreds.
    ASSERT_TRUE(proxy.waitForAccepted(6, 10s));
    // Six accepted connections are the login and five refused attempts. The pauses before those
    // attempts add up to 0 + 20 + 40 + 80 + 80 = 220 ms, so the bound of 200 ms leaves a little
    // slack and still fails for a client that retries without pausing.
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, 200ms);
    proxy.setMode(TcpProxy::Mode::forward);
    EXPECT_TRUE(eventually([&] { return client->isConnected(); }, 10s));
    EXPECT_EQ(runCommand(*client, "echo back"), "back\n");
    int seen = proxy.acceptedCount();
    await(client->close());
    EXPECT_FALSE(eventually([&] { return proxy.acceptedCount() > seen; }, 300ms));
}

TEST(SSHClientConnectionInterop, AuthenticationOffersAgainstAScriptedServer)
{
    using Offer = rendossh::RendoSSHUserAuthenticationOffer;
    using Methods = rendossh::RendoSSHAvailableUserAuthenticationMethods;

    // Answers a keyboard-interactive challenge with the code once the server offers that method.
    class Prompted final : public rendossh::RendoSSHClientUserAuthenticationDelegate {
    public:
        void nextAuthenticationType(Methods available,
                                    runtime::Promise<std::optional<Offer>> promise) override
        {
            // Until the server lists keyboard-interactive, a none offer keeps the exchange going:
            // its refusal names the methods the server takes and leads to another call here.
            if (!available.contains(Methods::keyboardInteractive())) {
                promise.succeed(std::optional<Offer>(Offer("alice", "ssh-connection", Offer::None{})));
                return;
            }
            // The offer carries a function rather than an answer, because the prompts are known
            // only once the server sends its challenge. One answer fits a challenge with one
            // prompt; RFC 4256 asks for as many responses as prompts.
            promise.succeed(std::optional<Offer>(Offer(
                "alice", "ssh-connection",
                Offer::KeyboardInteractive{[](const rendossh::RendoSSHKeyboardInteractiveChallenge&,
                                              runtime::Promise<std::vector<rendossh::SecretString>> answers) {
                    answers.succeed(std::vector<rendossh::SecretString>{"4711"});
                }})));
        }
    };

    // The expected text is either the output of whoami or the message of the SSHClientError.
    // Outputs end in a newline and the error name does not, so a login that wrongly succeeds or
    // fails cannot match by accident.
    struct Case {
        std::string mode;
        std::function<std::shared_ptr<SSHAuthenticationMethod>()> method;
        std::string expected;
    };
    // In the last case the key does get offered, although the peer wants a password, because the
    // first call is made with all methods available. The peer's refusal leads to a second call,
    // which finds the one offer spent; hence the general error and not the one for unsupported
    // keys.
    std::vector<Case> cases{
        {"password", [] { return SSHAuthenticationMethod::passwordBased("alice", "correct horse"); },
         "alice\n"},
        {"password", [] { return SSHAuthenticationMethod::passwordBased("alice", "wrong"); },
         "allAuthenticationOptionsFailed"},
        {"kbdint", [] { return SSHAuthenticationMethod::custom(std::make_shared<Prompted>()); }, "alice\n"},
        {"password",
         [&] { return SSHAuthenticationMethod::ed25519("alice", rendossh::Ed25519PrivateKey::generate()); },
         "allAuthenticationOptionsFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " -> " + c.expected);
        PythonPeer peer(peerScript("auth_peer.py"), {c.mode});
        // Made once, outside the settings' function, so that repeated calls of that function
        // return the same object and an offer already spent is not made again.
        auto method = c.method();
        SSHClientSettings settings(
            "127.0.0.1", peer.port(), [method] { return method; }, SSHHostKeyValidator::acceptAnything());
        settings.timeouts = patientTimeouts();
        try {
            auto client = await(SSHClient::connect(settings));
            EXPECT_EQ(runCommand(*client, "whoami"), c.expected);
            await(client->close());
        } catch (const SSHClientError& e) {
            EXPECT_EQ(std::string(e.what()), c.expected) << peer.log();
        }
    }
}

// What the server announces in server-sig-algs decides the name an RSA key signs under (RFC 8332):
// the newest it lists, and the legacy "ssh-rsa" only for a server that announces nothing. Its RSA
// host key is taken under rsa-sha2-512 throughout.
TEST(SSHClientConnectionInterop, AnRSAKeySignsUnderTheNewestNameTheServerAnnounces)
{
    const std::string keys = std::string(TAVIK_FIXTURES_DIR) + "/keys/";
    auto key = Insecure::RSA::PrivateKey::fromSSHRsa(tavik::test::readFile(keys + "id_rsa_plain"));
    std::istringstream line(tavik::test::readFile(keys + "id_rsa_plain.pub"));
    std::string kind, blob;
    // A public key line holds the type, the base64 blob and a comment. Two extractions stop after
    // the blob, which is the part the peer is given.
    line >> kind >> blob;
    struct Case {
        const char* announce;
        const char* expected;
    };
    // The output names two algorithms: first the one the user's key signed under, then the one
    // used for the host key. With "no-512" the first falls back to rsa-sha2-256 while the second
    // stays at rsa-sha2-512.
    const Case cases[] = {
        {"all", "rsa-sha2-512 rsa-sha2-512\n"},
        {"no-512", "rsa-sha2-256 rsa-sha2-512\n"},
        {"none", "ssh-rsa rsa-sha2-512\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.announce);
        PythonPeer peer(peerScript("auth_peer.py"), {"rsa", blob, c.announce});
        auto method = SSHAuthenticationMethod::rsa("alice", key);
        SSHClientSettings settings(
            "127.0.0.1", peer.port(), [method] { return method; }, SSHHostKeyValidator::acceptAnything());
        settings.timeouts = patientTimeouts();
        // Applying all() registers the ssh-rsa key type with the engine, and both the peer's host
        // key and the user's key are of that type.
        settings.algorithms = SSHAlgorithms::all();
        try {
            auto client = await(SSHClient::connect(settings));
            EXPECT_EQ(runCommand(*client, "algorithms"), c.expected);
            await(client->close());
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << peer.log();
        }
    }
}

TEST(SSHClientConnectionInterop, PartialSuccessMovesOnFromTheKeyToThePassword)
{
    using Offer = rendossh::RendoSSHUserAuthenticationOffer;
    using Methods = rendossh::RendoSSHAvailableUserAuthenticationMethods;
    auto ed25519 = rendossh::Ed25519PrivateKey::generate();
    // The peer is told our public key as its authorised one.
    auto publicKey = rendossh::RendoSSHPrivateKey(ed25519).publicKey();
    // The public key is written in its SSH wire form and then base64-encoded, the same form as the
    // second field of a public key line.
    rendossh::ByteBuffer blob;
    publicKey.write(blob);
    auto blobText = rendossh::base64Encode(blob.readableBytesView());

    class KeyThenPassword final : public rendossh::RendoSSHClientUserAuthenticationDelegate {
    public:
        explicit KeyThenPassword(rendossh::Ed25519PrivateKey key) : key_(std::move(key)) {}
        void nextAuthenticationType(Methods available,
                                    runtime::Promise<std::optional<Offer>> promise) override
        {
            asked.push_back(available.rawValue);
            // The choice follows the server's list alone, with no step counter. The key goes first
            // because the first list contains every method; the refusal with partial success then
            // lists what is still required, and the password follows.
            if (available.contains(Methods::publicKey()))
                promise.succeed(std::optional<Offer>(
                    Offer("alice", "ssh-connection", Offer::PrivateKey(rendossh::RendoSSHPrivateKey(key_)))));
            else
                promise.succeed(
                    std::optional<Offer>(Offer("alice", "ssh-connection", Offer::Password{"correct horse"})));
        }
        std::vector<std::uint8_t> asked;

    private:
        rendossh::Ed25519PrivateKey key_;
    };
    // The test keeps its own pointer to the delegate so that it can read the recorded calls after
    // the login.
    auto sequence = std::make_shared<KeyThenPassword>(ed25519);
    auto method = SSHAuthenticationMethod::custom(sequence);
    PythonPeer peer(peerScript("auth_peer.py"), std::vector<std::string>{"partial", blobText});
    SSHClientSettings settings(
        "127.0.0.1", peer.port(), [method] { return method; }, SSHHostKeyValidator::acceptAnything());
    settings.timeouts = patientTimeouts();
    auto client = await(SSHClient::connect(settings));
    EXPECT_EQ(runCommand(*client, "whoami"), "alice\n");
    // First with every method, then, after the key's partial success, with the password alone.
    ASSERT_EQ(sequence->asked.size(), 2u) << peer.log();
    EXPECT_EQ(sequence->asked[0], Methods::all().rawValue);
    EXPECT_EQ(sequence->asked[1], Methods::password().rawValue);
    await(client->close());
}

TEST(SSHClientConnectionInterop, ScriptedServerSignalsRefusalsAndChannelsItOpens)
{
    PythonPeer peer(peerScript("channel_peer.py"));
    auto method = SSHAuthenticationMethod::passwordBased("anyone", "unused");
    SSHClientSettings settings(
        "127.0.0.1", peer.port(), [method] { return method; }, SSHHostKeyValidator::acceptAnything());
    settings.timeouts = patientTimeouts();
    auto client = await(SSHClient::connect(settings));
    // Turns each way a command can end into one string, so that the cases fit a plain table. The
    // std::exception handler has to stay last, since handlers are tried in order and it takes
    // everything derived from that class. Its "other: " prefix keeps an unforeseen error from
    // matching an expected text.
    auto outcome = [&](const std::string& command) -> std::string {
        try {
            return "output:" + runCommand(*client, command);
        } catch (const SSHClient::CommandFailed& e) {
            return "exit " + std::to_string(e.exitCode);
        } catch (const KorvaneError& e) {
            return e.what();
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
    };
    // The cases run in order over one connection, so each also shows that the one before left it
    // usable; the last is there for that alone. The exit code 137 follows the shell's convention
    // for a signal, 128 + 9.
    std::vector<std::pair<std::string, std::string>> cases{
        {"hello", "output:hello\n"},
        {"signal", "exit 137"},
        {"refuse", "channelFailure"},
        // The client refuses a forwarded-tcpip channel nobody asked for (connect failed, code 2).
        {"open-back", "output:refused 2\n"},
        {"after all that", "output:after all that\n"},
    };
    for (const auto& [command, expected] : cases)
        EXPECT_EQ(outcome(command), expected) << command << "\n" << peer.log();
    await(client->close());
}

// Streams bytes into `cat` on an exec channel and hashes what comes back.
class CatPump final : public runtime::ChannelHandler {
public:
    explicit CatPump(std::size_t total)
        : total_(total), sentHash_(EVP_MD_CTX_new()), receivedHash_(EVP_MD_CTX_new())
    {
        EVP_DigestInit_ex(sentHash_, EVP_sha256(), nullptr);
        EVP_DigestInit_ex(receivedHash_, EVP_sha256(), nullptr);
    }
    ~CatPump() override
    {
        EVP_MD_CTX_free(sentHash_);
        EVP_MD_CTX_free(receivedHash_);
    }
    void channelActive(runtime::ChannelHandlerContext& ctx) override
    {
        ctx.triggerUserOutboundEvent(rendossh::SSHChannelRequestEvent::ExecRequest{"cat", false});
        // The channel's writability is settled only once its activation has finished.
        auto context = ctx.pipeline().context(ctx.handler());
        // The task runs after this call has returned, so it holds the context looked up from the
        // pipeline and not the reference ctx.
        ctx.eventLoop().execute([this, context] { pump(*context); });
        ctx.fireChannelActive();
    }
    // The other half of the flow control: pump stops when the channel is no longer writable, and
    // this call resumes it at sent_ once there is room again.
    void channelWritabilityChanged(runtime::ChannelHandlerContext& ctx) override { pump(ctx); }
    void channelRead(runtime::ChannelHandlerContext&, runtime::AnyMessage data) override
    {
        auto& d = std::any_cast<rendossh::SSHChannelData&>(data);
        auto view = d.data.readableBytesView();
        // Text from standard error is kept for the failure message and stays out of both the byte
        // count and the hash.
        if (d.type != rendossh::SSHChannelData::DataType::channel) {
            errorText.append(reinterpret_cast<const char*>(view.data()), view.size());
            return;
        }
        EVP_DigestUpdate(receivedHash_, view.data(), view.size());
        received += view.size();
        // Reached once, as cat returns exactly what it was sent. A read that went past total_
        // would skip this line, and finished would then fail in handlerRemoved.
        if (received == total_)
            finished.succeed();
    }
    // Ends the wait at once when the channel goes away early, with the byte count and error text,
    // instead of leaving the test to run into its 120 s limit. After a complete transfer it runs
    // as well, and then relies on the promise keeping its first result.
    void handlerRemoved(runtime::ChannelHandlerContext&) override
    {
        finished.fail(
            std::runtime_error("channel ended after " + std::to_string(received) + " bytes: " + errorText));
    }
    // Finalises the context, so it may be called once for each hash and after the last update. The
    // result is the 32 raw bytes of a SHA-256 digest, meant for comparison and not for printing.
    std::string digest(EVP_MD_CTX* ctx)
    {
        unsigned char out[32];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, out, &n);
        return std::string(reinterpret_cast<char*>(out), n);
    }

    std::size_t received = 0;
    std::string errorText;
    // Created before the channel exists, so its loop comes from the shared group and need not be
    // the channel's own.
    runtime::Promise<void> finished{runtime::EventLoopGroup::shared().next()};
    EVP_MD_CTX* sentHashCtx() { return sentHash_; }
    EVP_MD_CTX* receivedHashCtx() { return receivedHash_; }

private:
    // Writes as long as the channel accepts data, which keeps the 16 MiB from piling up in memory.
    // It may be called at any moment and carries on from sent_; with nothing left to send it does
    // no more than the end-of-input step, and that once.
    void pump(runtime::ChannelHandlerContext& ctx)
    {
        bool wrote = false;
        while (sent_ < total_ && ctx.channel().isWritable()) {
            std::size_t n = std::min<std::size_t>(32768, total_ - sent_);
            rendossh::ByteBuffer chunk = rendossh::ByteBuffer::withCapacity(n);
            std::vector<std::uint8_t> bytes(n);
            // The byte depends on its position in the whole stream, not in the chunk: positions 0,
            // 1 and 2 give 0, 187 and 119. A lost, repeated or swapped chunk therefore changes the
            // hash, which a constant fill would hide. Multiplication binds before the shift, and
            // the cast keeps the low eight bits.
            for (std::size_t i = 0; i < n; ++i)
                bytes[i] = static_cast<std::uint8_t>((sent_ + i) * 2654435761u >> 13);
            chunk.writeBytes(bytes);
            EVP_DigestUpdate(sentHash_, bytes.data(), n);
            ctx.write(
                rendossh::SSHChannelData{rendossh::SSHChannelData::DataType::channel, std::move(chunk)});
            sent_ += n;
            wrote = true;
        }
        if (wrote)
            ctx.flush();
        // Closing just the output side tells cat that its input has ended while the rest of the
        // echo can still arrive. The flag is needed because later writability changes call pump
        // again after all bytes are sent.
        if (sent_ == total_ && !eofSent_) {
            eofSent_ = true;
            ctx.close(runtime::CloseMode::output);
        }
    }
    std::size_t total_;
    std::size_t sent_ = 0;
    bool eofSent_ = false;
    EVP_MD_CTX* sentHash_;
    EVP_MD_CTX* receivedHash_;
};

// Re-keys sshd finished after the login, read from its log.
std::size_t reKeysAfterLogin(const SshdServer& sshd)
{
    std::size_t count = 0;
    std::istringstream log(sshd.logText());
    // sshd marks lines from before the login with "[preauth]", so leaving those out drops the
    // initial key exchange from the count.
    for (std::string line; std::getline(log, line);)
        if (line.find("SSH2_MSG_NEWKEYS received") != std::string::npos &&
            line.find("[preauth]") == std::string::npos)
            ++count;
    return count;
}

TEST(SSHClientConnectionInterop, SixteenMebibytesThroughCatAcrossManyReKeys)
{
    // 32 KiB, or 32768 bytes, the same size as one chunk written by CatPump.
    const std::size_t rekeyLimit = 32u << 10;
    auto options = edOnly();
    options.extraConfig = {"RekeyLimit " + std::to_string(rekeyLimit)};
    // The order matters: the replacement below looks for an entry reading exactly "LogLevel INFO"
    // in the list this call returns, and std::ranges::replace silently changes nothing when there
    // is none. The re-keys would then go unlogged and the count at the end would be too low.
    options = quietSessions(options);
    // The session keeps logging at debug level, where sshd notes every re-key it completes.
    std::ranges::replace(options.extraConfig, std::string("LogLevel INFO"), std::string("LogLevel DEBUG1"));
    SshdServer sshd(options);
    auto settings = sshdSettings(sshd);
    // The fastest pairing, so many re-keys stay quick.
    rendossh::SSHClientConfiguration defaults(nullptr, nullptr);
    for (const auto& k : defaults.keyExchangeAlgorithms)
        if (k.keyExchangeAlgorithmNames.front().starts_with("curve25519"))
            settings.algorithms.keyExchangeAlgorithms = SSHAlgorithms::KeyExchangeModification::replace({k});
    // If no default algorithm matched, the modification would stay unset and the full list would
    // be used without notice, so the test stops here.
    ASSERT_TRUE(settings.algorithms.keyExchangeAlgorithms);
    auto client = await(SSHClient::connect(settings));
    const std::size_t total = 16u << 20;
    auto pump = std::make_shared<CatPump>(total);
    // The channel is created from a task on the client's event loop. That task itself returns a
    // future, so submit yields a future of a future, and flatMap reduces it to one that await can
    // take. The pump joins the pipeline in the initializer and starts the command when the channel
    // becomes active.
    auto session = client->session();
    auto channel =
        await(client->eventLoop()
                  .submit([session, pump] {
                      rendossh::RendoSSHHandler::ChannelPromise promise(session->channel()->eventLoop());
                      session->sshHandler()->createChannel(
                          promise, rendossh::SSHChannelType::session(),
                          [pump](std::shared_ptr<runtime::Channel> c, rendossh::SSHChannelType) {
                              c->pipeline().addHandler(pump);
                              return c->eventLoop().makeSucceededVoidFuture();
                          });
                      return promise.future();
                  })
                  .flatMap([](const runtime::Future<std::shared_ptr<runtime::Channel>>& f) { return f; }));
    ASSERT_TRUE(channel);
    await(pump->finished.future(), 120s);
    EXPECT_EQ(pump->received, total) << pump->errorText;
    // Both hashes have had their last update by now: cat can return only bytes already sent, and
    // finished succeeds after the final read has been hashed.
    EXPECT_EQ(pump->digest(pump->sentHashCtx()), pump->digest(pump->receivedHashCtx()));
    await(client->close());
    // sshd checks the limit between rounds of its loop, and one round may send all that cat wrote
    // and the window allows: at least one re-key per eight limits' worth of what came back.
    EXPECT_GE(reKeysAfterLogin(sshd), total / (8 * rekeyLimit)) << sshd.logText().substr(0, 4000);
}

} // namespace
