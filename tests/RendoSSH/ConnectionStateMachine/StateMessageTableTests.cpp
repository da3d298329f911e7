// Every state our connection state machine can be in, in both roles, against every message it may
// be handed there: refused messages give their exact violation text and leave the state as it was,
// connection-layer writes during a re-key are held back ("not now"), and the connection carries on
// afterwards. The far end is scripted from the parts (packet parser and serializer and a key-exchange
// state machine), so that it can start a key exchange after authentication and choose which side's
// NEWKEYS comes first, which our own machine never does.

#include "Support/EngineTestSupport.h"
#include "Support/ToyKeyType.h"

#include "RendoSSH/ConnectionStateMachine/SSHConnectionStateMachine.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/UserAuthentication/UserAuthSignablePayload.h"
#include "Runtime/EventLoopGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

using namespace rendossh;
using namespace rendossh::test;
using CSM = SSHConnectionStateMachine;
using M = SSHMessage;
using State = CSM::State;

namespace {

// Both values travel inside messages of the catalogue, and the refusal texts are searched for
// them: a message that is described in an error must not reveal its password or answer.
const std::string password = "hunter2-correct-horse";
const std::string secretAnswer = "the-answer-is-secret";

// The far end. It answers the key exchange itself but keeps its NEWKEYS until told to send it.
struct ScriptedPeer {
    runtime::EventLoop& loop;
    SSHConnectionRole role;
    // The serializer and the parser each carry their own protection, because the two directions
    // change keys at different moments, each at its own NEWKEYS.
    SSHPacketSerializer serializer;
    SSHPacketParser parser{131072};
    // Empty until the machine's identification line has been read, then replaced by a new one for
    // each key exchange.
    std::optional<SSHKeyExchangeStateMachine> kex;
    // Filled by the first exchange and then left alone. Later exchanges are given it, so that they
    // keep the session's identifier and do not take a new one.
    std::optional<ByteBuffer> sessionID;
    std::string machineLine;
    // Set when our half of the exchange is ready to switch keys; `releaseNewKeys` turns it into
    // the actual message.
    bool newKeysHeld = false;
    // Bytes for the machine under test. The peer only appends; whoever hands them over clears the
    // buffer afterwards.
    ByteBuffer toMachine;
    std::vector<SSHMessage> received; // everything but the transport's own messages

    static constexpr const char* line = "SSH-2.0-Scripted_1";

    // The identification line is put in the buffer straight away, so it is the first thing the
    // machine reads, whatever the test does next.
    ScriptedPeer(runtime::EventLoop& l, SSHConnectionRole r) : loop(l), role(std::move(r))
    {
        serializer.serialize(M::Version{line}, toMachine);
    }

    // Sends a message as a well-behaved peer would, keeping the key-exchange state and the keys in
    // step. Tests that want to send something out of turn go to `serializer` directly.
    void send(const SSHMessage& m)
    {
        // The key-exchange state machine has to be told of its own outgoing messages, as it
        // follows both directions to know what comes next.
        if (auto* k = m.as<M::KeyExchangeMessage>())
            kex->send(*k);
        else if (auto* i = m.as<M::KeyExchangeECDHInitMessage>())
            kex->send(*i);
        else if (auto* r = m.as<M::KeyExchangeECDHReplyMessage>())
            kex->send(*r);
        // NEWKEYS itself still goes out under the old keys, so the serializer changes over only
        // after writing it. Turning the two steps round would make the packet unreadable to the
        // machine.
        if (m.is<M::NewKeysMessage>()) {
            auto protection = kex->sendNewKeys();
            serializer.serialize(m, toMachine);
            serializer.switchProtection(protection);
            // Either direction may finish first, so this is also done in `read`; whichever comes
            // first records the identifier, and a re-key finds it already set.
            if (!sessionID)
                sessionID = kex->sessionID();
            // NEWKEYS has already been written above; falling through would send it twice.
            return;
        }
        serializer.serialize(m, toMachine);
    }

    // A cleartext packet of a message number nobody knows; its sequence number.
    std::uint32_t sendUnknownInClear(std::uint8_t number)
    {
        // Read before the serializer is moved on below: this is the number the packet itself has,
        // and the one the machine must name in its UNIMPLEMENTED.
        const auto seq = serializer.sequenceNumber();
        const std::vector<std::uint8_t> payload{number, 1, 2, 3};
        // Fills the packet to a multiple of 8 with at least 4 bytes of padding, as the cleartext
        // format demands. For the 4 payload bytes here it gives 11 - 4 = 7, and 4 + 1 + 4 + 7 = 16
        // bytes in total. The result ranges from 4 to 11.
        const std::size_t padding = 11 - payload.size() % 8;
        // The length field counts everything after itself but not its own 4 bytes: 1 + 4 + 7 = 12.
        toMachine.writeInteger<std::uint32_t>(static_cast<std::uint32_t>(1 + payload.size() + padding));
        toMachine.writeInteger<std::uint8_t>(static_cast<std::uint8_t>(padding));
        toMachine.writeBytes(payload);
        toMachine.writeBytes(std::vector<std::uint8_t>(padding, 0));
        ByteBuffer discarded; // keeps the serializer's numbering in step with what was sent
        serializer.serialize(M::IgnoreMessage{}, discarded);
        return seq;
    }

    // Begins a key exchange from the peer's side, either the first one or a re-key. It needs
    // `machineLine`, so it cannot run before the machine's identification line has been read.
    void startKeyExchange()
    {
        ByteBuffer lines;
        // The client's line comes first and the server's second, whichever of them the peer is.
        // Both ends hash the two lines in this order, and swapping them would give different
        // exchange hashes.
        lines.writeSSHString(std::string_view(role.isClient() ? line : machineLine));
        lines.writeSSHString(std::string_view(role.isClient() ? machineLine : line));
        // `sessionID` is empty in the first exchange and set in a re-key, which is how the new
        // state machine can tell the two apart.
        kex.emplace(loop, role, lines, sessionID);
        send(M(kex->createKeyExchangeMessage()));
    }

    // Sends what the key exchange answers, except that a NEWKEYS is only noted. That gap is what
    // lets a test choose whose NEWKEYS comes first.
    void answer(std::optional<SSHMultiMessage> batch)
    {
        if (!batch)
            return;
        for (const auto& m : *batch) {
            if (m.is<M::NewKeysMessage>())
                newKeysHeld = true;
            else
                send(m);
        }
    }

    // Goes through `send`, so the peer's outgoing keys change here and not when the exchange was
    // computed. It fails if the exchange has not come far enough to have a NEWKEYS waiting.
    void releaseNewKeys()
    {
        ASSERT_TRUE(newKeysHeld);
        newKeysHeld = false;
        send(M(M::NewKeysMessage{}));
    }

