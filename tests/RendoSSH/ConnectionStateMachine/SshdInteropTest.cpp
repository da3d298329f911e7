// Our client role against OpenSSH sshd over TCP, driven by a minimal blocking driver: every key
// exchange, host key and cipher both sides offer completes, and public-key authentication with an
// ed25519 and an ECDSA key succeeds.

#include "Common/TestSupport.h"
#include "Support/EngineTestSupport.h"

#include "RendoSSH/ConnectionStateMachine/SSHConnectionStateMachine.h"
#include "RendoSSH/KeyExchange/EllipticCurveKeyExchange.h"
#include "RendoSSH/TransportProtection/AES128GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AES256GCMOpenSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/AESCTRTransportProtection.h"
#include "Runtime/EventLoopGroup.h"

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <fstream>

using namespace rendossh;
using namespace rendossh::test;
using CSM = SSHConnectionStateMachine;
using KEX = RendoSSHKeyExchangeAlgorithmProtocol::Algorithm;
using Scheme = RendoSSHTransportProtection::Scheme;

namespace {

KEX kexNamed(const std::string& name)
{
    // The loop variable is a copy, so narrowing it leaves the descriptions from `KEX::of` as they
    // were.
    for (auto a :
         {KEX::of<EllipticCurveKeyExchange<P384Curve>>(), KEX::of<EllipticCurveKeyExchange<P256Curve>>(),
          KEX::of<EllipticCurveKeyExchange<P521Curve>>(),
          KEX::of<EllipticCurveKeyExchange<Curve25519Curve>>()})
        for (const auto& n : a.keyExchangeAlgorithmNames)
            if (n == name) {
                // This replaces the very list the inner loop is walking, so the function has to
                // return at once: `n` and the loop's iterators are dead after it. The new value
                // comes from the parameter `name` and not from `n` for the same reason.
                a.keyExchangeAlgorithmNames = {name};
                return a;
            }
    // A name that none of the curves carries is a mistake in the test itself, so it throws instead
    // of producing a connection failure that would point at sshd.
    throw std::logic_error(name);
}

// Runs the client until it is active (true) or the peer stops talking (false).
bool drive(CSM& machine, int port, runtime::EventLoop& loop, std::vector<std::any>& events)
{
    // The context is never run, since the connect, reads and writes on the socket are all blocking
    // calls.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ByteBuffer out;
    // `asio::write` returns only once the whole buffer is sent or fails by throwing, so `out` can
    // be emptied right after it. Without the clear, the next flush would send the same bytes
    // again.
    auto flush = [&] {
        if (out.readableBytes()) {
            asio::write(socket, asio::buffer(out.readableBytesVector()));
            out.clear();
        }
    };
    // Messages go through the machine one at a time and in batch order, because writing one can
    // change the state and the keys the next is written under, as NEWKEYS does.
    auto write = [&](const SSHMultiMessage& batch) {
        for (const auto& m : batch)
            machine.processOutboundMessage(m, out, loop);
    };
    // Our side speaks first: the opening batch has to be on the wire before the first blocking
    // read, or both ends could sit waiting.
    write(*machine.start());
    flush();
    std::vector<std::uint8_t> buf(65536);
    // The state is tested only after the flush at the end of a pass, so answers made by the
    // packets that led to `active` are still sent before the function returns.
    while (machine.state() != CSM::State::active) {
        std::error_code ec;
        // A read returns whatever has arrived, which may be a fraction of a packet or several
        // packets at once. The machine buffers it, and the inner loop takes out as many whole
        // packets as there are.
        auto n = socket.read_some(asio::buffer(buf), ec);
        // A closed connection shows up here as an error code. It becomes `false`, not an
        // exception, so that the caller can print sshd's log with the failure.
        if (ec)
            return false;
        machine.bufferInboundData(std::span<const std::uint8_t>(buf.data(), n));
        while (auto r = machine.processInboundMessage(loop)) {
            if (auto* e = std::get_if<CSM::StateMachineInboundProcessResult::EmitMessage>(&r->value))
                write(e->messages);
            else if (auto* f = std::get_if<CSM::StateMachineInboundProcessResult::PossibleFutureMessage>(
                         &r->value)) {
                // The wait blocks until the answer is decided, which keeps answers in the order of
                // the packets that caused them. An empty result means there is nothing to write.
                if (auto batch = f->future.wait())
                    write(*batch);
            } else if (auto* ev = std::get_if<CSM::StateMachineInboundProcessResult::Event>(&r->value))
                events.push_back(ev->value);
            else if (std::holds_alternative<CSM::StateMachineInboundProcessResult::Disconnect>(r->value))
                return false;
        }
        // Answers to everything read in this pass leave together, and before the next read, since
        // sshd may be waiting for them.
        flush();
    }
    return true;
}

} // namespace

