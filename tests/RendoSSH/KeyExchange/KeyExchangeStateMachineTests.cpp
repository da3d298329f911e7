// The key-exchange state machine in both roles, driven against each other through the codec:
// every key exchange x host key x protection scheme, re-keys, negotiation rules and guesses.

#include "Support/EngineTestSupport.h"
#include "Support/ToyKeyType.h"

#include "RendoSSH/KeyExchange/EllipticCurveKeyExchange.h"
#include "RendoSSH/KeyExchange/SSHKeyExchangeStateMachine.h"
#include "RendoSSH/RendoSSHAlgorithms.h"
#include "RendoSSH/RendoSSHEncryptablePayload.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/TransportProtection/AES128GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AES256GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AESCTRTransportProtection.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>

using namespace rendossh;
using namespace rendossh::test;
using KEX = RendoSSHKeyExchangeAlgorithmProtocol::Algorithm;
using Scheme = RendoSSHTransportProtection::Scheme;
using SK = SSHKeyExchangeStateMachine::StateKind;

namespace {

// The two identification strings as SSH strings, client first. Both machines must be given the
// same bytes in the same order, since RFC 4253 puts them into the exchange hash: a difference
// would make the client reject the server's signature.
ByteBuffer versions()
{
    ByteBuffer b;
    b.writeSSHString(std::string_view("SSH-2.0-client"));
    b.writeSSHString(std::string_view("SSH-2.0-server"));
    return b;
}

// Finds the algorithm that answers to the name and returns a copy offering that name alone. A name
// none of the four curves knows throws std::logic_error, so a typing mistake in a test stops it
// instead of shrinking its coverage.
KEX kexNamed(const std::string& name)
{
    std::vector<KEX> all{
        KEX::of<EllipticCurveKeyExchange<P384Curve>>(), KEX::of<EllipticCurveKeyExchange<P256Curve>>(),
        KEX::of<EllipticCurveKeyExchange<P521Curve>>(), KEX::of<EllipticCurveKeyExchange<Curve25519Curve>>()};
    for (auto a : all)
        for (const auto& n : a.keyExchangeAlgorithmNames)
            if (n == name) {
                a.keyExchangeAlgorithmNames = {name};
                return a;
            }
    throw std::logic_error(name);
}

// One protection scheme to run an exchange under, with the MAC name the negotiation must report
// for it. An empty mac means that no MAC may be negotiated at all, as for the two GCM schemes.
struct SchemeChoice {
    Scheme scheme;
    std::string mac; // for CTR
    const char* label;
};

std::vector<SchemeChoice> schemeChoices()
{
    // CTR offers hmac-sha2-256 ahead of hmac-sha2-512 by default, so the second would not be
    // chosen unless the list is cut down to it. The untouched scheme below covers hmac-sha2-256.
    auto ctr512 = Scheme::of<AESCTRTransportProtection>();
    ctr512.macNames = {"hmac-sha2-512"};
    // What aes256-ctr runs when another scheme brings "hmac-sha1" into the offer.
    auto ctrSha1 = Scheme::of<AESCTRTransportProtection>();
    ctrSha1.macNames = {"hmac-sha1"};
    return {{Scheme::of<AES256GCMOpenSSHTransportProtection>(), "", "aes256-gcm"},
            {Scheme::of<AES128GCMOpenSSHTransportProtection>(), "", "aes128-gcm"},
            {Scheme::of<AESCTRTransportProtection>(), "hmac-sha2-256", "aes256-ctr/sha256"},
            {ctr512, "hmac-sha2-512", "aes256-ctr/sha512"},
            {ctrSha1, "hmac-sha1", "aes256-ctr/sha1"}};
}

// A client and a server configuration, plus one complete exchange between two machines built from
// them. A test adjusts the configurations first and then calls run(), or builds its own machines
// from them when it wants to interfere halfway.
struct Exchange {
    runtime::EventLoop& loop;
    // Declared before clientConfig because members are initialised in declaration order and
    // clientConfig's initialiser uses this pointer. A test that swaps the delegate later has to
    // set clientConfig.serverAuthDelegate too.
    std::shared_ptr<AcceptingHostKeyDelegate> hostKeyDelegate = std::make_shared<AcceptingHostKeyDelegate>();
    SSHClientConfiguration clientConfig{std::make_shared<ScriptedClientDelegate>(), hostKeyDelegate};
    // Starts without host keys: each test that carries out an exchange assigns hostKeys
    // beforehand, and by doing so decides which host key algorithms can be negotiated.
    SSHServerConfiguration serverConfig{{}, std::make_shared<ScriptedServerDelegate>()};

    // What an exchange leaves behind: each side's own view of the session identifier and its
    // protection object, so that the two can be compared. The negotiation result is the client's.
    struct Outcome {
        ByteBuffer clientSession, serverSession;
        std::shared_ptr<RendoSSHTransportProtection> client, server;
        SSHKeyExchangeStateMachine::NegotiationResult negotiated;
    };