    // Takes in everything the machine wrote and answers the key exchange as it goes: a KEXINIT
    // brings KEX_ECDH_INIT from a client, a KEX_ECDH_INIT brings the reply from a server. The
    // answers land in `toMachine`; other messages are kept for the test.
    void read(ByteBuffer& fromMachine)
    {
        parser.append(fromMachine);
        fromMachine.clear();
        while (auto m = parser.nextPacket()) {
            if (auto* v = m->as<M::Version>()) {
                // The line is stored first because `startKeyExchange` puts it into the exchange's
                // input.
                machineLine = v->text;
                startKeyExchange();
            } else if (auto* k = m->as<M::KeyExchangeMessage>()) {
                answer(kex->handle(*k));
            } else if (auto* i = m->as<M::KeyExchangeECDHInitMessage>()) {
                answer(kex->handle(*i));
            } else if (auto* r = m->as<M::KeyExchangeECDHReplyMessage>()) {
                // Handling the reply gives a future, so the peer waits for it here before it looks
                // at the next packet.
                answer(kex->handle(*r).wait());
            } else if (m->is<M::NewKeysMessage>()) {
                // The switch has to come before the next `nextPacket`, since packets behind
                // NEWKEYS in the same buffer are already under the new keys.
                parser.switchProtection(kex->handleNewKeys());
                if (!sessionID)
                    sessionID = kex->sessionID();
            } else {
                received.push_back(*m);
            }
        }
    }
};

// Our machine as the connection handler drives it, except that what it wants to write waits in
// `pending` until the test writes it, so that a test can stop between reading and writing.
struct Machine {
    runtime::EventLoop& loop;
    // The struct is filled by aggregate initialisation as `{loop, CSM(...), {}, {}}`, so the order
    // of the fields is part of how it is used.
    CSM csm;
    ByteBuffer toPeer;
    std::deque<SSHMessage> pending;

    // Writes the first `count` waiting messages, or all of them by default. With KEX_ECDH_REPLY
    // and NEWKEYS waiting, a count of 1 sends the reply and leaves the machine just short of
    // switching its keys.
    void writePending(std::size_t count = SIZE_MAX)
    {
        for (; count > 0 && !pending.empty(); --count) {
            // Copied out because `pop_front` destroys the element.
            auto m = pending.front();
            pending.pop_front();
            // Writing is what moves the machine on, not the moment it asked for the message. That
            // is why states between reading and writing can be observed at all.
            ASSERT_EQ(csm.processOutboundMessage(m, toPeer, loop), CSM::OutboundResult::written);
        }
    }

    // Keeps what an inbound result asks to write.
    void hold(const CSM::StateMachineInboundProcessResult& r)
    {
        // Two kinds of result carry something to write, one at once and one through a future that
        // is waited for here. For the others `batch` stays empty and nothing is queued.
        std::optional<SSHMultiMessage> batch;
        if (auto* e = std::get_if<CSM::StateMachineInboundProcessResult::EmitMessage>(&r.value))
            batch = e->messages;
        else if (auto* f =
                     std::get_if<CSM::StateMachineInboundProcessResult::PossibleFutureMessage>(&r.value))
            batch = f->future.wait();
        if (batch)
            for (const auto& m : *batch)
                pending.push_back(m);
    }

    // Handles one packet; its answer waits in `pending`.
    void step(ByteBuffer& bytes)
    {
        // The whole buffer is handed over, but only one packet is processed. Further packets stay
        // inside the machine until the next `step` or `pump`.
        csm.bufferInboundData(bytes);
        bytes.clear();
        auto r = csm.processInboundMessage(loop);
        // No result means there was not even one whole packet, so the test's idea of what the peer
        // sent is off.
        ASSERT_TRUE(r);
        hold(*r);
    }