// One sshd runs per host key type, and against it each of 5 key exchange names meets 4 cipher
// setups and 2 user keys: 40 connections per server, 160 in all. The client offers a single
// algorithm of each sort, so reaching `active` shows that this very combination works.
TEST(SshdInterop, EveryCommonKeyExchangeHostKeyAndCipherAuthenticatesWithEd25519AndECDSA)
{
    // `loop` is a reference into the group, so the group has to outlive the connections made
    // below.
    runtime::EventLoopGroup group(1);
    auto& loop = group.next();
    auto ed25519 = makeKey(HostKeyKind::ed25519);
    auto ecdsa = makeKey(HostKeyKind::p256);
    // A copy of the AES-CTR scheme with its MAC list replaced, so that hmac-sha2-512 is the only
    // MAC on offer. The unmodified scheme is tried as an entry of its own.
    auto ctr512 = Scheme::of<AESCTRTransportProtection>();
    ctr512.macNames = {"hmac-sha2-512"};
    const std::vector<std::pair<Scheme, const char*>> schemes{
        {Scheme::of<AES256GCMOpenSSHTransportProtection>(), "aes256-gcm"},
        {Scheme::of<AES128GCMOpenSSHTransportProtection>(), "aes128-gcm"},
        {Scheme::of<AESCTRTransportProtection>(), "aes256-ctr/sha256"},
        {ctr512, "aes256-ctr/sha512"}};
    // The first string is the key type the server is set up with, the second the algorithm name
    // expected at the front of the key it presents.
    const std::vector<std::pair<std::string, std::string>> hostKeys{{"ed25519", "ssh-ed25519"},
                                                                    {"ecdsa", "ecdsa-sha2-nistp256"},
                                                                    {"ecdsa384", "ecdsa-sha2-nistp384"},
                                                                    {"ecdsa521", "ecdsa-sha2-nistp521"}};
    for (const auto& [type, algorithm] : hostKeys) {
        tavik::test::SshdOptions options;
        // With one host key on the server, the negotiation has a single possible outcome and the
        // key seen by the client can be checked exactly.
        options.hostKeyTypes = {type};
        options.clientKeyTypes = {"ed25519"};
        tavik::test::SshdServer sshd(options);
        {
            // Opened for appending so that entries already in the file stay. The enclosing braces
            // matter too: the stream's destructor flushes and closes the file before the first
            // connection makes sshd read it.
            std::ofstream keys(sshd.dir().file("authorized_keys"), std::ios::app);
            keys << ed25519.publicKey().openSSHPublicKey() << "\n"
                 << ecdsa.publicKey().openSSHPublicKey() << "\n";
        }
        for (const char* kex : {"ecdh-sha2-nistp256", "ecdh-sha2-nistp384", "ecdh-sha2-nistp521",
                                "curve25519-sha256", "curve25519-sha256@libssh.org"})
            for (const auto& [scheme, label] : schemes) {
                // `label` and the host key type are in the trace below but the user key is not;
                // ed25519 runs first, then ECDSA.
                for (const auto* userKey : {&ed25519, &ecdsa}) {
                    SCOPED_TRACE(type + " " + kex + " " + label);
                    auto clientAuth = std::make_shared<ScriptedClientDelegate>();
                    // A single offer per connection: if sshd refuses this key there is no second
                    // one that could hide the failure.
                    clientAuth->offers = {RendoSSHUserAuthenticationOffer(
                        sshd.user(), "", RendoSSHUserAuthenticationOffer::PrivateKey(*userKey))};
                    // A new delegate for each connection, so that `seen` counts the host keys of
                    // this connection alone.
                    auto hostKeyDelegate = std::make_shared<AcceptingHostKeyDelegate>();
                    SSHClientConfiguration config(clientAuth, hostKeyDelegate);
                    config.keyExchangeAlgorithms = {kexNamed(kex)};
                    config.transportProtectionSchemes = {scheme};
                    CSM machine(config);
                    std::vector<std::any> events;
                    ASSERT_TRUE(drive(machine, sshd.port(), loop, events)) << sshd.logText();
                    // Fatal, because the next line indexes the first element.
                    ASSERT_EQ(hostKeyDelegate->seen.size(), 1u);
                    EXPECT_EQ(hostKeyDelegate->seen[0].keyPrefix(), algorithm);
                    EXPECT_EQ(machine.state(), CSM::State::active);
                    ASSERT_FALSE(events.empty());
                    // `any_cast` throws when the stored type differs, so this checks that the last
                    // event reported before the loop ended was the successful login.
                    EXPECT_NO_THROW(std::any_cast<UserAuthSuccessEvent>(events.back()));
                }
            }
    }
}