    // Both KEXINITs first (the first exchange), then the exchange; every message through the codec.
    Outcome run(std::optional<ByteBuffer> previous = std::nullopt)
    {
        // The machines are new on each run, so a re-key is a second pair that receives the
        // identifier from the first exchange. Both sides need the same value here.
        SSHKeyExchangeStateMachine c(loop, clientConfig, versions(), previous);
        SSHKeyExchangeStateMachine s(loop, serverConfig, versions(), previous);
        auto ck = c.createKeyExchangeMessage();
        c.send(ck);
        auto sk = s.createKeyExchangeMessage();
        s.send(sk);
        // The server has nothing to answer yet: it waits for the client's ECDH init. The client's
        // handling of the server's KEXINIT, by contrast, returns that init straight away.
        EXPECT_EQ(s.handle(*throughCodec(ck).as<SSHMessage::KeyExchangeMessage>()), std::nullopt);
        auto init = c.handle(*throughCodec(sk).as<SSHMessage::KeyExchangeMessage>());
        // Holds in a re-key as well, where the machine was constructed with an earlier identifier:
        // sessionID() still gives nothing at this early point.
        EXPECT_EQ(c.sessionID(), std::nullopt);
        EXPECT_EQ(init->size(), 1);
        c.send(*(*init)[0].as<SSHMessage::KeyExchangeECDHInitMessage>());
        EXPECT_EQ(c.state(), SK::keyExchangeInitSent);
        auto reply = s.handle(*throughCodec((*init)[0]).as<SSHMessage::KeyExchangeECDHInitMessage>());
        // The server answers with its reply and NEWKEYS together, in that order. It can switch its
        // sending side at once, without waiting for the client's NEWKEYS.
        EXPECT_EQ(reply->size(), 2);
        EXPECT_TRUE((*reply)[1].is<SSHMessage::NewKeysMessage>());
        s.send(*(*reply)[0].as<SSHMessage::KeyExchangeECDHReplyMessage>());
        auto serverOut = s.sendNewKeys();
        // The verdict on the host key belongs to a delegate, so the client hands back a future.
        // Its NEWKEYS is the result of that future and therefore exists only after the key has
        // been accepted.
        auto newKeys =
            c.handle(*throughCodec((*reply)[0]).as<SSHMessage::KeyExchangeECDHReplyMessage>()).wait();
        EXPECT_TRUE(newKeys && (*newKeys)[0].is<SSHMessage::NewKeysMessage>());
        // The peer's NEWKEYS before our own.
        auto clientIn = c.handleNewKeys();
        // Receiving NEWKEYS alone does not finish the exchange; the client gets to complete only
        // after sending its own. The server goes the other way round, having sent before it
        // receives, so between them both orders are exercised.
        EXPECT_EQ(c.state(), SK::newKeysReceived);
        auto clientOut = c.sendNewKeys();
        auto serverIn = s.handleNewKeys();
        EXPECT_EQ(c.state(), SK::complete);
        EXPECT_EQ(s.state(), SK::complete);
        // Sending and receiving NEWKEYS must yield the same protection on each side: one object
        // serves both directions, and a caller may install it for either direction first.
        EXPECT_EQ(clientIn, clientOut);
        EXPECT_EQ(serverIn, serverOut);
        return {*c.sessionID(), *s.sessionID(), clientOut, serverOut, *c.negotiated()};
    }
};

// Both sides' protections talk to each other in both directions.
void expectTalk(RendoSSHTransportProtection& a, RendoSSHTransportProtection& b)
{
    // Runs a to b, then b to a. The directions use separate keys, so success in one says nothing
    // about the other.
    for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        ByteBuffer wire;
        // The sequence number, 3, has to be the same as in the decrypting call below, because
        // under CTR the MAC covers it along with the packet.
        from->encryptPacket(RendoSSHEncryptablePayload{SSHMessage(SSHMessage::ServiceRequestMessage{"x"})},
                            wire, 3);
        to->decryptFirstBlock(wire);
        // The length can be read only after decryptFirstBlock, since CTR encrypts that field too.
        // It is read by index without moving the reader, so the slice taken next still starts at
        // the length field: 4 bytes for it, the packet, then the MAC or tag, which the length does
        // not count.
        auto length = *wire.getInteger<std::uint32_t>(0);
        auto slice = *wire.readSlice(4 + length + to->macBytes());
        auto payload = to->decryptAndVerifyRemainingPacket(slice, 3);
        // One byte of message number, four of string length and one for "x" make 6. Any padding
        // must already have been removed.
        EXPECT_EQ(payload.readableBytes(), 1u + 4u + 1u);
    }
}

// One event loop for the whole test. The group comes first because the reference below is taken
// from it and must not outlive it.
struct Loop : ::testing::Test {
    runtime::EventLoopGroup group{1};
    runtime::EventLoop& loop = group.next();
};

} // namespace