    // Handles everything buffered, writing each answer at once.
    void pump(ByteBuffer& bytes)
    {
        csm.bufferInboundData(bytes);
        bytes.clear();
        // Each answer is written before the next packet is read, so the machine meets a packet in
        // the state its previous answer left it in. Tests that need several packets read before
        // any answer use `step`.
        while (auto r = csm.processInboundMessage(loop)) {
            hold(*r);
            writePending();
        }
    }
};

// Kinds as the state tables tell them apart. The global requests, their answers and the channel
// messages share `connectionLayer`, because a state treats them alike.
enum class Kind {
    serviceRequest,
    serviceAccept,
    kexInit,
    newKeys,
    ecdhInit,
    ecdhReply,
    userAuthRequest,
    userAuthFailure,
    userAuthSuccess,
    userAuthBanner,
    userAuthPKOK,
    userAuthInfoRequest,
    userAuthInfoResponse,
    extensionInfo,
    connectionLayer,
};

// One message of every kind the tables name (the transport messages are checked apart).
std::vector<std::pair<Kind, SSHMessage>> catalogue()
{
    auto key = makeKey(HostKeyKind::ed25519);
    // An arbitrary digest: the signature belongs to no real exchange. That is enough, since the
    // tests hand these messages over only where the state refuses or holds them before their
    // contents matter.
    std::vector<std::uint8_t> digest(32, 7);
    auto kexinit = M::KeyExchangeMessage{ByteBuffer(std::vector<std::uint8_t>(16, 1)),
                                         {"curve25519-sha256"},
                                         {"ssh-ed25519"},
                                         {"aes128-gcm@openssh.com"},
                                         {"aes128-gcm@openssh.com"},
                                         {},
                                         {},
                                         {"none"},
                                         {"none"},
                                         {},
                                         {},
                                         false,
                                         std::nullopt};
    const auto c = Kind::connectionLayer;
    return {
        {Kind::serviceRequest, M::ServiceRequestMessage{"ssh-userauth"}},
        {Kind::serviceAccept, M::ServiceAcceptMessage{"ssh-userauth"}},
        {Kind::kexInit, kexinit},
        {Kind::newKeys, M::NewKeysMessage{}},
        {Kind::ecdhInit, M::KeyExchangeECDHInitMessage{ByteBuffer(std::vector<std::uint8_t>(32, 9))}},
        {Kind::ecdhReply,
         M::KeyExchangeECDHReplyMessage{key.publicKey(), ByteBuffer(std::vector<std::uint8_t>(32, 9)),
                                        key.sign(digest)}},
        {Kind::userAuthRequest,
         M::UserAuthRequestMessage{"alice", "ssh-connection", M::UserAuthRequestMessage::Password{password}}},
        {Kind::userAuthFailure, M::UserAuthFailureMessage{{"publickey"}, false}},
        {Kind::userAuthSuccess, M::UserAuthSuccessMessage{}},
        {Kind::userAuthBanner, M::UserAuthBannerMessage{"welcome", "en"}},
        {Kind::userAuthPKOK, M::UserAuthPKOKMessage{key.publicKey()}},
        {Kind::userAuthInfoRequest, M::UserAuthInfoRequestMessage{"n", "i", "", {{"Password: ", false}}}},
        {Kind::userAuthInfoResponse, M::UserAuthInfoResponseMessage{{secretAnswer}}},
        {Kind::extensionInfo,
         M::ExtensionInfoMessage{{{"server-sig-algs", ByteBuffer::fromString("rsa-sha2-512,ssh-ed25519")}}}},
        {c, M::GlobalRequestMessage{true, M::GlobalRequestMessage::TcpipForward{"127.0.0.1", 2222}}},
        {c, M::RequestSuccessMessage{ByteBuffer::fromString("ok")}},
        {c, M::RequestFailureMessage{}},
        {c, M::ChannelOpenMessage{M::ChannelOpenMessage::Session{}, 1, 65536, 32768}},
        {c, M::ChannelOpenConfirmationMessage{1, 2, 65536, 32768}},
        {c, M::ChannelOpenFailureMessage{1, 2, "no", "en"}},
        {c, M::ChannelWindowAdjustMessage{1, 4096}},
        {c, M::ChannelDataMessage{1, ByteBuffer::fromString("data")}},
        {c, M::ChannelExtendedDataMessage{1, M::ChannelExtendedDataMessage::Code::stdErr,
                                          ByteBuffer::fromString("err")}},
        {c, M::ChannelEOFMessage{1}},
        {c, M::ChannelCloseMessage{1}},
        {c, M::ChannelRequestMessage{1, M::ChannelRequestMessage::Exec{"true"}, true}},
        {c, M::ChannelSuccessMessage{1}},
        {c, M::ChannelFailureMessage{1}},
    };
}

// What a state does with a message: take it (the caller skips it here; the walk through the states
// shows it taken), hold it back, or refuse it with a protocol name and a text. A text ending in
// ": " is followed by the message's text form.
struct Verdict {
    // `protocol` and `text` count only for `refuses`; the other two verdicts leave them empty.
    enum { takes, notNow, refuses } what;
    std::string protocol;
    std::string text;
};

// The messages that get a wording of their own in some states. The banner, PK_OK and the info
// messages are left out on purpose: in `receivedNewKeys`, for example, they get "Unexpected
// inbound message" where these four get "Unexpected user auth message".
bool isUserAuthCore(Kind k)
{
    return k == Kind::serviceAccept || k == Kind::userAuthRequest || k == Kind::userAuthFailure ||
           k == Kind::userAuthSuccess;
}
bool isKeyExchange(Kind k)
{
    return k == Kind::kexInit || k == Kind::ecdhInit || k == Kind::ecdhReply || k == Kind::newKeys;
}

// Gives what the machine should do with a message read in state `s`. `client` is the role of the
// machine under test, not of the sender, and matters only where the two roles are allowed
// different messages.
Verdict inbound(State s, Kind k, bool client)
{
    auto take = Verdict{Verdict::takes, "", ""};
    auto refuse = [](std::string p, std::string t) {
        return Verdict{Verdict::refuses, std::move(p), std::move(t)};
    };
    switch (s) {
    case State::keyExchange:
        return isKeyExchange(k) ? take : refuse("user auth", "Unexpected user auth message: ");
    // Our keys have changed but the peer's have not, so what comes in must still belong to the key
    // exchange, in a re-key as in the first one.
    case State::sentNewKeys:
    case State::rekeyingSentNewKeysState:
        return isKeyExchange(k) ? take : refuse("key exchange", "Unexpected message: ");
    case State::receivedNewKeys:
        // A server's extensions follow its first NEWKEYS; only a client takes them.
        if (k == Kind::serviceRequest || (k == Kind::extensionInfo && client))
            return take;
        return isUserAuthCore(k) ? refuse("user auth", "Unexpected user auth message: ")
                                 : refuse("user auth", "Unexpected inbound message: ");
    // Only the kinds that are valid at some point of a login are taken here; whether they fit the
    // login's present step is not a matter for this table.
    case State::userAuthentication:
        if (isUserAuthCore(k) || k == Kind::serviceRequest || k == Kind::userAuthBanner ||
            k == Kind::userAuthInfoRequest || (k == Kind::extensionInfo && client))
            return take;
        // This and PK_OK have refusals with fixed wording, under the protocol name "userauth"
        // without the space. The texts are compared exactly, so the difference counts.
        if (k == Kind::userAuthInfoResponse)
            return refuse("userauth", "keyboard-interactive info response is not supported");
        // A client takes PK_OK for the public-key query it has out, and this walk has none out.
        if (k == Kind::userAuthPKOK)
            return client ? refuse("userauth", "unsolicited pk ok message: ")
                          : refuse("userauth", "client sent user auth pk ok");
        return refuse("user auth", "Unexpected inbound message: ");
    case State::active:
        // A server may send its extensions once more after the login; a client's requests after it
        // are ignored.
        return k == Kind::kexInit || k == Kind::connectionLayer || (k == Kind::extensionInfo && client) ||
                       (k == Kind::userAuthRequest && !client)
                   ? take
                   : refuse("connection", "Unexpected inbound message: ");
    // NEWKEYS and KEX_ECDH_REPLY are refused here, because neither can follow before our own
    // KEXINIT has been written.
    case State::receivedKexInitWhenActive:
        return k == Kind::kexInit || k == Kind::ecdhInit ? take
                                                         : refuse("key exchange", "Unexpected message: ");
    case State::rekeying:
        return isKeyExchange(k) ? take : refuse("user auth", "Unexpected user auth message: ");
    // The peer has finished its half of the re-key, so its connection messages flow again although
    // ours are still held. A second NEWKEYS or any other exchange message is out of place.
    case State::rekeyingReceivedNewKeysState:
        return k == Kind::connectionLayer ? take : refuse("connection", "Unexpected inbound message: ");
    // States such as `sentKexInitWhenActive` or those after a disconnect end here. Throwing keeps
    // a walk that gets into one of them from passing unchecked.
    default:
        throw std::logic_error("state without an inbound table here");
    }
}

// The counterpart for messages we write. It takes no role, as the verdicts are the same for client
// and server. "Not now" appears only in a re-key, from the peer's KEXINIT until our NEWKEYS is
// written.
Verdict outbound(State s, Kind k)
{
    auto take = Verdict{Verdict::takes, "", ""};
    auto refuse = [](std::string p, std::string t) {
        return Verdict{Verdict::refuses, std::move(p), std::move(t)};
    };
    const auto unexpected = "Sent unexpected message type: ";
    switch (s) {
    // In both states our own NEWKEYS is still unwritten, so nothing but the key exchange may go
    // out, even if the peer has already switched.
    case State::keyExchange:
    case State::receivedNewKeys:
        return isKeyExchange(k) ? take : refuse("key exchange", unexpected);
    // Our keys are in force but the peer's NEWKEYS is still due. The request for the
    // authentication service may already follow; the login itself may not.
    case State::sentNewKeys:
        if (k == Kind::serviceRequest)
            return take;
        return isUserAuthCore(k) ? refuse("user auth", "Cannot send ") : refuse("user auth", unexpected);
    case State::userAuthentication:
        return isUserAuthCore(k) || k == Kind::serviceRequest || k == Kind::userAuthBanner ||
                       k == Kind::userAuthPKOK || k == Kind::userAuthInfoResponse
                   ? take
                   : refuse("user auth", unexpected);
    // Our outgoing keys are settled in both: before a re-key, and once our NEWKEYS in it is
    // written. A KEXINIT is refused too, so the machine cannot start a re-key from `active`.
    case State::active:
    case State::rekeyingSentNewKeysState:
        return k == Kind::connectionLayer ? take : refuse("connection", unexpected);
    // The first thing to go out must be our KEXINIT, which moves the machine to `rekeying`. Other
    // exchange messages are refused until then.
    case State::receivedKexInitWhenActive:
        if (k == Kind::kexInit)
            return take;
        return k == Kind::connectionLayer ? Verdict{Verdict::notNow, "", ""}
                                          : refuse("key exchange", unexpected);
    case State::rekeying:
    case State::rekeyingReceivedNewKeysState:
        if (isKeyExchange(k))
            return take;
        return k == Kind::connectionLayer ? Verdict{Verdict::notNow, "", ""}
                                          : refuse("key exchange", unexpected);
    default:
        throw std::logic_error("state without an outbound table here");
    }
}

// Builds the full error text for a refusal. "Cannot send " has the message's description in the
// middle: "Protocol user auth violated due to Cannot send ... before receiving newKeys". A text
// ending in ": " gets it appended, and others, such as "client sent user auth pk ok", stand as
// they are.
std::string expectedDiagnostics(const Verdict& v, const SSHMessage& m)
{
    std::string text = v.text;
    // Tested first because this text ends in a space but not in ": ", so the general rule would
    // leave the description out.
    if (text == "Cannot send ")
        text += m.description() + " before receiving newKeys";
    else if (text.size() >= 2 && text.compare(text.size() - 2, 2, ": ") == 0)
        text += m.description();
    return "Protocol " + v.protocol + " violated due to " + text;
}

// Members are initialised in the order they are declared, and later ones use earlier ones: `loop`
// needs `group`, and the configurations need the delegates.
struct Walk : ::testing::Test {
    runtime::EventLoopGroup group{1};
    runtime::EventLoop& loop = group.next();
    // The configurations hold the same delegate objects, so a test can set offers and passwords
    // through these pointers after the configurations exist.
    std::shared_ptr<ScriptedClientDelegate> clientAuth = std::make_shared<ScriptedClientDelegate>();
    std::shared_ptr<ScriptedServerDelegate> serverAuth = std::make_shared<ScriptedServerDelegate>();
    SSHClientConfiguration clientConfig{clientAuth, std::make_shared<AcceptingHostKeyDelegate>()};
    SSHServerConfiguration serverConfig{{makeKey(HostKeyKind::p256)}, serverAuth};
    // Gathers the states over all walks within one test, so that the test can count at the end
    // that none was missed.
    std::vector<State> checked;

