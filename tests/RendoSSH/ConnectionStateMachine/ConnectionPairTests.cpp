// Our client role against our server role, in memory: every key exchange x host key x cipher
// reaches the active state, with the bytes delivered whole and one at a time; public-key and
// password authentication; the identification-line rules.

#include "Support/EngineTestSupport.h"

#include "RendoSSH/ConnectionStateMachine/SSHConnectionStateMachine.h"
#include "RendoSSH/KeyExchange/EllipticCurveKeyExchange.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/TransportProtection/AES128GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AES256GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AESCTRTransportProtection.h"
#include "RendoSSH/UserAuthentication/AuthenticationAbandoned.h"
#include "RendoSSH/UserAuthentication/DenyAllServerAuthDelegate.h"
#include "RendoSSH/UserAuthentication/SimplePasswordDelegate.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>

using namespace rendossh;
using namespace rendossh::test;
using CSM = SSHConnectionStateMachine;
using KEX = RendoSSHKeyExchangeAlgorithmProtocol::Algorithm;
using Scheme = RendoSSHTransportProtection::Scheme;

namespace {

// One side of the pair and what reached it.
struct Side {
    CSM machine;
    // Wire bytes this side has produced but nobody has delivered yet. pump takes them from here.
    ByteBuffer outbound;
    std::vector<std::any> events;
    bool disconnected = false;

    // Serialises a batch in order into outbound. Any result other than written fails the test,
    // since the batches here are expected to be sendable at once.
    void write(const SSHMultiMessage& batch, runtime::EventLoop& loop)
    {
        for (const auto& m : batch)
            EXPECT_EQ(machine.processOutboundMessage(m, outbound, loop), CSM::OutboundResult::written);
    }

    // Takes bytes and acts on every result, as the connection handler does.
    void receive(std::span<const std::uint8_t> bytes, runtime::EventLoop& loop)
    {
        machine.bufferInboundData(bytes);
        // One delivery may hold several packets or only part of one, so the loop runs until the
        // machine has no further result. An incomplete packet stays buffered in the machine for
        // the next call.
        while (auto r = machine.processInboundMessage(loop)) {
            // Results without a branch below are dropped, among them ForwardToMultiplexer, so
            // channel messages have to be read from the machine directly.
            std::visit(
                [&](auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, CSM::StateMachineInboundProcessResult::EmitMessage>)
                        write(v.messages, loop);
                    else if constexpr (std::is_same_v<
                                           V, CSM::StateMachineInboundProcessResult::PossibleFutureMessage>) {
                        // Blocks until the delegate has answered; an empty result means there is
                        // nothing to send. If the future failed, wait() throws, and the exception
                        // passes through pump and connect to the test.
                        if (auto batch = v.future.wait())
                            write(*batch, loop);
                    } else if constexpr (std::is_same_v<V, CSM::StateMachineInboundProcessResult::Event>)
                        events.push_back(v.value);
                    else if constexpr (std::is_same_v<V, CSM::StateMachineInboundProcessResult::Disconnect>)
                        disconnected = true;
                },
                r->value);
        }
    }
};

// Moves bytes both ways until neither side has anything to say.
void pump(Side& a, Side& b, runtime::EventLoop& loop, bool byteAtATime)
{
    // The limit turns a pair that never falls silent into a test failure instead of a hang.
    for (int round = 0; round < 50; ++round) {
        bool moved = false;
        // The first side is served first, so what the second answers to it is carried back within
        // the same round.
        for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            if (from->outbound.readableBytes() == 0)
                continue;
            moved = true;
            // The bytes are copied out before the buffer is cleared, because the receiver goes on
            // reading them afterwards.
            auto bytes = from->outbound.readableBytesVector();
            from->outbound.clear();
            // Single-byte delivery splits every line, length field and packet at every possible
            // point, so a parser that expects whole packets would fail.
            if (byteAtATime)
                for (auto& x : bytes)
                    to->receive(std::span<const std::uint8_t>(&x, 1), loop);
            else
                to->receive(bytes, loop);
        }
        // A full round in which neither side had output means that no further progress is
        // possible.
        if (!moved)
            return;
    }
    ADD_FAILURE() << "the pair kept talking";
}

