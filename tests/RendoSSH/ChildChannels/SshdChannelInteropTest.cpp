// Our connection handler as a client of OpenSSH sshd over TCP: a session channel runs a command
// and reports its output and exit status; a refused request comes back as ChannelFailureEvent; and
// with "RekeyLimit 64K" sshd re-keys again and again while megabytes cross a cat channel both ways,
// so channel messages written during a key exchange must wait for our NEWKEYS and keep their order.

#include "Common/TestSupport.h"
#include "Support/ChannelRecorder.h"
#include "Support/EngineTestSupport.h"

#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"
#include "RendoSSH/RendoSSHHandler.h"
#include "Runtime/ClientBootstrap.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace rendossh;
using namespace rendossh::test;
using E = SSHChannelRequestEvent;

namespace {

// One client connection to the given sshd, ready for session() once the constructor returns. The
// constructor itself waits only for the connect future, not for a login event. Tests run on their
// own thread and block on futures that the event loop completes.
struct SshdClient {
    runtime::EventLoopGroup group{1};
    std::shared_ptr<runtime::Channel> channel;
    std::shared_ptr<RendoSSHHandler> handler;
    std::shared_ptr<ChannelRecorder> events = std::make_shared<ChannelRecorder>();

    explicit SshdClient(const tavik::test::SshdServer& sshd)
    {
        auto key = makeKey(HostKeyKind::ed25519);
        {
            // Append mode keeps keys that are already listed. The inner scope closes the stream,
            // so the key is on disk before the connection below leads sshd to look for it.
            std::ofstream keys(sshd.dir().file("authorized_keys"), std::ios::app);
            keys << key.publicKey().openSSHPublicKey() << "\n";
        }
        auto auth = std::make_shared<ScriptedClientDelegate>();
        auth->offers = {RendoSSHUserAuthenticationOffer(sshd.user(), "",
                                                        RendoSSHUserAuthenticationOffer::PrivateKey(key))};
        handler = std::make_shared<RendoSSHHandler>(
            SSHClientConfiguration(auth, std::make_shared<AcceptingHostKeyDelegate>()));
        // Local copies let the initializer hold shared pointers of its own instead of capturing
        // this.
        auto h = handler;
        auto recorder = events;
        channel = runtime::ClientBootstrap(group.next())
                      .connectTimeout(std::chrono::seconds(10))
                      .channelInitializer([h, recorder](std::shared_ptr<runtime::Channel> c) {
                          // The recorder sits behind the SSH handler, so it records what the
                          // handler passes on rather than raw socket bytes.
                          c->pipeline().addHandler(h);
                          c->pipeline().addHandler(recorder);
                          return c->eventLoop().makeSucceededVoidFuture();
                      })
                      .connect(sshd.host(), sshd.port())
                      .wait();
    }
    ~SshdClient()
    {
        channel->close();
        // The close future can carry the error that ended the connection. It is swallowed here
        // because an exception leaving a destructor would end the test program.
        try {
            channel->closeFuture().wait();
        } catch (...) {
        }
        // The loop is shut down last because the close awaited above still needs it to run.
        group.shutdown();
    }

    // A session channel that allows half-closure, with a recorder at its end.
    std::pair<std::shared_ptr<runtime::Channel>, std::shared_ptr<ChannelRecorder>> session()
    {
        auto recorder = std::make_shared<ChannelRecorder>();
        auto promise = channel->eventLoop().makePromise<std::shared_ptr<runtime::Channel>>();
        auto h = handler;
        // Channel creation is handed to the event loop, and the test thread waits on the promise,
        // so this must not be called from the loop itself.
        channel->eventLoop().execute([h, promise, recorder] {
            h->createChannel(promise, SSHChannelType::session(),
                             [recorder](std::shared_ptr<runtime::Channel> child, SSHChannelType) {
                                 // The option and the recorder are set in the initializer so that
                                 // both are in place before the child reaches the test and before
                                 // its first data.
                                 child->setOptionSync(runtime::ChannelOption::allowRemoteHalfClosure(), true);
                                 child->pipeline().addHandler(recorder);
                                 return child->eventLoop().makeSucceededVoidFuture();
                             });
        });
        return {promise.future().wait(), recorder};
    }
};

// Sends a user event from the test thread and blocks until its promise settles, rethrowing a
// failure. Called on the event loop it would wait for work that the same loop could never start.
void trigger(const std::shared_ptr<runtime::Channel>& channel, std::any event)
{
    auto promise = channel->eventLoop().makePromise<void>();
    channel->eventLoop().execute([channel, event = std::move(event), promise] {
        channel->pipeline().triggerUserOutboundEvent(event, promise);
    });
    promise.future().wait();
}

} // namespace