    // The table of one state, both ways; afterwards the transport messages.
    void checkState(Machine& machine, ScriptedPeer& peer)
    {
        // The state on entry, which must still hold after each message tried below and at the end.
        const State s = machine.csm.state();
        SCOPED_TRACE("state " + std::to_string(static_cast<int>(s)));
        checked.push_back(s);
        for (const auto& [kind, message] : catalogue()) {
            SCOPED_TRACE(message.description());
            // Number 60 reads as USERAUTH_PK_OK unless a keyboard-interactive request is out.
            if (kind != Kind::userAuthInfoRequest) {
                // The table is consulted first, and only refusals are tried. A message that would
                // be taken could move the machine on and spoil the rest of the table.
                auto v = inbound(s, kind, machine.csm.role().isClient());
                if (v.what == Verdict::refuses) {
                    // Uses the serializer and not `peer.send`, so the peer's key exchange knows
                    // nothing of these stray messages and a stray NEWKEYS does not change its
                    // keys. The packet is still a real one, so the numbering on both sides stays
                    // in step for the packets that follow.
                    peer.serializer.serialize(message, peer.toMachine);
                    machine.csm.bufferInboundData(peer.toMachine);
                    peer.toMachine.clear();
                    try {
                        machine.csm.processInboundMessage(loop);
                        // Reached only if nothing was thrown, that is, if the machine accepted
                        // what the table says it refuses.
                        ADD_FAILURE() << "inbound message taken";
                    } catch (const RendoSSHError& e) {
                        EXPECT_EQ(e.type(), RendoSSHError::ErrorType::protocolViolation);
                        const auto text = e.diagnostics().value_or("");
                        // The machine describes the message it parsed from the bytes, so the
                        // expected text is built from `throughCodec(message)`. The outbound check
                        // below uses the message itself, which was never encoded.
                        EXPECT_EQ(text, expectedDiagnostics(v, throughCodec(message)));
                        EXPECT_EQ(text.find(password), std::string::npos);
                    }
                    EXPECT_EQ(machine.csm.state(), s);
                }
            }
            auto v = outbound(s, kind);
            if (v.what == Verdict::takes)
                continue;
            // A buffer of its own, so that a message written by mistake is noticed below and never
            // reaches the peer.
            ByteBuffer scratch;
            if (v.what == Verdict::notNow) {
                EXPECT_EQ(machine.csm.processOutboundMessage(message, scratch, loop),
                          CSM::OutboundResult::notNow);
            } else {
                try {
                    machine.csm.processOutboundMessage(message, scratch, loop);
                    ADD_FAILURE() << "outbound message taken";
                } catch (const RendoSSHError& e) {
                    const auto text = e.diagnostics().value_or("");
                    EXPECT_EQ(text, expectedDiagnostics(v, message));
                    EXPECT_EQ(text.find(password), std::string::npos);
                    EXPECT_EQ(text.find(secretAnswer), std::string::npos);
                }
            }
            // Both holding and refusing must leave the output untouched. Half a packet left behind
            // would upset the stream for everything written after it.
            EXPECT_EQ(scratch.readableBytes(), 0u);
            EXPECT_EQ(machine.csm.state(), s);
        }

        // IGNORE and DEBUG pass unnoticed; so does UNIMPLEMENTED, the peer's word that it did not
        // understand something of ours (RFC 4253 section 11.4): the connection goes on.
        peer.serializer.serialize(M::IgnoreMessage{ByteBuffer::fromString("x")}, peer.toMachine);
        peer.serializer.serialize(M::DebugMessage{false, "dbg", "en"}, peer.toMachine);
        peer.serializer.serialize(M::UnimplementedMessage{77}, peer.toMachine);
        machine.csm.bufferInboundData(peer.toMachine);
        peer.toMachine.clear();
        // One result for each of the three packets, and `NoMessage` for each: nothing to answer
        // and nothing to pass on.
        for (int i = 0; i < 3; ++i) {
            auto r = machine.csm.processInboundMessage(loop);
            ASSERT_TRUE(r);
            EXPECT_TRUE(std::holds_alternative<CSM::StateMachineInboundProcessResult::NoMessage>(r->value));
        }
        EXPECT_EQ(machine.csm.state(), s);
        // Nothing more is buffered, so the packets refused earlier were consumed and none is
        // waiting to turn up in a later state.
        EXPECT_FALSE(machine.csm.processInboundMessage(loop));
    }