// Finds the algorithm that carries the name and returns a copy cut down to that one name. An
// algorithm with several names, such as the curve25519 one, could otherwise settle on another of
// them.
KEX kexNamed(const std::string& name)
{
    for (auto a :
         {KEX::of<EllipticCurveKeyExchange<P384Curve>>(), KEX::of<EllipticCurveKeyExchange<P256Curve>>(),
          KEX::of<EllipticCurveKeyExchange<P521Curve>>(),
          KEX::of<EllipticCurveKeyExchange<Curve25519Curve>>()})
        for (const auto& n : a.keyExchangeAlgorithmNames)
            if (n == name) {
                a.keyExchangeAlgorithmNames = {name};
                return a;
            }
    // An unknown name is a mistake in the test itself, so it throws instead of returning something
    // that would fail later in a puzzling way.
    throw std::logic_error(name);
}

// A fresh set of delegates and configurations for each test. Tests edit the configurations first
// and then call connect, which builds both machines from them.
struct Pair : ::testing::Test {
    runtime::EventLoopGroup group{1};
    // Members are initialised in the order they are declared, so the group has to come before this
    // reference and the delegates before the configurations that take them.
    runtime::EventLoop& loop = group.next();
    std::shared_ptr<ScriptedClientDelegate> clientAuth = std::make_shared<ScriptedClientDelegate>();
    std::shared_ptr<ScriptedServerDelegate> serverAuth = std::make_shared<ScriptedServerDelegate>();
    std::shared_ptr<AcceptingHostKeyDelegate> hostKeys = std::make_shared<AcceptingHostKeyDelegate>();
    SSHClientConfiguration clientConfig{clientAuth, hostKeys};
    SSHServerConfiguration serverConfig{{makeKey(HostKeyKind::ed25519)}, serverAuth};

    std::pair<std::unique_ptr<Side>, std::unique_ptr<Side>> connect(bool byteAtATime)
    {
        auto c = std::make_unique<Side>(Side{CSM(clientConfig), {}, {}});
        auto s = std::make_unique<Side>(Side{CSM(serverConfig), {}, {}});
        // Both sides produce their opening output before any byte is moved, as SSH lets each peer
        // send its identification without waiting for the other.
        for (auto* side : {c.get(), s.get()})
            side->write(*side->machine.start(), loop);
        pump(*c, *s, loop, byteAtATime);
        // When this returns the pair has fallen silent, which does not mean the login succeeded;
        // the callers check the state.
        return {std::move(c), std::move(s)};
    }
};

} // namespace