TEST_F(Loop, EveryKeyExchangeHostKeyAndSchemeAgrees)
{
    // Five exchange names, four host keys and five schemes make 100 full exchanges. Both names of
    // Curve25519 are listed, since each is negotiated as an algorithm in its own right.
    const std::vector<std::string> kexNames{"ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
                                            "curve25519-sha256", "curve25519-sha256@libssh.org"};
    for (const auto& kex : kexNames)
        for (auto hk : {HostKeyKind::ed25519, HostKeyKind::p256, HostKeyKind::p384, HostKeyKind::p521})
            for (const auto& choice : schemeChoices()) {
                SCOPED_TRACE(kex + " " + hostKeyName(hk) + " " + choice.label);
                Exchange x{loop};
                // Only the client's exchange list is narrowed. The server keeps its defaults, so
                // this also shows that each of the five names is among them.
                x.clientConfig.keyExchangeAlgorithms = {kexNamed(kex)};
                x.clientConfig.transportProtectionSchemes = {choice.scheme};
                // Both sides are narrowed to the same scheme. This matters for hmac-sha1, which
                // the default MAC list does not hold: a server left on its defaults would have no
                // MAC in common with the client.
                x.serverConfig.transportProtectionSchemes = {choice.scheme};
                x.serverConfig.hostKeys = {makeKey(hk)};
                auto out = x.run();
                EXPECT_EQ(out.negotiated.negotiatedKeyExchangeAlgorithm, kex);
                EXPECT_EQ(out.negotiated.negotiatedHostKeyAlgorithm, hostKeyName(hk));
                EXPECT_EQ(out.negotiated.negotiatedProtection, choice.scheme);
                // An authenticated cipher takes no MAC.
                EXPECT_EQ(out.negotiated.negotiatedMacAlgorithm,
                          choice.mac.empty() ? std::nullopt : std::optional<std::string>(choice.mac));
                EXPECT_EQ(out.clientSession, out.serverSession);
                // The delegate is asked exactly once per exchange. The assertion is fatal because
                // the next line reads the first element.
                ASSERT_EQ(x.hostKeyDelegate->seen.size(), 1u);
                EXPECT_EQ(x.hostKeyDelegate->seen[0], x.serverConfig.hostKeys[0].publicKey());
                // Equal session identifiers only prove equal hashes. Passing packets both ways
                // shows that the derived keys, and their assignment to directions, agree as well.
                expectTalk(*out.client, *out.server);
            }
}

// SSH fixes the session identifier at the first exchange for the life of the connection, while
// each later exchange produces fresh keys. Both halves are checked here.
TEST_F(Loop, ReKeyKeepsTheFirstSessionIdentifierButDerivesNewKeys)
{
    Exchange x{loop};
    x.serverConfig.hostKeys = {makeKey(HostKeyKind::ed25519)};
    auto first = x.run();
    auto second = x.run(first.clientSession);
    EXPECT_EQ(second.clientSession, first.clientSession);
    // The server is compared with the first exchange's client too, which shows that both machines
    // kept the identifier they were given rather than merely agreeing on a new one.
    EXPECT_EQ(second.serverSession, first.clientSession);
    expectTalk(*second.client, *second.server);
    // New keys: the first exchange's server cannot read the second exchange's client.
    ByteBuffer wire;
    second.client->encryptPacket(RendoSSHEncryptablePayload{SSHMessage(SSHMessage::NewKeysMessage{})}, wire,
                                 0);
    // The default schemes settle on aes256-gcm, whose length field travels unencrypted, so the
    // whole packet can be passed on without a decryptFirstBlock call before it.
    auto slice = *wire.getSlice(0, wire.readableBytes());
    EXPECT_ANY_THROW(first.server->decryptAndVerifyRemainingPacket(slice, 0));
}

// Plays three replies against one client: one with the wrong kind of host key, one with a bad
// signature, and a genuine one whose key the delegate refuses. The first two throw out of handle()
// itself; the refusal comes through the future.
TEST_F(Loop, HostKeyRefusalFailsTheFutureAndKeepsKeysExchanged)
{
    Exchange x{loop};
    x.hostKeyDelegate = std::make_shared<AcceptingHostKeyDelegate>(false);
    // clientConfig was built with the accepting delegate, so replacing hostKeyDelegate alone would
    // leave the old one in charge.
    x.clientConfig.serverAuthDelegate = x.hostKeyDelegate;
    x.serverConfig.hostKeys = {makeKey(HostKeyKind::p256)};
    SSHKeyExchangeStateMachine c(loop, x.clientConfig, versions(), std::nullopt);
    SSHKeyExchangeStateMachine s(loop, x.serverConfig, versions(), std::nullopt);
    auto ck = c.createKeyExchangeMessage();
    c.send(ck);
    auto sk = s.createKeyExchangeMessage();
    s.send(sk);
    s.handle(*throughCodec(ck).as<SSHMessage::KeyExchangeMessage>());
    auto init = c.handle(*throughCodec(sk).as<SSHMessage::KeyExchangeMessage>());
    c.send(*(*init)[0].as<SSHMessage::KeyExchangeECDHInitMessage>());
    auto reply = s.handle(*(*init)[0].as<SSHMessage::KeyExchangeECDHInitMessage>());
    // Kept as a value so that each attempt below can start from an unspoilt copy of the genuine
    // reply.
    auto replyMessage = *(*reply)[0].as<SSHMessage::KeyExchangeECDHReplyMessage>();

    // A reply whose host key is of another algorithm than negotiated is refused before anything.
    auto wrong = replyMessage;
    // The server's only host key is P-256, so ecdsa-sha2-nistp256 was negotiated and an Ed25519
    // key cannot be right, whatever the signature says.
    wrong.hostKey = makeKey(HostKeyKind::ed25519).publicKey();
    try {
        c.handle(wrong);
        ADD_FAILURE();
    } catch (const RendoSSHError& e) {
        EXPECT_EQ(e.type(), RendoSSHError::ErrorType::invalidHostKeyForKeyExchange);
        EXPECT_EQ(*e.diagnostics(), "Expected ecdsa-sha2-nistp256, got ssh-ed25519");
    }
    // A rejected reply leaves the state as it was. The rest of the test depends on this, since the
    // same client has to take two more replies.
    EXPECT_EQ(c.state(), SK::keyExchangeInitSent);
    // A bad signature over the hash.
    auto forged = replyMessage;
    // A P-256 signature passes the comparison of algorithm names, so this attempt gets as far as
    // verification. It fails there because the signed bytes are 1, 2, 3 and not the exchange hash.
    forged.signature = makeKey(HostKeyKind::p256).sign(std::vector<std::uint8_t>{1, 2, 3});
    try {
        c.handle(forged);
        ADD_FAILURE();
    } catch (const RendoSSHError& e) {
        EXPECT_EQ(e.type(), RendoSSHError::ErrorType::invalidExchangeHashSignature);
    }
    EXPECT_EQ(c.state(), SK::keyExchangeInitSent);

    auto future = c.handle(replyMessage);
    // The reply itself is in order, so handle() returns normally; the delegate's own exception
    // surfaces when the future is waited on.
    EXPECT_THROW(future.wait(), std::runtime_error);
    // The refusal does not roll the state back. The keys have been agreed, but no NEWKEYS message
    // is handed out for the caller to send.
    EXPECT_EQ(c.state(), SK::keysExchanged);
}