    // Connection-layer traffic both ways under the keys now in force.
    void expectTalk(Machine& machine, ScriptedPeer& peer, std::uint32_t channel)
    {
        // Sends one message in each direction and checks that it arrives intact, which works only
        // if both ends hold matching keys. Callers use a different `channel` for each talk, so a
        // message left from an earlier one cannot pass for the new one.
        ASSERT_EQ(machine.csm.processOutboundMessage(M(M::ChannelEOFMessage{channel}), machine.toPeer, loop),
                  CSM::OutboundResult::written);
        peer.read(machine.toPeer);
        ASSERT_FALSE(peer.received.empty());
        EXPECT_EQ(peer.received.back(), M(M::ChannelEOFMessage{channel}));
        peer.send(M(M::ChannelCloseMessage{channel}));
        machine.csm.bufferInboundData(peer.toMachine);
        peer.toMachine.clear();
        auto r = machine.csm.processInboundMessage(loop);
        ASSERT_TRUE(r);
        // Connection-layer messages are not handled by the machine itself; it must hand them on
        // unchanged.
        auto* forwarded = std::get_if<CSM::StateMachineInboundProcessResult::ForwardToMultiplexer>(&r->value);
        ASSERT_TRUE(forwarded);
        EXPECT_EQ(forwarded->message, M(M::ChannelCloseMessage{channel}));
    }

    // Our server and the scripted client from the identification lines through the first key
    // exchange; what our server wrote behind its NEWKEYS has reached the client.
    void serverThroughFirstKeyExchange(Machine& m, ScriptedPeer& p)
    {
        // Only the first message of the opening batch is taken, the identification line, on which
        // the peer starts its key exchange.
        m.pending.push_back(*(*m.csm.start()).begin());
        m.writePending();
        p.read(m.toPeer);
        // The buffer holds the peer's line and its KEXINIT. Our server answers with its own
        // KEXINIT, which the client needs before it can send KEX_ECDH_INIT.
        m.pump(p.toMachine);
        p.read(m.toPeer); // KEXINIT, KEX_ECDH_INIT
        m.step(p.toMachine);
        m.writePending(); // KEX_ECDH_REPLY, NEWKEYS and what follows it
        p.read(m.toPeer);
        // The client lets its NEWKEYS go only after reading everything the server wrote, including
        // what stands behind the server's NEWKEYS.
        p.releaseNewKeys();
        m.step(p.toMachine);
    }