TEST_F(Pair, EveryKeyExchangeHostKeyAndCipherReachesActiveWholeAndByteAtATime)
{
    // One user key serves all combinations, and the server delegate is told of it once. Only the
    // key exchange, the host key and the cipher vary.
    auto userKey = makeKey(HostKeyKind::p256);
    serverAuth->keys = {userKey.publicKey()};
    auto ctr512 = Scheme::of<AESCTRTransportProtection>();
    // Narrowed to one MAC so that negotiation has to choose it. The unchanged scheme beside it
    // covers hmac-sha2-256.
    ctr512.macNames = {"hmac-sha2-512"};
    const std::vector<std::pair<Scheme, const char*>> schemes{
        {Scheme::of<AES256GCMOpenSSHTransportProtection>(), "aes256-gcm"},
        {Scheme::of<AES128GCMOpenSSHTransportProtection>(), "aes128-gcm"},
        {Scheme::of<AESCTRTransportProtection>(), "aes256-ctr/hmac-sha2-256"},
        {ctr512, "aes256-ctr/hmac-sha2-512"}};
    // Whole delivery runs 5 * 4 * 4 = 80 combinations. Byte-wise delivery runs 5 * 2 * 4 = 40,
    // because two of the host keys are left out.
    for (bool byteAtATime : {false, true})
        for (const char* kex : {"ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
                                "curve25519-sha256", "curve25519-sha256@libssh.org"})
            for (auto hk : {HostKeyKind::ed25519, HostKeyKind::p256, HostKeyKind::p384, HostKeyKind::p521})
                for (const auto& [scheme, label] : schemes) {
                    if (byteAtATime && hk != HostKeyKind::ed25519 && hk != HostKeyKind::p521)
                        continue; // byte at a time: every kex and cipher, two host keys
                    SCOPED_TRACE(std::string(kex) + " " + hostKeyName(hk) + " " + label +
                                 (byteAtATime ? " bytewise" : " whole"));
                    // Offering a single choice on the client side is enough to force the outcome,
                    // since both peers must agree on one algorithm. The server keeps its full
                    // lists.
                    clientConfig.keyExchangeAlgorithms = {kexNamed(kex)};
                    clientConfig.transportProtectionSchemes = {scheme};
                    // With just this key on the server, the host key algorithm is settled too.
                    serverConfig.hostKeys = {makeKey(hk)};
                    clientAuth->offers = {RendoSSHUserAuthenticationOffer(
                        "alice", "ignored", RendoSSHUserAuthenticationOffer::PrivateKey(userKey))};
                    auto [c, s] = connect(byteAtATime);
                    EXPECT_EQ(c->machine.state(), CSM::State::active);
                    EXPECT_EQ(s->machine.state(), CSM::State::active);
                    // No banner is configured and the first offer succeeds, so success is the one
                    // event. ASSERT guards the index used next.
                    ASSERT_EQ(c->events.size(), 1u);
                    EXPECT_NO_THROW(std::any_cast<UserAuthSuccessEvent>(c->events[0]));
                    EXPECT_EQ(s->machine.attributes()->username, "alice");
                    // The session identifier comes from the first exchange hash, so equality shows
                    // that both sides hashed the same handshake.
                    EXPECT_EQ(c->machine.sessionIdentifier(), s->machine.sessionIdentifier());
                    EXPECT_EQ(c->machine.remoteVersion(), CSM::identification);
                    // Connection-layer traffic flows both ways under the new keys.
                    c->write(SSHMultiMessage(SSHMessage(
                                 SSHMessage::ChannelDataMessage{1, ByteBuffer::fromString("ping")})),
                             loop);
                    // The bytes go straight to the server's machine instead of through receive,
                    // which would drop the forwarded channel message before it could be checked.
                    s->machine.bufferInboundData(c->outbound);
                    c->outbound.clear();
                    auto r = s->machine.processInboundMessage(loop);
                    ASSERT_TRUE(r);
                    auto* fwd =
                        std::get_if<CSM::StateMachineInboundProcessResult::ForwardToMultiplexer>(&r->value);
                    // get_if gives null when the result is of another kind, so this must hold
                    // before the message is read.
                    ASSERT_TRUE(fwd);
                    EXPECT_EQ(fwd->message.as<SSHMessage::ChannelDataMessage>()->data,
                              ByteBuffer::fromString("ping"));
                }
}

// The wrong password goes out first and is refused, the client delegate is asked again with the
// server's list, and the second password completes the login.
TEST_F(Pair, PasswordAuthenticationRetriesWithTheMethodsTheServerNames)
{
    serverAuth->supported = RendoSSHAvailableUserAuthenticationMethods::password() |
                            RendoSSHAvailableUserAuthenticationMethods::publicKey();
    // The offers are used in order, one for each time the delegate is asked.
    clientAuth->offers = {
        RendoSSHUserAuthenticationOffer("alice", "", RendoSSHUserAuthenticationOffer::Password{"wrong"}),
        RendoSSHUserAuthenticationOffer("alice", "",
                                        RendoSSHUserAuthenticationOffer::Password{"correct horse"})};
    serverConfig.banner = SSHServerConfiguration::UserAuthBanner{"welcome", "en"};
    auto [c, s] = connect(false);
    EXPECT_EQ(c->machine.state(), CSM::State::active);
    ASSERT_EQ(clientAuth->asked.size(), 2u);
    // Nothing has been refused at the first ask, so the client has no list from the server and
    // assumes every method. The second ask carries exactly the set the server supports.
    EXPECT_EQ(clientAuth->asked[0], RendoSSHAvailableUserAuthenticationMethods::all());
    EXPECT_EQ(clientAuth->asked[1], serverAuth->supported);
    ASSERT_EQ(serverAuth->requests.size(), 2u);
    // The banner comes before the success. The refused attempt adds no event of its own; it shows
    // only in the counts of asks and requests.
    ASSERT_EQ(c->events.size(), 2u);
    EXPECT_EQ(std::any_cast<RendoUserAuthBannerEvent>(c->events[0]),
              (RendoUserAuthBannerEvent{"welcome", "en"}));
    EXPECT_NO_THROW(std::any_cast<UserAuthSuccessEvent>(c->events[1]));
}