// Covers the choice of algorithms: whose order counts, which mismatches fail and how they are
// reported, and what a machine offers in its own KEXINIT.
TEST_F(Loop, NegotiationFollowsTheClientsOrderAndRefusesMismatches)
{
    auto p256 = kexNamed("ecdh-sha2-nistp256");
    auto x25519 = kexNamed("curve25519-sha256");
    // The client's order decides, whichever side we are.
    {
        Exchange x{loop};
        // The two sides prefer opposite orders. P-256 is first for the client and second for the
        // server, and P-256 must win.
        x.clientConfig.keyExchangeAlgorithms = {p256, x25519};
        x.serverConfig.keyExchangeAlgorithms = {x25519, p256};
        x.serverConfig.hostKeys = {makeKey(HostKeyKind::ed25519)};
        EXPECT_EQ(x.run().negotiated.negotiatedKeyExchangeAlgorithm, "ecdh-sha2-nistp256");
    }

    using ET = RendoSSHError::ErrorType;
    using Algorithm = RendoSSHError::NegotiationFailure::Algorithm;
    Exchange base{loop};
    base.serverConfig.hostKeys = {makeKey(HostKeyKind::p384)};
    // Builds a server KEXINIT from a temporary machine. Each call gives a new message, so what one
    // case changes cannot leak into the next.
    auto peerKexInit = [&] {
        return SSHKeyExchangeStateMachine(loop, base.serverConfig, versions(), std::nullopt)
            .createKeyExchangeMessage();
    };
    const std::vector<std::string> hardenedMacs{"hmac-sha2-512-etm@openssh.com",
                                                "hmac-sha2-256-etm@openssh.com", "umac-128-etm@openssh.com"};
    // Describes one edit of the peer's KEXINIT and the expected outcome: a failure naming an
    // algorithm kind, a failure without such details, or a negotiated cipher and MAC.
    struct Case {
        const char* name;
        std::function<void(SSHMessage::KeyExchangeMessage&)> change;
        std::optional<Algorithm> failsOn;    // none: negotiates (or fails without lists, below)
        std::string cipher = {};             // what it negotiates
        std::optional<std::string> mac = {}; // and with which MAC
        bool failsWithoutLists = false;      // two directions that agree on nothing common to both
    };
    const Case cases[] = {
        {"no common host key", [](auto& m) { m.serverHostKeyAlgorithms = {"ssh-rsa"}; }, Algorithm::hostKey},
        {"no common key exchange",
         [](auto& m) { m.keyExchangeAlgorithms = {"diffie-hellman-group14-sha256"}; },
         Algorithm::keyExchange},
        {"no common cipher",
         [](auto& m) { m.encryptionAlgorithmsClientToServer = {"chacha20-poly1305@openssh.com"}; },
         Algorithm::cipher},
        {"first common cipher lacks a common MAC",
         [](auto& m) {
             // aes256-ctr is common to both sides, so the cipher step succeeds and the failure has
             // to be reported for the MAC. The client must not quietly move on to another cipher.
             m.encryptionAlgorithmsClientToServer = m.encryptionAlgorithmsServerToClient = {"aes256-ctr"};
             m.macAlgorithmsClientToServer = m.macAlgorithmsServerToClient = {"hmac-sha1-etm@openssh.com"};
         },
         Algorithm::mac},
        {"directions differ in cipher",
         [](auto& m) { m.encryptionAlgorithmsServerToClient = {"aes128-gcm@openssh.com"}; },
         std::nullopt,
         {},
         {},
         true},
        {"directions differ in MAC",
         [](auto& m) {
             m.encryptionAlgorithmsClientToServer = m.encryptionAlgorithmsServerToClient = {"aes256-ctr"};
             // Only one direction changes. Client to server settles on hmac-sha2-512 and the other
             // still on hmac-sha2-256, but a single scheme with a single MAC has to serve both
             // directions.
             m.macAlgorithmsClientToServer = {"hmac-sha2-512"};
         },
         std::nullopt,
         {},
         {},
         true},
        // sshd hardened to ETM MACs only: AES-GCM needs no MAC (RFC 5647, OpenSSH alike).
        {"an authenticated cipher takes no MAC, whatever the MAC lists hold",
         [&](auto& m) { m.macAlgorithmsClientToServer = m.macAlgorithmsServerToClient = hardenedMacs; },
         std::nullopt, "aes256-gcm@openssh.com", std::nullopt},
        {"a MAC-less peer list with GCM",
         [](auto& m) { m.macAlgorithmsClientToServer = m.macAlgorithmsServerToClient = {}; }, std::nullopt,
         "aes256-gcm@openssh.com", std::nullopt},
        {"CTR takes the client's first MAC that the server has",
         [](auto& m) {
             m.encryptionAlgorithmsClientToServer = m.encryptionAlgorithmsServerToClient = {"aes256-ctr"};
             // The client offers hmac-sha2-256, then hmac-sha2-512. The server lacks the first and
             // has the second, so hmac-sha2-512 is taken although the server lists hmac-sha1 ahead
             // of it.
             m.macAlgorithmsClientToServer = m.macAlgorithmsServerToClient = {"hmac-sha1", "hmac-sha2-512"};
         },
         std::nullopt, "aes256-ctr", "hmac-sha2-512"},
        {"compression without none is ignored",
         [](auto& m) {
             m.compressionAlgorithmsClientToServer = m.compressionAlgorithmsServerToClient = {"zlib"};
         },
         std::nullopt, "aes256-gcm@openssh.com", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = peerKexInit();
        c.change(peer);
        // The client has not sent a KEXINIT of its own here: handling the peer's message while
        // idle is enough to make it negotiate from its configuration.
        SSHKeyExchangeStateMachine client(loop, base.clientConfig, versions(), std::nullopt);
        if (c.failsOn || c.failsWithoutLists) {
            try {
                client.handle(peer);
                ADD_FAILURE();
            } catch (const RendoSSHError& e) {
                EXPECT_EQ(e.type(), ET::keyExchangeNegotiationFailure);
                // A missing common name carries both lists in negotiationFailure(). Directions
                // that disagree with each other give the same error type but no such details, as
                // no single list is to blame.
                EXPECT_EQ(e.negotiationFailure().has_value(), c.failsOn.has_value());
                if (c.failsOn && e.negotiationFailure()) {
                    EXPECT_EQ(e.negotiationFailure()->algorithm, *c.failsOn);
                }
            }
            // A failed negotiation leaves the machine idle, with nothing half chosen.
            EXPECT_EQ(client.state(), SK::idle);
        } else {
            EXPECT_NO_THROW(client.handle(peer));
            ASSERT_TRUE(client.negotiated());
            EXPECT_EQ(client.negotiated()->negotiatedProtection.cipherName, c.cipher);
            EXPECT_EQ(client.negotiated()->negotiatedMacAlgorithm, c.mac);
        }
    }

    // The failure names both sides' lists, as sshd's log does ("Their offer: ..."), without the
    // capability signals of the key-exchange list.
    {
        auto peer = peerKexInit();
        peer.macAlgorithmsClientToServer = peer.macAlgorithmsServerToClient = hardenedMacs;
        peer.encryptionAlgorithmsClientToServer = peer.encryptionAlgorithmsServerToClient = {"aes256-ctr"};
        SSHKeyExchangeStateMachine client(loop, base.clientConfig, versions(), std::nullopt);
        try {
            client.handle(peer);
            ADD_FAILURE();
        } catch (const RendoSSHError& e) {
            ASSERT_TRUE(e.negotiationFailure());
            EXPECT_EQ(e.negotiationFailure()->theirs, hardenedMacs);
            // These are the client's default MACs in the order offered. The diagnostic text joins
            // both lists with commas, so their order is part of what is checked.
            EXPECT_EQ(e.negotiationFailure()->ours,
                      (std::vector<std::string>{"hmac-sha2-256", "hmac-sha2-512"}));
            EXPECT_EQ(
                *e.diagnostics(),
                "no matching MAC found. Their offer: hmac-sha2-512-etm@openssh.com,"
                "hmac-sha2-256-etm@openssh.com,umac-128-etm@openssh.com. Ours: hmac-sha2-256,hmac-sha2-512");
        }
        // The same client is used again, which works because the failure above left it idle.
        auto kexPeer = peerKexInit();
        kexPeer.keyExchangeAlgorithms = {"sntrup761x25519-sha512@openssh.com",
                                         "kex-strict-s-v00@openssh.com"};
        try {
            client.handle(kexPeer);
            ADD_FAILURE();
        } catch (const RendoSSHError& e) {
            ASSERT_TRUE(e.negotiationFailure());
            EXPECT_EQ(e.negotiationFailure()->theirs,
                      std::vector<std::string>{"sntrup761x25519-sha512@openssh.com"});
            // The client's own offer ends with "ext-info-c", as the default list further down
            // shows. The last reported name being a real algorithm proves that our signal is
            // filtered out too.
            EXPECT_EQ(e.negotiationFailure()->ours.back(), "curve25519-sha256@libssh.org");
        }
    }

    // Each name offered once, even where schemes share MAC names or one is listed twice.
    {
        Exchange twice{loop};
        auto ctr512 = Scheme::of<AESCTRTransportProtection>();
        ctr512.macNames = {"hmac-sha2-512"};
        // GCM and CTR each appear twice, the second CTR with hmac-sha2-512 alone. Repeats are
        // dropped and the first occurrence sets the position, which leaves two ciphers and two
        // MACs.
        twice.serverConfig.transportProtectionSchemes = {Scheme::of<AES256GCMOpenSSHTransportProtection>(),
                                                         Scheme::of<AESCTRTransportProtection>(), ctr512,
                                                         Scheme::of<AES256GCMOpenSSHTransportProtection>()};
        auto offer = SSHKeyExchangeStateMachine(loop, twice.serverConfig, versions(), std::nullopt)
                         .createKeyExchangeMessage();
        EXPECT_EQ(offer.encryptionAlgorithmsServerToClient,
                  (std::vector<std::string>{"aes256-gcm@openssh.com", "aes256-ctr"}));
        EXPECT_EQ(offer.macAlgorithmsClientToServer,
                  (std::vector<std::string>{"hmac-sha2-256", "hmac-sha2-512"}));
    }

    // Only GCM configured: our MAC lists are exactly "hmac-sha2-256".
    Exchange gcm{loop};
    // GCM negotiates no MAC, as the cases above show, yet the offer still names one rather than
    // sending an empty list.
    gcm.clientConfig.transportProtectionSchemes = {Scheme::of<AES128GCMOpenSSHTransportProtection>()};
    auto ours = SSHKeyExchangeStateMachine(loop, gcm.clientConfig, versions(), std::nullopt)
                    .createKeyExchangeMessage();
    EXPECT_EQ(ours.macAlgorithmsClientToServer, std::vector<std::string>{"hmac-sha2-256"});
    EXPECT_EQ(ours.compressionAlgorithmsServerToClient, std::vector<std::string>{"none"});
    EXPECT_FALSE(ours.firstKexPacketFollows);
    // Default lists, and fresh cookies; a client's first exchange asks for the server's extensions.
    auto defaults = SSHKeyExchangeStateMachine(loop, base.clientConfig, versions(), std::nullopt);
    // Two messages from the same machine must differ in their cookie. The cookie is part of the
    // exchange hash, so a repeated one would take away this side's random share of it.
    auto k1 = defaults.createKeyExchangeMessage(), k2 = defaults.createKeyExchangeMessage();
    EXPECT_NE(k1.cookie, k2.cookie);
    // The client's signal comes after the real algorithms, which keeps an actual exchange at the
    // front of the list, where the preferred one belongs.
    EXPECT_EQ(k1.keyExchangeAlgorithms,
              (std::vector<std::string>{"ecdh-sha2-nistp384", "ecdh-sha2-nistp256", "ecdh-sha2-nistp521",
                                        "curve25519-sha256", "curve25519-sha256@libssh.org", "ext-info-c"}));
    EXPECT_EQ(k1.encryptionAlgorithmsClientToServer,
              (std::vector<std::string>{"aes256-gcm@openssh.com", "aes128-gcm@openssh.com", "aes256-ctr"}));
    EXPECT_EQ(k1.macAlgorithmsServerToClient, (std::vector<std::string>{"hmac-sha2-256", "hmac-sha2-512"}));
}

// A client may send its ECDH init along with its KEXINIT, guessing the outcome. RFC 4253 has the
// server ignore that one packet when the guess was wrong, and the packet after it must then be
// treated as the real init.
TEST_F(Loop, AServerDropsTheInitOfAWrongGuessOnly)
{
    for (bool sameFirst : {true, false}) {
        SCOPED_TRACE(sameFirst);
        Exchange x{loop};
        x.serverConfig.hostKeys = {makeKey(HostKeyKind::ed25519)};
        x.clientConfig.keyExchangeAlgorithms = {kexNamed("curve25519-sha256")};
        // In the second round the server prefers P-256. Negotiation still ends at
        // curve25519-sha256, the only name the client has, but the first entries differ, and that
        // is enough to make the guess wrong.
        x.serverConfig.keyExchangeAlgorithms = {
            kexNamed(sameFirst ? "curve25519-sha256" : "ecdh-sha2-nistp256"), kexNamed("curve25519-sha256")};
        SSHKeyExchangeStateMachine c(loop, x.clientConfig, versions(), std::nullopt);
        SSHKeyExchangeStateMachine s(loop, x.serverConfig, versions(), std::nullopt);
        auto sk = s.createKeyExchangeMessage();
        s.send(sk);
        auto ck = c.createKeyExchangeMessage();
        // The machine announces no guess in its own offer, so the flag is set by hand. It is set
        // before send(), so that the client records the same message that the server receives.
        ck.firstKexPacketFollows = true;
        // A guess also depends on the first host key algorithm. Pinning it to the server's only
        // one leaves the key exchange as the single difference between the two rounds.
        ck.serverHostKeyAlgorithms = {"ssh-ed25519"};
        c.send(ck);
        s.handle(*throughCodec(ck).as<SSHMessage::KeyExchangeMessage>());
        EXPECT_EQ(s.state(),
                  sameFirst ? SK::awaitingKeyExchangeInit : SK::awaitingKeyExchangeInitInvalidGuess);
        auto init = c.handle(*throughCodec(sk).as<SSHMessage::KeyExchangeMessage>());
        c.send(*(*init)[0].as<SSHMessage::KeyExchangeECDHInitMessage>());
        auto initMessage = *(*init)[0].as<SSHMessage::KeyExchangeECDHInitMessage>();
        if (!sameFirst) {
            // The packet is dropped without a look at its content: an empty public key brings
            // neither an error nor an answer.
            EXPECT_EQ(s.handle(SSHMessage::KeyExchangeECDHInitMessage{ByteBuffer()}), std::nullopt);
        }
        // Exactly one init is skipped. This one gets the ordinary reply, both after a dropped
        // guess and when the guess was right.
        auto reply = s.handle(initMessage);
        ASSERT_TRUE(reply);
        EXPECT_TRUE((*reply)[0].is<SSHMessage::KeyExchangeECDHReplyMessage>());
    }
}

// Messages that do not fit the machine's role or state must throw and change nothing.
TEST_F(Loop, MessagesInTheWrongStateAreUnexpected)
{
    Exchange x{loop};
    x.serverConfig.hostKeys = {makeKey(HostKeyKind::ed25519)};
    SSHKeyExchangeStateMachine c(loop, x.clientConfig, versions(), std::nullopt);
    SSHKeyExchangeStateMachine s(loop, x.serverConfig, versions(), std::nullopt);
    // Order violations have their own exception type, SSHKeyExchangeError, unlike the
    // RendoSSHError used for unacceptable content. Another exception type would escape the lambda
    // and fail the test.
    auto expectUnexpected = [](auto&& f) {
        try {
            f();
            ADD_FAILURE();
        } catch (const SSHKeyExchangeError& e) {
            EXPECT_EQ(e.kind(), SSHKeyExchangeError::Kind::unexpectedMessage);
        }
    };
    // Neither machine can take an init while idle: a client is the side that sends it, and a
    // server must have seen a KEXINIT first.
    expectUnexpected([&] { c.handle(SSHMessage::KeyExchangeECDHInitMessage{ByteBuffer()}); });
    expectUnexpected([&] { s.handle(SSHMessage::KeyExchangeECDHInitMessage{ByteBuffer()}); });
    expectUnexpected([&] { c.handleNewKeys(); });
    // The parts are well formed apart from the empty public key, and the signature covers an
    // arbitrary byte. Neither matters, because the server has to refuse the message for its kind.
    auto reply = SSHMessage::KeyExchangeECDHReplyMessage{
        x.serverConfig.hostKeys[0].publicKey(), ByteBuffer(),
        x.serverConfig.hostKeys[0].sign(std::vector<std::uint8_t>{1})};
    expectUnexpected([&] { s.handle(reply); });
    EXPECT_EQ(c.state(), SK::idle);
    EXPECT_EQ(s.state(), SK::idle);
}

TEST_F(Loop, OnlyAClientsFirstKeyExchangeAsksForExtensionsAndSignalsAreNeverNegotiated)
{
    Exchange x{loop};
    x.serverConfig.hostKeys = {makeKey(HostKeyKind::ed25519)};
    // Gives the key-exchange list a new machine would offer. It is generic over the configuration
    // so that one lambda serves client and server.
    auto names = [&](const auto& config, std::optional<ByteBuffer> previous) {
        return SSHKeyExchangeStateMachine(loop, config, versions(), std::move(previous))
            .createKeyExchangeMessage()
            .keyExchangeAlgorithms;
    };
    auto withoutExtensions = x.clientConfig;
    withoutExtensions.requestsExtensionInfo = false;
    struct Listed {
        const char* name;
        std::vector<std::string> list;
        bool asks;
    };
    // Having a previous session identifier is what marks a re-key. The versions() buffer fills
    // that place in the second row, and the signal must then disappear.
    const Listed lists[] = {
        {"client, first exchange", names(x.clientConfig, std::nullopt), true},
        {"client, re-key", names(x.clientConfig, versions()), false},
        {"client that does not ask", names(withoutExtensions, std::nullopt), false},
        {"server", names(x.serverConfig, std::nullopt), false},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        ASSERT_FALSE(l.list.empty());
        EXPECT_EQ(l.list.back() == "ext-info-c", l.asks);
        // The check of the last entry would miss a signal elsewhere in the list, so the count
        // makes sure there is none when it is not wanted and exactly one when it is.
        EXPECT_EQ(std::count(l.list.begin(), l.list.end(), "ext-info-c"), l.asks ? 1 : 0);
    }

    // A peer whose list holds the signals too: they are passed over, never chosen.
    struct Case {
        const char* name;
        std::vector<std::string> peerKeyExchanges;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {"signals before a common exchange",
         {"ext-info-c", "ext-info-s", "kex-strict-s-v00@openssh.com", "curve25519-sha256"},
         "curve25519-sha256"},
        {"only signals in common", {"ext-info-c", "ext-info-s"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // As the server, facing a client that lists the signals first.
        SSHKeyExchangeStateMachine server(loop, x.serverConfig, versions(), std::nullopt);
        auto clientInit = SSHKeyExchangeStateMachine(loop, x.clientConfig, versions(), std::nullopt)
                              .createKeyExchangeMessage();
        clientInit.keyExchangeAlgorithms = c.peerKeyExchanges;
        auto serverInit = server.createKeyExchangeMessage();
        // The signals are put at the front of the server's own offer, so that they are common to
        // both lists and first in each. A negotiation that did not know them would pick one.
        serverInit.keyExchangeAlgorithms.insert(serverInit.keyExchangeAlgorithms.begin(),
                                                {"ext-info-s", "ext-info-c"});
        server.send(serverInit);
        // As the client, facing a server that lists them too.
        SSHKeyExchangeStateMachine client(loop, x.clientConfig, versions(), std::nullopt);
        auto peer = serverInit;
        peer.keyExchangeAlgorithms = c.peerKeyExchanges;
        // These are two separate negotiations, not one exchange: the server handles clientInit and
        // the client handles peer, both carrying the same list. The rule therefore has to hold in
        // both roles.
        if (c.chosen) {
            server.handle(*throughCodec(clientInit).as<SSHMessage::KeyExchangeMessage>());
            EXPECT_EQ(server.negotiated()->negotiatedKeyExchangeAlgorithm, *c.chosen);
            client.handle(*throughCodec(peer).as<SSHMessage::KeyExchangeMessage>());
            EXPECT_EQ(client.negotiated()->negotiatedKeyExchangeAlgorithm, *c.chosen);
        } else {
            // With nothing but signals in common there is no exchange to agree on. Each machine is
            // given the message meant for its role and must report a failed negotiation.
            for (auto* machine : {&server, &client}) {
                const auto& theirs = machine == &server ? clientInit : peer;
                try {
                    machine->handle(*throughCodec(theirs).as<SSHMessage::KeyExchangeMessage>());
                    ADD_FAILURE();
                } catch (const RendoSSHError& e) {
                    EXPECT_EQ(e.type(), RendoSSHError::ErrorType::keyExchangeNegotiationFailure);
                }
            }
        }
    }
}

// One key type can sign under more than one algorithm name. The signature has to carry the
// negotiated name, and the client must hold the server to it.
TEST_F(Loop, AKeyTypeWithSeveralNamesSignsUnderTheNegotiatedOne)
{
    const std::string newer(toyNew), older(toyOld);
    struct Case {
        const char* name;
        std::vector<std::string> serverNames;
        std::string negotiated;
    };
    const Case cases[] = {
        {"a server that signs under both names", {newer, older}, newer},
        {"a server that knows only the older name", {older}, older},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange x{loop};
        x.serverConfig.hostKeys = {toyKey(c.serverNames)};
        auto clientInit = SSHKeyExchangeStateMachine(loop, x.clientConfig, versions(), std::nullopt)
                              .createKeyExchangeMessage();
        const auto& offered = clientInit.serverHostKeyAlgorithms;
        // The newer name first, then the older, after the built-in types.
        const auto at = std::find(offered.begin(), offered.end(), newer);
        // Both assertions are fatal, because the next line dereferences the entry after the one
        // found.
        ASSERT_NE(at, offered.end());
        ASSERT_NE(at + 1, offered.end());
        EXPECT_EQ(*(at + 1), older);

        auto out = x.run();
        // The client lists the newer name first. A server that knows both ends up with it, and a
        // server with only the older name still finds a match.
        EXPECT_EQ(out.negotiated.negotiatedHostKeyAlgorithm, c.negotiated);
        ASSERT_EQ(x.hostKeyDelegate->seen.size(), 1u);
        EXPECT_EQ(x.hostKeyDelegate->seen[0], x.serverConfig.hostKeys[0].publicKey());
        expectTalk(*out.client, *out.server);
    }

    // Negotiated under the newer name, answered with a valid signature under the older one: refused.
    Exchange x{loop};
    x.serverConfig.hostKeys = {toyKey({newer, older})};
    SSHKeyExchangeStateMachine c(loop, x.clientConfig, versions(), std::nullopt);
    SSHKeyExchangeStateMachine s(loop, x.serverConfig, versions(), std::nullopt);
    auto ck = c.createKeyExchangeMessage();
    c.send(ck);
    auto sk = s.createKeyExchangeMessage();
    s.send(sk);
    s.handle(*throughCodec(ck).as<SSHMessage::KeyExchangeMessage>());
    auto init = c.handle(*throughCodec(sk).as<SSHMessage::KeyExchangeMessage>());
    c.send(*(*init)[0].as<SSHMessage::KeyExchangeECDHInitMessage>());
    auto reply = *throughCodec((*s.handle(*(*init)[0].as<SSHMessage::KeyExchangeECDHInitMessage>()))[0])
                      .as<SSHMessage::KeyExchangeECDHReplyMessage>();
    EXPECT_EQ(reply.signature.algorithmName(), newer);
    auto downgraded = reply;
    // Keeps the raw signature bytes and changes only the name they are presented under, so the
    // refusal has to come from comparing names with the negotiated algorithm.
    downgraded.signature = RendoSSHSignature::custom(std::make_shared<ToySignature>(
        std::get<RendoSSHSignature::Custom>(reply.signature.backingSignature()).value->rawRepresentation(),
        toyOld));
    try {
        c.handle(downgraded);
        ADD_FAILURE();
    } catch (const RendoSSHError& e) {
        EXPECT_EQ(e.type(), RendoSSHError::ErrorType::invalidHostKeyForKeyExchange);
        EXPECT_EQ(*e.diagnostics(), "Expected " + newer + ", got " + older);
    }
    EXPECT_EQ(c.state(), SK::keyExchangeInitSent);
    // The downgraded reply did no lasting harm to the state: the same client still accepts the
    // genuine one.
    EXPECT_TRUE(c.handle(reply).wait());
}