    // From the identification lines through authentication and a re-key started by the peer,
    // stopping in every state on the way; `peerNewKeysFirst` decides whose NEWKEYS comes first
    // in both key exchanges.
    void walk(bool weAreClient, bool peerNewKeysFirst)
    {
        SCOPED_TRACE(std::string(weAreClient ? "client" : "server") +
                     (peerNewKeysFirst ? ", peer's NEWKEYS first" : ", our NEWKEYS first"));
        // Set for the walks in the server role; the offer below is for those in the client role.
        // Both use the password that the error texts are searched for.
        serverAuth->password = password;
        clientAuth->offers = {RendoSSHUserAuthenticationOffer(
            "alice", "", RendoSSHUserAuthenticationOffer::Password{password})};
        Machine m{loop, weAreClient ? CSM(clientConfig) : CSM(serverConfig), {}, {}};
        // The peer takes the role opposite to ours, built from the fixture's other configuration.
        ScriptedPeer p(loop, weAreClient ? SSHConnectionRole(serverConfig) : SSHConnectionRole(clientConfig));

        m.pending.push_back(*(*m.csm.start()).begin());
        m.writePending();
        p.read(m.toPeer); // our line: the peer sends its KEXINIT
        // Our answers now lie in `m.toPeer` and are not passed on yet. The peer therefore stays
        // silent and the machine stays in `keyExchange` for the checks that follow.
        m.pump(p.toMachine);
        ASSERT_EQ(m.csm.state(), State::keyExchange);
        // Message numbers the engine does not know, in the middle of the key exchange: each is
        // answered with UNIMPLEMENTED naming its packet, and the exchange goes on.
        for (std::uint8_t number :
             {std::uint8_t(8), std::uint8_t(192), std::uint8_t(200), std::uint8_t(255)}) {
            // The packet is built in the clear, which is possible only here, before the first
            // NEWKEYS.
            const auto seq = p.sendUnknownInClear(number);
            m.step(p.toMachine);
            // Exactly one answer for one packet, since `step` processed only this one and the
            // previous answer has been written.
            ASSERT_EQ(m.pending.size(), 1u);
            EXPECT_EQ(m.pending.front(), M(M::UnimplementedMessage{seq}));
            m.writePending();
            ASSERT_EQ(m.csm.state(), State::keyExchange);
        }
        checkState(m, p);

        // Takes either exchange from the point where our KEXINIT is out to the end. The arguments
        // are the states expected halfway: `ourFirst` when only our NEWKEYS has been written,
        // `peerFirst` when only the peer's has been read.
        auto newKeys = [&](State ourFirst, State peerFirst) {
            p.read(m.toPeer); // KEXINIT (and, from a client, KEX_ECDH_INIT): the peer answers
            if (weAreClient) {
                m.step(p.toMachine); // KEX_ECDH_REPLY: our NEWKEYS waits in `pending`
            } else {
                m.step(p.toMachine); // KEX_ECDH_INIT: KEX_ECDH_REPLY and NEWKEYS wait
                // Only the reply goes out, and our NEWKEYS stays behind. The client needs the
                // reply to compute its keys; without it there would be no NEWKEYS to release
                // below.
                m.writePending(1);
                p.read(m.toPeer);
            }
            if (peerNewKeysFirst) {
                p.releaseNewKeys();
                m.step(p.toMachine);
                ASSERT_EQ(m.csm.state(), peerFirst);
                checkState(m, p);
                // Our NEWKEYS completes the exchange. It stays unread in `m.toPeer` until the next
                // `p.read`, which does no harm because the peer's sending side has already
                // switched.
                m.writePending();
            } else {
                m.writePending();
                ASSERT_EQ(m.csm.state(), ourFirst);
                checkState(m, p);
                // The peer reads our NEWKEYS, then sends its own, and reading that completes the
                // exchange.
                p.read(m.toPeer);
                p.releaseNewKeys();
                m.step(p.toMachine);
            }
        };
        // The two halfway states of the first key exchange; the re-key further down passes its own
        // pair.
        newKeys(State::sentNewKeys, State::receivedNewKeys);
        ASSERT_EQ(m.csm.state(), State::userAuthentication);
        const auto sessionIdentifier = m.csm.sessionIdentifier();
        ASSERT_TRUE(sessionIdentifier);
        // Both ends computed the identifier on their own, so equality shows that they agree on the
        // exchange hash.
        EXPECT_EQ(sessionIdentifier, p.sessionID);
        checkState(m, p);

        // The login is played by hand on the peer's side, since it has no authentication logic: it
        // acts as a server that accepts, or as a client that knows the password.
        if (weAreClient) {
            p.read(m.toPeer); // SERVICE_REQUEST
            ASSERT_EQ(p.received.back(), M(M::ServiceRequestMessage{"ssh-userauth"}));
            p.send(M(M::ServiceAcceptMessage{"ssh-userauth"}));
            m.pump(p.toMachine);
            p.read(m.toPeer); // USERAUTH_REQUEST
            ASSERT_TRUE(p.received.back().is<M::UserAuthRequestMessage>());
            p.send(M(M::UserAuthSuccessMessage{}));
            m.pump(p.toMachine);
        } else {
            p.send(M(M::ServiceRequestMessage{"ssh-userauth"}));
            m.pump(p.toMachine);
            p.send(M(M::UserAuthRequestMessage{"alice", "ssh-connection",
                                               M::UserAuthRequestMessage::Password{password}}));
            m.pump(p.toMachine);
            p.read(m.toPeer);
            // The last message has to be the success; earlier answers, such as the service accept,
            // may stand before it.
            ASSERT_EQ(p.received.back(), M(M::UserAuthSuccessMessage{}));
        }
        ASSERT_EQ(m.csm.state(), State::active);
        checkState(m, p);
        expectTalk(m, p, 1);

        // The peer starts a key exchange.
        p.startKeyExchange();
        // A single `step`, so that our answer stays in `pending`. Using `pump` would write it at
        // once and run past this state.
        m.step(p.toMachine);
        ASSERT_EQ(m.csm.state(), State::receivedKexInitWhenActive);
        // A client answers with KEXINIT and KEX_ECDH_INIT together, while a server has only its
        // KEXINIT to send until the client's KEX_ECDH_INIT arrives.
        ASSERT_EQ(m.pending.size(), weAreClient ? 2u : 1u);
        checkState(m, p);
        // Our KEXINIT alone moves the machine to `rekeying`. A client's KEX_ECDH_INIT keeps
        // waiting during the check and goes out afterwards; a server has nothing left to write.
        m.writePending(1);
        ASSERT_EQ(m.csm.state(), State::rekeying);
        checkState(m, p);
        m.writePending();
        newKeys(State::rekeyingSentNewKeysState, State::rekeyingReceivedNewKeysState);
        ASSERT_EQ(m.csm.state(), State::active);
        // Compared with the value saved after the first exchange: the re-key changes the keys but
        // not the identifier.
        EXPECT_EQ(m.csm.sessionIdentifier(), sessionIdentifier);
        expectTalk(m, p, 2);
    }
};

} // namespace

// Four walks cover both roles and both NEWKEYS orders. Each checks seven states: five that lie on
// every path, and two that depend on the order. The first five are therefore counted 4 times and
// the other four 2 times each, 5 * 4 + 4 * 2 = 28 = 4 * 7.
TEST_F(Walk, EveryStateRefusesWhatItsTableRefusesAndStaysWhereItWas)
{
    for (bool weAreClient : {true, false})
        for (bool peerNewKeysFirst : {false, true})
            walk(weAreClient, peerNewKeysFirst);
    // Every state with a table, in both roles (sentKexInitWhenActive has no way in).
    for (State s : {State::keyExchange, State::sentNewKeys, State::receivedNewKeys, State::userAuthentication,
                    State::active, State::receivedKexInitWhenActive, State::rekeying,
                    State::rekeyingSentNewKeysState, State::rekeyingReceivedNewKeysState})
        EXPECT_EQ(std::count(checked.begin(), checked.end(), s),
                  s == State::keyExchange || s == State::userAuthentication || s == State::active ||
                          s == State::receivedKexInitWhenActive || s == State::rekeying
                      ? 4
                      : 2)
            << static_cast<int>(s);
}

// Ends a connection in the middle of the first key exchange, once by the peer's DISCONNECT and
// once by ours. The end states differ, but afterwards both must behave the same towards reads and
// writes.
TEST_F(Walk, AfterADisconnectEveryWriteFailsAndReceivedBytesAreDropped)
{
    for (bool received : {true, false}) {
        SCOPED_TRACE(received ? "received" : "sent");
        Machine m{loop, CSM(clientConfig), {}, {}};
        ScriptedPeer p(loop, SSHConnectionRole(serverConfig));
        m.pending.push_back(*(*m.csm.start()).begin());
        m.writePending();
        p.read(m.toPeer);
        m.pump(p.toMachine);
        if (received) {
            p.send(M(M::DisconnectMessage{11, "bye", ""}));
            m.csm.bufferInboundData(p.toMachine);
            p.toMachine.clear();
            auto r = m.csm.processInboundMessage(loop);
            ASSERT_TRUE(r);
            EXPECT_TRUE(std::holds_alternative<CSM::StateMachineInboundProcessResult::Disconnect>(r->value));
            EXPECT_EQ(m.csm.state(), State::receivedDisconnect);
        } else {
            // Our own disconnect is an ordinary write that succeeds; only what comes after it
            // fails.
            ASSERT_EQ(m.csm.processOutboundMessage(M(M::DisconnectMessage{11, "bye", ""}), m.toPeer, loop),
                      CSM::OutboundResult::written);
            EXPECT_EQ(m.csm.state(), State::sentDisconnect);
        }
        p.send(M(M::IgnoreMessage{ByteBuffer::fromString("late")}));
        m.csm.bufferInboundData(p.toMachine);
        // No result at all, where a live connection would report `NoMessage` for an IGNORE, as
        // `checkState` shows. The bytes are not even treated as a packet.
        EXPECT_FALSE(m.csm.processInboundMessage(loop));
        // The refusal no longer depends on the kind of message: each gets the same text, without a
        // description of the message.
        for (const auto& [kind, message] : catalogue()) {
            ByteBuffer scratch;
            try {
                m.csm.processOutboundMessage(message, scratch, loop);
                ADD_FAILURE() << message.description();
            } catch (const RendoSSHError& e) {
                EXPECT_EQ(e.diagnostics(), "Protocol transport violated due to I/O after disconnect");
            }
            EXPECT_EQ(scratch.readableBytes(), 0u);
        }
    }
}

