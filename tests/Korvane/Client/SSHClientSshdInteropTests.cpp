// The client against OpenSSH sshd on loopback: algorithms, keys, banners, failed logins and
// buffered command execution.
#include "Korvane/Client/InvalidHostKey.h"
#include "Korvane/Client/SSHClient.h"
#include "Korvane/Client/SSHClientError.h"
#include "Korvane/Client/TTYSTDError.h"
#include "Korvane/KorvaneError.h"
#include "Runtime/ChannelError.h"
#include "Runtime/SocketChannel.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace korvane;
using namespace korvane::test;
using namespace std::chrono_literals;
using tavik::test::SshdOptions;
using tavik::test::SshdServer;

namespace {

// Blocks until the command ends and returns its output as text. A failed command surfaces here as
// an exception, which outcomeOf relies on to tell errors apart. The default limit is 1 MiB of
// output.
std::string run(SSHClient& client, const std::string& command, std::size_t limit = 1 << 20)
{
    return await(client.executeCommand(command, limit)).readableString();
}

// The built-in scheme or key exchange offering the given name, alone.
SSHAlgorithms only(const std::string& cipher, const std::string& kex)
{
    // Built only to read its default lists; no connection is made with it.
    rendossh::SSHClientConfiguration defaults(nullptr, nullptr);
    SSHAlgorithms a;
    std::vector<rendossh::RendoSSHTransportProtection::Scheme> schemes;
    for (const auto& s : defaults.transportProtectionSchemes)
        if (s.cipherName == cipher)
            schemes.push_back(s);
    std::vector<rendossh::RendoSSHKeyExchangeAlgorithmProtocol::Algorithm> exchanges;
    for (const auto& k : defaults.keyExchangeAlgorithms)
        for (const auto& name : k.keyExchangeAlgorithmNames)
            if (name == kex) {
                // An algorithm may go by several names. Stopping at the first match keeps it from
                // being added twice.
                exchanges.push_back(k);
                break;
            }
    // Exactly one match is expected for each name. Zero would mean the engine does not offer it by
    // default, and the test would then be negotiating with an empty list.
    EXPECT_EQ(schemes.size(), 1u) << cipher;
    EXPECT_EQ(exchanges.size(), 1u) << kex;
    // Replacing the lists leaves the client a single choice, so a successful connection proves
    // that this cipher and this key exchange were used, with no fallback to another.
    a.transportProtectionSchemes = SSHAlgorithms::SchemeModification::replace(schemes);
    a.keyExchangeAlgorithms = SSHAlgorithms::KeyExchangeModification::replace(exchanges);
    // RSA host keys are known to the engine only through the library's algorithm set.
    a.publicKeyAlgorihtms = SSHAlgorithms::all().publicKeyAlgorihtms;
    return a;
}

TEST(SSHClientSshdInterop, EveryCipherKeyExchangeAndHostKeyRunsACommand)
{
    const std::vector<std::string> ciphers{"aes128-gcm@openssh.com", "aes256-gcm@openssh.com", "aes256-ctr"};
    const std::vector<std::string> exchanges{"ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
                                             "curve25519-sha256"};
    const std::vector<std::string> hostKeys{"ed25519", "ecdsa", "ecdsa384", "ecdsa521", "rsa"};
    // One server per host key type, each reached with 3 ciphers times 4 key exchanges: 5 servers
    // and 60 connections in all.
    for (const auto& hostKey : hostKeys) {
        SshdOptions options;
        options.hostKeyTypes = {hostKey};
        options.clientKeyTypes = {"ed25519"};
        // Current sshd leaves ssh-rsa out of its default host key algorithms. Naming it alone
        // makes the server sign with that algorithm, while the SHA-2 variants are covered by
        // RSAKeysWithTheServersDefaultAlgorithms.
        if (hostKey == "rsa")
            options.extraConfig = {"HostKeyAlgorithms ssh-rsa"};
        SshdServer sshd(quietSessions(options));
        for (const auto& cipher : ciphers)
            for (const auto& kex : exchanges) {
                SCOPED_TRACE(hostKey + " / " + cipher + " / " + kex);
                auto settings = sshdSettings(sshd);
                settings.algorithms = only(cipher, kex);
                // Catching inside the loop records a failed combination together with the server's
                // log and lets the remaining ones run.
                try {
                    auto client = await(SSHClient::connect(settings));
                    EXPECT_EQ(run(*client, "echo ok"), "ok\n");
                    await(client->close());
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what() << "\n" << sshd.logText();
                }
            }
    }
}

// Cipher first, then a MAC for it, as sshd decides too (its log says what it chose): an AEAD
// cipher takes no MAC, so a server hardened to ETM MACs is reached over AES-GCM; a server with CTR
// ciphers and SHA-1 only is reached with whichever CTR cipher comes first and that MAC.
TEST(SSHClientSshdInterop, CipherAndMacAreChosenAsSshdChoosesThem)
{
    struct Case {
        const char* name;
        std::vector<std::string> config;
        bool librarySet;        // the library's full algorithm set, else the built-in lists
        std::string negotiated; // sshd's "kex: client->server cipher: ..." line
    };
    const Case cases[] = {
        {"ETM MACs only",
         {"MACs hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,umac-128-etm@openssh.com"},
         false,
         "cipher: aes256-gcm@openssh.com MAC: <implicit>"},
        {"CTR ciphers and SHA-1 only",
         {"Ciphers aes256-ctr,aes128-ctr", "MACs hmac-sha1"},
         true,
         "cipher: aes256-ctr MAC: hmac-sha1"},
        // The client's order decides, the server's does not.
        {"CTR ciphers and SHA-1 or SHA-2",
         {"Ciphers aes128-ctr,aes256-ctr", "MACs hmac-sha1,hmac-sha2-512"},
         true,
         "cipher: aes256-ctr MAC: hmac-sha2-512"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = edOnly();
        options.extraConfig = c.config;
        SshdServer sshd(quietSessions(options));
        auto settings = sshdSettings(sshd);
        // Without the full set, the algorithms stay as sshdSettings left them.
        if (c.librarySet)
            settings.algorithms = SSHAlgorithms::all();
        try {
            auto client = await(SSHClient::connect(settings));
            // Enough for several packets each way under the negotiated pair.
            EXPECT_EQ(run(*client, "head -c 100000 /dev/zero | tr '\\0' x | wc -c"), "100000\n");
            await(client->close());
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << "\n" << sshd.logText();
        }
        const auto log = sshd.logText();
        // The server's own log is the evidence here, since a command that merely works would not
        // show which pair was agreed. Only the client-to-server direction is looked up.
        EXPECT_NE(log.find("kex: client->server " + c.negotiated), std::string::npos) << log;
    }
}

TEST(SSHClientSshdInterop, PublicKeyLoginWithEveryClientKeyType)
{
    SshdOptions options;
    options.clientKeyTypes = {"ed25519", "ecdsa", "ecdsa384", "ecdsa521", "rsa"};
    // The plus sign appends ssh-rsa to sshd's default list instead of replacing it, so the other
    // key types stay accepted on the same server.
    options.extraConfig = {"PubkeyAcceptedAlgorithms +ssh-rsa"};
    SshdServer sshd(quietSessions(options));
    // All five public keys are authorised on one server, and each login offers a single type. The
    // output of whoami shows that the session belongs to the expected account.
    for (const auto& type : options.clientKeyTypes) {
        SCOPED_TRACE(type);
        auto settings = sshdSettings(sshd, type);
        settings.algorithms = SSHAlgorithms::all();
        auto client = await(SSHClient::connect(settings));
        EXPECT_EQ(run(*client, "whoami"), sshd.user() + "\n");
        await(client->close());
    }
}

// Debian's sshd as installed: no "ssh-rsa" anywhere in its algorithms, so an RSA user key logs in
// only with a SHA-2 signature, chosen from what the server announces in server-sig-algs, and an RSA
// host key is negotiated as rsa-sha2-512.
TEST(SSHClientSshdInterop, RSAKeysWithTheServersDefaultAlgorithms)
{
    SshdOptions options;
    options.hostKeyTypes = {"rsa"};
    options.clientKeyTypes = {"rsa"};
    SshdServer sshd(quietSessions(options));
    // Guards the premise of the test: if the support code ever wrote one of these options, the
    // login would no longer exercise sshd's defaults.
    const auto config = tavik::test::readFile(sshd.configPath());
    EXPECT_EQ(config.find("ssh-rsa"), std::string::npos);
    EXPECT_EQ(config.find("HostKeyAlgorithms"), std::string::npos);
    EXPECT_EQ(config.find("PubkeyAcceptedAlgorithms"), std::string::npos);

    auto settings = sshdSettings(sshd, "rsa");
    settings.algorithms = SSHAlgorithms::all();
    auto client = await(SSHClient::connect(settings));
    EXPECT_EQ(run(*client, "whoami"), sshd.user() + "\n");
    await(client->close());
    const auto log = sshd.logText();
    // The login alone could have succeeded with another RSA signature, so the log must name the
    // negotiated host key algorithm.
    EXPECT_NE(log.find("kex: host key algorithm: rsa-sha2-512"), std::string::npos) << log;
    EXPECT_NE(log.find("Accepted publickey for " + sshd.user()), std::string::npos) << log;
}

// A short banner, and one of 250 kB that fills a packet beyond 128 KiB, which sshd sends and ssh
// takes (both bound a packet at 256 KiB).
TEST(SSHClientSshdInterop, ABannerBeforeLoginDoesNotDisturbIt)
{
    // Each line is 68 bytes, so the loop stops after 3677 lines at 250036 bytes, well past 128 KiB
    // (131072) and below 256 KiB.
    std::string large;
    while (large.size() < 250000)
        large += "Authorised use only; every session is recorded and kept for a year.\n";
    for (const std::string& banner : {std::string("Authorised use only.\n"), large}) {
        // The trace carries the size, because the text itself would flood a failure message.
        SCOPED_TRACE(banner.size());
        auto options = edOnly();
        options.banner = banner;
        SshdServer sshd(quietSessions(options));
        auto client = await(SSHClient::connect(sshdSettings(sshd)));
        EXPECT_EQ(run(*client, "echo ok"), "ok\n");
        await(client->close());
    }
}

// Which error a failed connect reported.
std::string failureOf(const runtime::Future<SSHClient::ClientPointer>& f)
{
    // Turns the result into a string that a table can compare. Success gives "connected", so an
    // unexpected login shows up as a plain mismatch. The specific handlers come before
    // std::exception, which would otherwise take their errors, and a connect timeout is spelled
    // with its length, as in "timeout 300ms".
    try {
        await(f);
        return "connected";
    } catch (const InvalidHostKey&) {
        return "InvalidHostKey";
    } catch (const SSHClientError& e) {
        return e.what();
    } catch (const runtime::ChannelError& e) {
        return e.kind() == runtime::ChannelError::Kind::connectTimeout
                   ? "timeout " +
                         std::to_string(
                             std::chrono::duration_cast<std::chrono::milliseconds>(e.timeout()).count()) +
                         "ms"
                   : e.what();
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(SSHClientSshdInterop, AFailedLoginClosesTheConnection)
{
    SshdServer sshd(quietSessions());
    // A freshly generated key under the server's real user name: the account exists, so only the
    // key can be the reason for refusal.
    auto otherKey = SSHAuthenticationMethod::ed25519(sshd.user(), rendossh::Ed25519PrivateKey::generate());
    struct Case {
        const char* name;
        // Takes the port as an argument because each case gets its own proxy, created only once
        // the loop reaches it.
        std::function<SSHClientSettings(int port)> settings;
        std::string error;
    };
    std::vector<Case> cases{
        {"refused host key",
         [&](int port) {
             auto s = sshdSettings(sshd);
             s.port = port;
             // No key can match an empty trusted set, so the host key is rejected before any user
             // authentication.
             s.hostKeyValidator = SSHHostKeyValidator::trustedKeys({});
             return s;
         },
         "InvalidHostKey"},
        {"key not authorised",
         [&](int port) {
             auto s = sshdSettings(sshd);
             s.port = port;
             s.authenticationMethod = [otherKey] { return otherKey; };
             return s;
         },
         "allAuthenticationOptionsFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client connects through a proxy so that the test can observe the client's end of the
        // connection being closed. A new one for each case starts the count at zero.
        TcpProxy proxy(sshd.port());
        EXPECT_EQ(failureOf(SSHClient::connect(c.settings(proxy.port()))), c.error);
        // The error may be reported before the proxy has noticed the close, so the count is polled
        // for up to 10 seconds.
        EXPECT_TRUE(eventually([&] { return proxy.clientClosedCount() == 1; }, 10s));
    }
}

TEST(SSHClientSshdInterop, TheLoginTimeOutEndsASilentConnectionAndSendsNothingMore)
{
    SshdServer sshd(quietSessions());
    // Accepts the connection and swallows what arrives without ever answering, so the login can
    // end only by its timer. The sshd above merely supplies the settings.
    TcpProxy silent(0, TcpProxy::Mode::swallow);
    auto settings = sshdSettings(sshd);
    settings.port = silent.port();
    settings.timeouts = shortTimeouts();
    EXPECT_EQ(failureOf(SSHClient::connect(settings)), "timeout 300ms");
    EXPECT_TRUE(eventually([&] { return silent.clientClosedCount() == 1; }, 10s));
    // Only the identification line went out.
    EXPECT_EQ(silent.swallowedBytes(), std::string("SSH-2.0-RendoSSH_1.0\r\n").size());
}

// Answers the host-key question after a person's pause, from another thread.
class SlowPerson final : public rendossh::RendoSSHClientServerAuthenticationDelegate {
public:
    explicit SlowPerson(std::chrono::milliseconds pause) : pause_(pause) {}
    // Destroying a std::thread that is still joinable terminates the program, so the destructor
    // waits for every pending answer.
    ~SlowPerson() override
    {
        for (auto& t : threads_)
            t.join();
    }
    void validateHostKey(const rendossh::RendoSSHPublicKey&, runtime::Promise<void> promise) override
    {
        // Returns at once and leaves the waiting to the new thread, so the caller is not blocked
        // during the pause. The promise is captured by copy and completed from that thread.
        threads_.emplace_back([promise, pause = pause_] {
            std::this_thread::sleep_for(pause);
            promise.succeed();
        });
    }

private:
    std::chrono::milliseconds pause_;
    std::vector<std::thread> threads_;
};

TEST(SSHClientSshdInterop, TheUsersThinkingTimeDoesNotCountAgainstTheLogin)
{
    SshdServer sshd(quietSessions());
    // The 3 second pause is three times the login limit set below. If the wait for the answer were
    // counted, connect would fail with a timeout.
    auto person = std::make_shared<SlowPerson>(3s);
    auto settings = sshdSettings(sshd);
    settings.timeouts.login = 1s; // for the network part alone
    settings.hostKeyValidator = SSHHostKeyValidator::custom(person);
    auto client = await(SSHClient::connect(settings));
    EXPECT_EQ(run(*client, "echo ok"), "ok\n");
    await(client->close());
}

// The outcome of a buffered command: its output, or which error ended it.
std::string outcomeOf(SSHClient& client, const std::string& command, std::size_t limit)
{
    // The prefixes keep outcomes apart: a command that succeeds silently gives "output:", which no
    // error produces. Exceptions of other types are not caught and fail the test.
    try {
        return "output:" + run(client, command, limit);
    } catch (const SSHClient::CommandFailed& e) {
        return "exit " + std::to_string(e.exitCode);
    } catch (const TTYSTDError& e) {
        return "stderr:" + e.message.readableString();
    } catch (const KorvaneError& e) {
        return e.what();
    }
}

TEST(SSHClientSshdInterop, BufferedCommandsReportOutputStatusAndStandardError)
{
    SshdServer sshd(quietSessions());
    auto client = await(SSHClient::connect(sshdSettings(sshd)));
    struct Case {
        std::string command;
        std::size_t limit;
        std::string outcome;
    };
    // The limit is inclusive: 100 bytes pass with a limit of 100 and fail with 99. Standard error
    // turns a zero status into an error, but a non-zero status takes precedence, so "exit 3" hides
    // the warning. A killed shell reports 137, which is 128 plus signal 9, and its partial output
    // is dropped. Oversized standard error is cut to the limit, 1000 of 100000 bytes here, and
    // does not fail as too large.
    std::vector<Case> cases{
        {"echo hello", 1024, "output:hello\n"},
        {"true", 1024, "output:"},
        {"head -c 100 /dev/zero | tr '\\0' x", 100, "output:" + std::string(100, 'x')},
        {"head -c 100 /dev/zero | tr '\\0' x", 99, "commandOutputTooLarge"},
        {"echo warn >&2", 1024, "stderr:warn\n"},
        {"echo warn >&2; exit 3", 1024, "exit 3"},
        {"echo partial; kill -KILL $$", 1024, "exit 137"},
        {"head -c 100000 /dev/zero | tr '\\0' e >&2", 1000, "stderr:" + std::string(1000, 'e')},
    };
    // All cases share one connection, so this also checks that a failed or oversized command
    // leaves the client usable for the next one.
    for (const auto& c : cases)
        EXPECT_EQ(outcomeOf(*client, c.command, c.limit), c.outcome) << c.command;
    await(client->close());
}

TEST(SSHClientSshdInterop, AChannelTheCallerOpenedCarriesTheLoginLikeATCPConnection)
{
    SshdServer sshd(quietSessions());
    auto& loop = runtime::EventLoopGroup::shared().next();
    auto channel = runtime::SocketChannel::create(loop);
    // Nothing may be read before the client's handlers are in place.
    await(channel->setOption(runtime::ChannelOption::autoRead(), false));
    await(channel->connect(sshd.host(), sshd.port(), 10s));
    auto key = clientKeyMethod(sshd, "ed25519");
    // Not awaited yet: with reading switched off the server's bytes never reach the handlers, so
    // waiting here before autoRead is turned back on would block the test.
    auto connecting = SSHClient::connect(
        channel, [key] { return key->freshCopy(); }, SSHHostKeyValidator::acceptAnything());
    await(channel->setOption(runtime::ChannelOption::autoRead(), true));
    auto client = await(connecting);
    // The client must run on the very channel it was given, and closing the client below must
    // close that channel too.
    EXPECT_EQ(client->channel(), channel);
    EXPECT_EQ(run(*client, "echo ok"), "ok\n");
    await(client->close());
    EXPECT_FALSE(channel->isActive());
}

TEST(SSHClientSshdInterop, FiftyCommandsRunAtOnceOnOneConnection)
{
    auto options = edOnly();
    // sshd allows 10 sessions per connection by default, which would refuse most of the 50 opened
    // here.
    options.extraConfig = {"MaxSessions 64"};
    SshdServer sshd(quietSessions(options));
    auto client = await(SSHClient::connect(sshdSettings(sshd)));
    std::vector<runtime::Future<rendossh::ByteBuffer>> runs;
    // Every command is started before the first result is awaited, so their channels overlap on
    // the connection.
    for (int i = 0; i < 50; ++i)
        runs.push_back(client->executeCommand("echo " + std::to_string(i), 64));
    // Each future must hold its own number. Output delivered to the wrong channel would show as a
    // mismatch at that index.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(await(runs[i]).readableString(), std::to_string(i) + "\n");
    await(client->close());
}

TEST(SSHClientSshdInterop, AChannelConfirmedAfterItsTimerGaveUpIsClosed)
{
    SshdServer sshd(quietSessions());
    auto settings = sshdSettings(sshd);
    // A zero limit expires before the server can confirm the channel, so the confirmation arrives
    // when nobody is waiting for it.
    settings.timeouts.channelCreation = 0ns;
    // The command creates this file as its last step, so its presence tells whether the command
    // ran to the end.
    auto marker = sshd.dir().file("finished");
    auto impatient = await(SSHClient::connect(settings));
    // The sleep leaves time for the late channel to be closed. The echo then writes to a pipe with
    // no reader, which ends the shell before it reaches touch.
    EXPECT_EQ(outcomeOf(*impatient, "sleep 0.3; echo x; touch " + marker, 64), "channelCreationFailed");
    // A patient client on the same server waits past the first command's end.
    auto patient = await(SSHClient::connect(sshdSettings(sshd)));
    // One second is well past the 0.3 second sleep, so a command still running would have created
    // the marker by now. The impatient client stays connected until after this check; otherwise
    // the end of its connection, and not the closing of the channel, could have stopped the
    // command.
    EXPECT_EQ(run(*patient, "sleep 1; test -e " + marker + " && echo ran || echo stopped"), "stopped\n");
    await(impatient->close());
    await(patient->close());
}

} // namespace