// Logs in, leaves the connection idle until sshd starts a key exchange of its own, and follows it
// back to `active`. On the way it tries a connection-layer write at the moment such writes must be
// held, and at the end it checks that the session identifier survived.
TEST(SshdInterop, AReKeyStartedBySshdKeepsTheSessionAndHoldsConnectionMessages)
{
    runtime::EventLoopGroup group(1);
    auto& loop = group.next();
    auto userKey = makeKey(HostKeyKind::ed25519);
    tavik::test::SshdOptions options;
    options.hostKeyTypes = {"ed25519"};
    // In sshd_config the first value is the data limit, left at its default, and the second the
    // time limit in seconds. One second makes sshd ask for new keys soon after the login without
    // any bulk traffic.
    options.extraConfig = {"RekeyLimit default 1"};
    tavik::test::SshdServer sshd(options);
    {
        std::ofstream keys(sshd.dir().file("authorized_keys"), std::ios::app);
        keys << userKey.publicKey().openSSHPublicKey() << "\n";
    }
    auto clientAuth = std::make_shared<ScriptedClientDelegate>();
    clientAuth->offers = {RendoSSHUserAuthenticationOffer(
        sshd.user(), "", RendoSSHUserAuthenticationOffer::PrivateKey(userKey))};
    CSM machine(SSHClientConfiguration(clientAuth, std::make_shared<AcceptingHostKeyDelegate>()));

    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), sshd.port()));
    ByteBuffer out;
    bool sawRekey = false, heldDuringRekey = false;
    std::optional<ByteBuffer> firstSession;
    // Stricter than the driver above: each message the machine asks to send must really be
    // written, also during the re-key.
    auto write = [&](const SSHMultiMessage& batch) {
        for (const auto& m : batch)
            EXPECT_EQ(machine.processOutboundMessage(m, out, loop), CSM::OutboundResult::written);
    };
    write(*machine.start());
    std::vector<std::uint8_t> buf(65536);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Sending comes before the exit test, so that the last answers of the key exchange are out
        // before the loop is left.
        if (out.readableBytes()) {
            asio::write(socket, asio::buffer(out.readableBytesVector()));
            out.clear();
        }
        // `active` alone would not do as a condition, since the machine is already active after
        // the login and before the re-key.
        if (sawRekey && machine.state() == CSM::State::active)
            break;
        std::error_code ec;
        auto n = socket.read_some(asio::buffer(buf), ec);
        ASSERT_FALSE(ec) << ec.message() << sshd.logText();
        machine.bufferInboundData(std::span<const std::uint8_t>(buf.data(), n));
        while (auto r = machine.processInboundMessage(loop)) {
            // This state lasts only from reading sshd's KEXINIT until our own is written, so it
            // has to be looked at here, before the answer in `r` is written further down.
            if (machine.state() == CSM::State::receivedKexInitWhenActive) {
                sawRekey = true;
                // A channel-layer message now is held, not refused: nothing is written.
                ByteBuffer probe;
                // The probe has a buffer of its own. Had the message been written after all, it
                // would count as a failure here and not get mixed into the bytes for sshd.
                heldDuringRekey =
                    machine.processOutboundMessage(
                        SSHMessage(SSHMessage::GlobalRequestMessage{
                            false, SSHMessage::GlobalRequestMessage::Unknown{"keepalive@test", {}}}),
                        probe, loop) == CSM::OutboundResult::notNow &&
                    probe.readableBytes() == 0;
            }
            if (auto* e = std::get_if<CSM::StateMachineInboundProcessResult::EmitMessage>(&r->value))
                write(e->messages);
            else if (auto* f = std::get_if<CSM::StateMachineInboundProcessResult::PossibleFutureMessage>(
                         &r->value)) {
                if (auto batch = f->future.wait())
                    write(*batch);
            } else if (std::holds_alternative<CSM::StateMachineInboundProcessResult::Event>(r->value)) {
                // Taken while the login event is handled, which gives the value that was in force
                // before the re-key.
                firstSession = machine.sessionIdentifier();
            }
        }
    }
    EXPECT_TRUE(sawRekey) << sshd.logText();
    EXPECT_TRUE(heldDuringRekey);
    EXPECT_EQ(machine.state(), CSM::State::active);
    ASSERT_TRUE(firstSession);
    // The identifier comes from the first key exchange and stays for the life of the connection
    // (RFC 4253 section 7.2), so a second exchange with a new hash must not replace it.
    EXPECT_EQ(machine.sessionIdentifier(), firstSession);
    // After the re-key the held message goes out under the new keys.
    ByteBuffer after;
    // The same message that was held above. The machine kept no copy for later: the caller has to
    // hand it in again.
    EXPECT_EQ(machine.processOutboundMessage(
                  SSHMessage(SSHMessage::GlobalRequestMessage{
                      false, SSHMessage::GlobalRequestMessage::Unknown{"keepalive@test", {}}}),
                  after, loop),
              CSM::OutboundResult::written);
    EXPECT_GT(after.readableBytes(), 0u);
}