// A client may send its requests without waiting for the answers. Once one has let it in, the
// answers still due to the others are dropped, and requests that come later are ignored (RFC 4252
// section 5.1): the connection goes on.
TEST_F(Walk, AServerIgnoresRequestsThatComeAfterTheOneThatLetTheClientIn)
{
    serverAuth->password = password;
    Machine m{loop, CSM(serverConfig), {}, {}};
    ScriptedPeer p(loop, SSHConnectionRole(clientConfig));
    serverThroughFirstKeyExchange(m, p);
    ASSERT_EQ(m.csm.state(), State::userAuthentication);
    // The service has to be granted before any login request; its answer is filtered out further
    // down.
    p.send(M(M::ServiceRequestMessage{"ssh-userauth"}));
    m.pump(p.toMachine);

    const auto request = [](const std::string& secret) {
        return M(M::UserAuthRequestMessage{"alice", "ssh-connection",
                                           M::UserAuthRequestMessage::Password{secret}});
    };
    // Three back to back: the right one, then two more; each is read before any answer is written.
    p.send(request(password));
    // A wrong password between two right ones. If it were judged after the first had succeeded, a
    // failure would show up among the answers.
    p.send(request("wrong"));
    p.send(request(password));
    for (int i = 0; i < 3; ++i)
        m.step(p.toMachine);
    // A failure queued behind the success would come to light here as well, because a machine in
    // `active` refuses to write login messages.
    m.writePending();
    ASSERT_EQ(m.csm.state(), State::active);
    // And one after the success was written.
    p.send(request("later"));
    m.pump(p.toMachine);
    p.read(m.toPeer);
    // The service accept and the server's extensions are a normal part of the talk and are left
    // out, so that what remains are the answers to the login requests.
    std::vector<M> answers;
    for (const auto& received : p.received)
        if (!received.is<M::ServiceAcceptMessage>() && !received.is<M::ExtensionInfoMessage>())
            answers.push_back(received);
    // Four requests, one answer. Comparing the whole list also catches a second success for the
    // repeated right password.
    EXPECT_EQ(answers, std::vector<M>{M(M::UserAuthSuccessMessage{})});
    EXPECT_EQ(m.csm.attributes()->username, "alice");
    expectTalk(m, p, 1);
}