// The built-in password delegate, refused by the built-in deny-all one, gives up the login rather
// than leave it waiting.
TEST_F(Pair, APasswordDelegateRefusedGivesUpAndDenyAllRefusesEverything)
{
    // These replace the fixture's scripted delegates, and must do so before connect, where the
    // machines are built.
    clientConfig.userAuthDelegate = std::make_shared<SimplePasswordDelegate>("bob", "secret");
    serverConfig.userAuthDelegate = std::make_shared<DenyAllServerAuthDelegate>();
    try {
        // The returned pair is ignored because the login has to end in an exception thrown out of
        // this call.
        connect(false);
        ADD_FAILURE() << "the login went on";
    } catch (const AuthenticationAbandoned& abandoned) {
        // The reason must say that no methods are left, so that a caller can tell this from other
        // ways of giving up.
        EXPECT_EQ(abandoned.why(), AuthenticationAbandoned::Why::noMoreAuthMethodsAvailable);
    }
}

// The identification line as OpenSSH's ssh and sshd take it: "SSH-", a major and a minor version,
// "-" and a software version. 1.99 ("either", as routers and switches still announce) is 2.0 to a
// 2.0 client (RFC 4253 section 5.1); so is any minor version of 2.
TEST(ConnectionStateMachine, IdentificationLineRules)
{
    using ET = RendoSSHError::ErrorType;
    struct Case {
        std::string text;
        // True when the side that checks the line is a client. Only then may other lines come
        // before the identification: "hello\nSSH-2.0-peer" is accepted with true and refused with
        // false.
        bool client;
        // Empty when the text must be accepted.
        std::optional<ET> error;
    };
    // A malformed line is a protocolViolation, a well-formed one with the wrong version
    // unsupportedVersion. "SSH-2.0-" fails because the software version is empty, and 1.98 because
    // 1.99 is the one exception below 2. In "SSH-2.0-a\nSSH-1.5-b" the first identification
    // decides, so the second is not held against it.
    const Case cases[] = {
        {"SSH-2.0-peer", true, std::nullopt},
        {"SSH-1.99-Cisco-1.25", true, std::nullopt},
        {"SSH-1.99-peer", false, std::nullopt},
        {"SSH-2.00-x", true, std::nullopt},
        {"SSH-2.1-x", false, std::nullopt},
        {"hello\nSSH-2.0-peer", true, std::nullopt},
        {"hello\r\n\nSSH-1.99-peer", true, std::nullopt},
        {"SSH-2.0-a\nSSH-1.5-b", true, std::nullopt},
        {"SSH-2.0", true, ET::protocolViolation},
        {"SSH-2.0-", true, ET::protocolViolation},
        {"SSH-2.00", true, ET::protocolViolation},
        {"SSH-2.00x", false, ET::protocolViolation},
        {"SSH-x.0-y", true, ET::protocolViolation},
        {"hello", true, ET::protocolViolation},
        {"hello\nSSH-2.0-peer", false, ET::protocolViolation},
        {"SSH-1.5-x", false, ET::unsupportedVersion},
        {"SSH-1.98-x", true, ET::unsupportedVersion},
        {"SSH-3.0-x", true, ET::unsupportedVersion},
        {"hello\nSSH-1.5-b\nSSH-2.0-a", true, ET::unsupportedVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.error) {
            EXPECT_NO_THROW(CSM::validateBanner(c.text, c.client));
            // The accepted cases end here, so the error is known to be present in the code below.
            continue;
        }
        try {
            CSM::validateBanner(c.text, c.client);
            ADD_FAILURE();
        } catch (const RendoSSHError& e) {
            EXPECT_EQ(e.type(), *c.error);
            // A malformed line gives a fixed text, while an unsupported version is quoted back to
            // help whoever reads the message.
            if (*c.error == ET::protocolViolation)
                EXPECT_EQ(*e.diagnostics(),
                          "Protocol version exchange violated due to version string not found");
            else {
                // The line that decided: the first that begins an identification.
                const auto from = c.text.find("SSH-");
                // For "hello\nSSH-1.5-b\nSSH-2.0-a" the start is 6 and the next newline 15, so
                // nine characters, "SSH-1.5-b", are quoted. Without a newline find returns npos,
                // the length becomes huge, and substr stops at the end of the text.
                EXPECT_EQ(*e.diagnostics(), "Version " + c.text.substr(from, c.text.find('\n', from) - from) +
                                                " offered by the remote peer is not supported");
            }
        }
    }
}