// Two sessions run in turn over one connection, which shows that a refused request harms neither
// its own channel nor the connection.
TEST(SshdChannelInterop, ExecEchoOkAndARefusedSubsystem)
{
    tavik::test::SshdServer sshd;
    SshdClient client(sshd);
    {
        auto [channel, recorder] = client.session();
        trigger(channel, E::SubsystemRequest{true, "no-such-subsystem"});
        // The refusal arrives later as an inbound event on the loop thread, so the test waits for
        // the recorder instead of relying on trigger having returned.
        ASSERT_TRUE(recorder->waitUntil([](const ChannelRecorder& r) {
            return std::count(r.order.begin(), r.order.end(), "failure") == 1;
        })) << sshd.logText();
        EXPECT_TRUE(channel->isActive());
        // sshd leaves the channel open after a refusal, so this side has to close it.
        channel->close().wait();
        channel->closeFuture().wait();
    }
    auto [channel, recorder] = client.session();
    trigger(channel, E::ExecRequest{"echo ok", true});
    // Once the channel has closed nothing more can arrive, so the checks below read the recorder
    // without waiting.
    channel->closeFuture().wait();
    EXPECT_EQ(recorder->stdoutText(), "ok\n");
    auto statuses = recorder->eventsOf<E::ExitStatus>();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].exitStatus, 0u);
    auto log = recorder->log();
    // Gives the position of an entry in the log. An entry that is absent gives the log's length,
    // so a missing "success" fails the comparison below.
    auto at = [&log](const char* entry) { return std::find(log.begin(), log.end(), entry) - log.begin(); };
    EXPECT_LT(at("success"), at("read"));
    EXPECT_EQ(log.back(), "inactive");
    EXPECT_TRUE(client.channel->isActive());
}

TEST(SshdChannelInterop, MegabytesThroughCatBothWaysSurviveRepeatedReKeys)
{
    tavik::test::SshdOptions options;
    options.extraConfig = {"RekeyLimit 64K"};
    tavik::test::SshdServer sshd(options);
    SshdClient client(sshd);
    auto [channel, recorder] = client.session();
    trigger(channel, E::ExecRequest{"cat", true});
    // The fixed seed makes a failure repeatable, and random bytes make a swapped or repeated chunk
    // visible in the comparison, where a constant fill would hide it.
    std::mt19937 rng(11);
    // 3 MiB is 48 times the 64 KiB limit in each direction, so many key exchanges fall in the
    // middle of the data.
    std::string payload(3 * 1024 * 1024, '\0');
    for (auto& c : payload)
        c = static_cast<char>(rng());
    // The writes are all issued before any is waited for, so that plenty is pending when a key
    // exchange starts. 3145728 bytes make 62 chunks of 50000 and a last one of 45728, which substr
    // cuts short.
    std::vector<runtime::Future<void>> writes;
    for (std::size_t offset = 0; offset < payload.size(); offset += 50000)
        writes.push_back(channel->writeAndFlush(SSHChannelData{
            SSHChannelData::DataType::channel, ByteBuffer::fromString(payload.substr(offset, 50000))}));
    for (auto& w : writes)
        ASSERT_NO_THROW(w.wait());
    // Only the output side is closed. cat then sees the end of its input and exits, while the rest
    // of the echo can still come in; a full close here could lose it.
    channel->close(runtime::CloseMode::output).wait();
    // The error is kept and compared as text, so a failed close shows its reason and the checks on
    // the echo still run.
    std::exception_ptr closeError;
    try {
        channel->closeFuture().wait();
    } catch (...) {
        closeError = std::current_exception();
    }
    EXPECT_EQ(describe(closeError), "");
    auto echoed = recorder->stdoutText();
    EXPECT_EQ(echoed.size(), payload.size()) << sshd.logText();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of random bytes. The
    // size check before it gives the useful number.
    EXPECT_TRUE(echoed == payload);
    EXPECT_EQ(recorder->eventsOf<E::ExitStatus>().size(), 1u);
    EXPECT_TRUE(client.channel->isActive());
}

TEST(SshdChannelInterop, KeepalivesFromSshdAreAnsweredSoTheConnectionSurvivesSilence)
{
    // sshd asks "keepalive@openssh.com" with want-reply on the open session every second and hangs
    // up after one unanswered ask; the channel answers the unknown request with CHANNEL_FAILURE.
    tavik::test::SshdOptions options;
    options.extraConfig = {"ClientAliveInterval 1", "ClientAliveCountMax 1"};
    tavik::test::SshdServer sshd(options);
    SshdClient client(sshd);
    auto [channel, recorder] = client.session();
    // The three seconds of silence span several one-second asks, so the output can arrive only if
    // the earlier ones were answered.
    trigger(channel, E::ExecRequest{"sleep 3; echo alive", true});
    channel->closeFuture().wait();
    EXPECT_EQ(recorder->stdoutText(), "alive\n") << sshd.logText();
    EXPECT_TRUE(client.channel->isActive());
}