// A server sends its extensions right behind its first NEWKEYS to a client that asks for them
// (ext-info-c), naming in "server-sig-algs" what a login may be signed under: never SHA-1 "ssh-rsa",
// which OpenSSH refuses, and never after a later key exchange.
TEST_F(Walk, AServerTellsAClientThatAsksUnderWhichNamesItMaySignItsLogin)
{
    // The returned key is not kept. The call stands first because the list the server sends is
    // expected to contain `toyNew` further down.
    toyKey({std::string(toyNew), std::string(toyOld)});
    for (const bool asks : {true, false}) {
        SCOPED_TRACE(asks ? "asks" : "does not ask");
        // A copy, so that the flag changes only the scripted client of this round. The server
        // under test has the same configuration in both rounds and must go by what the client asks
        // for.
        auto client = clientConfig;
        client.requestsExtensionInfo = asks;
        Machine m{loop, CSM(serverConfig), {}, {}};
        ScriptedPeer p(loop, SSHConnectionRole(client));
        serverThroughFirstKeyExchange(m, p);
        ASSERT_EQ(m.csm.state(), State::userAuthentication);
        // Without the request nothing but transport messages may follow the server's NEWKEYS, so
        // the peer has kept nothing.
        if (!asks) {
            EXPECT_TRUE(p.received.empty());
            continue;
        }
        ASSERT_EQ(p.received.size(), 1u);
        // Points into `p.received`, so it must not be used after the list is cleared below.
        const auto* extensions = p.received[0].as<M::ExtensionInfoMessage>();
        ASSERT_TRUE(extensions);
        const auto names = extensions->serverSignatureAlgorithms();
        ASSERT_TRUE(names);
        // The first four names are compared in their order; the others are only looked for,
        // wherever they stand.
        EXPECT_EQ(std::vector<std::string>(names->begin(), names->begin() + 4),
                  (std::vector<std::string>{"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                            "ecdsa-sha2-nistp521"}));
        EXPECT_NE(std::find(names->begin(), names->end(), std::string(toyNew)), names->end());
        EXPECT_EQ(std::find(names->begin(), names->end(), "ssh-rsa"), names->end());

        // Signed in and re-keyed: nothing more.
        p.received.clear();
        // Both requests are sent at once. `pump` writes the service accept before it reads the
        // login request, so the server is ready for it.
        p.send(M(M::ServiceRequestMessage{"ssh-userauth"}));
        // This test does not set `serverAuth->password`, so the login relies on the value
        // `ScriptedServerDelegate` starts with.
        p.send(M(M::UserAuthRequestMessage{"alice", "ssh-connection",
                                           M::UserAuthRequestMessage::Password{"correct horse"}}));
        m.pump(p.toMachine);
        ASSERT_EQ(m.csm.state(), State::active);
        // A whole re-key, started by the client. The list of received messages was emptied before
        // the login, so extensions sent at any point since would be found at the end.
        p.startKeyExchange();
        m.step(p.toMachine);
        // Writes the server's KEXINIT; reading it makes the client send its KEX_ECDH_INIT.
        m.writePending();
        p.read(m.toPeer);
        m.step(p.toMachine); // KEX_ECDH_INIT
        m.writePending();
        p.read(m.toPeer);
        p.releaseNewKeys();
        m.step(p.toMachine);
        ASSERT_EQ(m.csm.state(), State::active);
        for (const auto& message : p.received)
            EXPECT_FALSE(message.is<M::ExtensionInfoMessage>()) << message.description();
    }
}

// The server's extensions (RFC 8308) after its first NEWKEYS decide the name a key with several
// names signs its request under (RFC 8332): the newest one the server lists, else the key's own.
TEST_F(Walk, ServerSignatureAlgorithmsChooseTheNameAKeySignsUnder)
{
    const std::string newer(toyNew), older(toyOld);
    // Builds one extension message from name and value pairs, keeping their order and allowing
    // names the client does not know.
    auto extensions = [](std::vector<std::pair<std::string, std::string>> list) {
        M::ExtensionInfoMessage m;
        for (auto& [name, value] : list)
            m.extensions.push_back({name, ByteBuffer::fromString(value)});
        return m;
    };
    // `sent` holds the extension messages that follow the server's NEWKEYS, in order, and `asks`
    // whether our client requested them. `recorded` is the list the client should then report, and
    // `signedUnder` the name its login request must use.
    struct Case {
        const char* name;
        std::vector<M::ExtensionInfoMessage> sent;
        bool asks;
        std::optional<std::vector<std::string>> recorded;
        std::string signedUnder;
    };
    // In "the later list counts", the first message names only the older algorithm and the second
    // both, so the record must be the second list as it stands, not a merger of the two. In "a
    // list without the key's names" the list is recorded but offers no match, so the key falls
    // back to its own name.
    const Case cases[] = {
        {"no extensions: the key's own name", {}, true, std::nullopt, older},
        {"server-sig-algs lists the newer name",
         {extensions({{"server-sig-algs", "ssh-ed25519," + newer + "," + older}})},
         true,
         std::vector<std::string>{"ssh-ed25519", newer, older},
         newer},
        {"unknown extensions around it are passed over",
         {extensions({{"no-flow-control", "p"}, {"server-sig-algs", newer}, {"delay-compression", "x"}})},
         true,
         std::vector<std::string>{newer},
         newer},
        {"a list without the key's names",
         {extensions({{"server-sig-algs", "ssh-ed25519"}})},
         true,
         std::vector<std::string>{"ssh-ed25519"},
         older},
        {"extensions without server-sig-algs",
         {extensions({{"ping@openssh.com", "0"}})},
         true,
         std::nullopt,
         older},
        {"the later list counts",
         {extensions({{"server-sig-algs", older}}), extensions({{"server-sig-algs", newer + "," + older}})},
         true,
         std::vector<std::string>{newer, older},
         newer},
        {"a client that did not ask uses none",
         {extensions({{"server-sig-algs", newer}})},
         false,
         std::nullopt,
         older},
    };
    for (const auto& c : cases)
        for (bool peerNewKeysFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (peerNewKeysFirst ? ", peer's NEWKEYS first" : ""));
            // The newer name is given first and the older second; the older is the one the key's
            // own prefix shows, as checked below.
            auto key = toyKey({newer, older});
            clientAuth->offers = {RendoSSHUserAuthenticationOffer(
                "alice", "", RendoSSHUserAuthenticationOffer::PrivateKey(key))};
            auto config = clientConfig;
            config.requestsExtensionInfo = c.asks;
            Machine m{loop, CSM(config), {}, {}};
            ScriptedPeer p(loop, SSHConnectionRole(serverConfig));
            m.pending.push_back(*(*m.csm.start()).begin());
            m.writePending();
            p.read(m.toPeer);
            m.pump(p.toMachine);
            p.read(m.toPeer);
            m.step(p.toMachine); // KEX_ECDH_REPLY: our NEWKEYS waits
            // With this write our NEWKEYS goes out before the peer's is read. Otherwise it waits,
            // and `pump` writes it right after reading the peer's.
            if (!peerNewKeysFirst)
                m.writePending();
            p.releaseNewKeys();
            // Sent after the release, so the extensions travel under the new keys directly behind
            // the server's first NEWKEYS.
            for (const auto& x : c.sent)
                p.send(M(x));
            m.pump(p.toMachine);
            m.writePending();
            ASSERT_EQ(m.csm.state(), State::userAuthentication);
            // Checked before the service is accepted, since the client must know the list by the
            // time it signs its request.
            EXPECT_EQ(m.csm.serverSignatureAlgorithms(), c.recorded);

            p.read(m.toPeer); // SERVICE_REQUEST
            p.send(M(M::ServiceAcceptMessage{"ssh-userauth"}));
            m.pump(p.toMachine);
            p.read(m.toPeer);
            ASSERT_FALSE(p.received.empty());
            // This and the pointers taken from it lead into `p.received`, so the peer must not
            // read anything more while they are in use.
            const auto* request = p.received.back().as<M::UserAuthRequestMessage>();
            ASSERT_TRUE(request);
            const auto* publicKey =
                std::get_if<M::UserAuthRequestMessage::PublicKeyAuthType>(&request->method);
            ASSERT_TRUE(publicKey);
            const auto* known =
                std::get_if<M::UserAuthRequestMessage::PublicKeyAuthType::Known>(&publicKey->value);
            // The request must carry a signature straight away, not merely ask whether the key
            // would be accepted.
            ASSERT_TRUE(known && known->signature);
            EXPECT_EQ(known->algorithmName(), c.signedUnder);
            // The key blob keeps its own type name even when the request and the signature use the
            // newer one (RFC 8332 section 3).
            EXPECT_EQ(known->key.keyPrefix(), older);
            EXPECT_EQ(known->signature->algorithmName(), c.signedUnder);
            // Signed over the name it was sent under.
            UserAuthSignablePayload payload(*p.sessionID, "alice", "ssh-connection", known->key,
                                            c.signedUnder);
            EXPECT_TRUE(known->key.isValidSignature(*known->signature, payload));
            // The counter-check: the same signature must fail for the other name. Without it, a
            // signature that did not cover the name at all would pass the check above.
            UserAuthSignablePayload otherName(*p.sessionID, "alice", "ssh-connection", known->key,
                                              c.signedUnder == newer ? older : newer);
            EXPECT_FALSE(known->key.isValidSignature(*known->signature, otherName));

            // Extensions sent again around the success are taken too.
            p.send(M(M::UserAuthSuccessMessage{}));
            // Sent behind the success, so the client reads it when already `active`.
            p.send(M(extensions({{"server-sig-algs", "ssh-ed25519"}})));
            m.pump(p.toMachine);
            ASSERT_EQ(m.csm.state(), State::active);
            // The new list replaces the one recorded before the login, including in the cases
            // where none was recorded. A client that did not ask still records nothing, though the
            // message is no error.
            if (c.asks) {
                EXPECT_EQ(m.csm.serverSignatureAlgorithms(), std::vector<std::string>{"ssh-ed25519"});
            } else {
                EXPECT_EQ(m.csm.serverSignatureAlgorithms(), std::nullopt);
            }
        }
}
