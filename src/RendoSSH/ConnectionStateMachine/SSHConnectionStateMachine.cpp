/*
 * Drives one SSH connection, as client or server, from the identification lines through key
 * exchange and user authentication to channel traffic and rekeying. Received bytes go into
 * parser_; processInboundMessage takes one message from it and handleInbound turns that into a
 * Result for the connection handler. Messages in a Result are not sent yet: each must pass through
 * processOutboundMessage, which checks it against the state, encodes it and makes the state
 * changes that belong to sending. Each side's NEWKEYS switches one direction only, so separate
 * states cover the time between the two. parser_, kex_ and auth_ exist only in the states that use
 * them.
 */
#include "RendoSSH/ConnectionStateMachine/SSHConnectionStateMachine.h"

#include "RendoSSH/RendoSSHError.h"

#include <algorithm>
#include <stdexcept>

namespace rendossh {

namespace {

using State = SSHConnectionStateMachine::State;

// A call the connection handler never makes. It ends the connection (the handler fails it on any
// error), not the process.
[[noreturn]] void usageError(const char* what)
{
    throw std::logic_error(std::string("SSH connection: ") + what);
}

// Returns the error instead of throwing it, so that the throw stands at the call and ends the
// switch case there.
RendoSSHError violation(std::string_view protocol, std::string_view text, const SSHMessage& m)
{
    return RendoSSHError::protocolViolation(protocol, std::string(text) + m.description());
}

// The messages that processOutboundMessage writes without consulting the state's own rules. RFC
// 4253 section 7.1 lets them pass during a key exchange too, so they must not be held back with
// the connection messages.
bool isTransport(const SSHMessage& m)
{
    return m.is<SSHMessage::DisconnectMessage>() || m.is<SSHMessage::IgnoreMessage>() ||
           m.is<SSHMessage::DebugMessage>() || m.is<SSHMessage::UnimplementedMessage>();
}

// The messages handed to the multiplexer. A channel message type left out of this list would be
// refused as a violation in both directions.
bool isChannelMessage(const SSHMessage& m)
{
    return m.is<SSHMessage::ChannelOpenMessage>() || m.is<SSHMessage::ChannelOpenConfirmationMessage>() ||
           m.is<SSHMessage::ChannelOpenFailureMessage>() || m.is<SSHMessage::ChannelWindowAdjustMessage>() ||
           m.is<SSHMessage::ChannelDataMessage>() || m.is<SSHMessage::ChannelExtendedDataMessage>() ||
           m.is<SSHMessage::ChannelEOFMessage>() || m.is<SSHMessage::ChannelCloseMessage>() ||
           m.is<SSHMessage::ChannelRequestMessage>() || m.is<SSHMessage::ChannelSuccessMessage>() ||
           m.is<SSHMessage::ChannelFailureMessage>();
}

// The channel messages and the global requests with their answers. While our side is in a key
// exchange, processOutboundMessage answers these with notNow instead of an error.
bool isConnectionLayer(const SSHMessage& m)
{
    return isChannelMessage(m) || m.is<SSHMessage::GlobalRequestMessage>() ||
           m.is<SSHMessage::RequestSuccessMessage>() || m.is<SSHMessage::RequestFailureMessage>();
}

// Used only to choose the error text; a message listed here is refused in those places just as one
// that is not.
bool isUserAuthCore(const SSHMessage& m)
{
    return m.is<SSHMessage::ServiceAcceptMessage>() || m.is<SSHMessage::UserAuthRequestMessage>() ||
           m.is<SSHMessage::UserAuthFailureMessage>() || m.is<SSHMessage::UserAuthSuccessMessage>();
}

// A line that begins an identification: "SSH-" and something after it, as OpenSSH reads it; any
// other line before it is text the server may send first (RFC 4253 section 4.2).
bool isIdentificationLine(std::string_view line)
{
    return line.size() > 4 && line.substr(0, 4) == "SSH-";
}

// The number of a protocol version part: its digits, at most nine of them.
std::optional<unsigned> versionNumber(std::string_view digits)
{
    // Nine digits give at most 999999999, which fits a 32-bit unsigned, so the loop below cannot
    // overflow. Leading zeros are accepted: "02" gives 2.
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    unsigned n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

// "SSH-" major "." minor "-" software version, the last not empty (RFC 4253 section 4.2). A 2.0
// client takes 1.99, a server's "either", as 2.0 (RFC 4253 section 5.1); like OpenSSH it takes any
// minor version of 2. Malformed: "version string not found"; another major version:
// unsupportedVersion.
void validateIdentification(std::string_view line)
{
    // Expects a line that passed isIdentificationLine, so the search starts behind "SSH-". In
    // "SSH-2.0-x" the dot is at 5 and the dash at 7, which makes major "2" and minor "0".
    const auto dot = line.find('.', 4);
    const auto dash = dot == std::string_view::npos ? dot : line.find('-', dot + 1);
    const auto major = dot == std::string_view::npos ? std::nullopt : versionNumber(line.substr(4, dot - 4));
    const auto minor =
        dash == std::string_view::npos ? std::nullopt : versionNumber(line.substr(dot + 1, dash - dot - 1));
    // A missing dot or dash leaves minor empty, so the test ends before dash + 1 is computed from
    // npos. The last part refuses an empty software version: "SSH-2.0-" has size 8 and dash + 1 is
    // 8.
    if (!major || !minor || dash + 1 >= line.size())
        throw RendoSSHError::protocolViolation("version exchange", "version string not found");
    if (*major == 2 || (*major == 1 && *minor == 99))
        return;
    throw RendoSSHError::unsupportedVersion(line); // already decoded, invalid sequences replaced
}

// Turns the client's next authentication request, once it is known, into the batch form that a
// PossibleFutureMessage carries. An empty optional stays empty: there is nothing to send.
runtime::Future<std::optional<SSHMultiMessage>>
asBatch(const runtime::Future<std::optional<SSHMessage::UserAuthRequestMessage>>& f)
{
    return f.map(
        [](const std::optional<SSHMessage::UserAuthRequestMessage>& r) -> std::optional<SSHMultiMessage> {
            if (!r)
                return std::nullopt;
            return SSHMultiMessage(SSHMessage(*r));
        });
}

} // namespace

// attributes_ is held by shared pointer because the callbacks on pending authentication answers
// keep a copy of it and may run after the call that made them has returned.
SSHConnectionStateMachine::SSHConnectionStateMachine(SSHConnectionRole role)
    : role_(std::move(role)), attributes_(std::make_shared<Attributes>())
{}

// Only builds the line and leaves the state at idle. The move to sentVersion happens when the
// message is written through processOutboundMessage; once that is done, a further call returns
// nothing.
std::optional<SSHMultiMessage> SSHConnectionStateMachine::start() const
{
    if (state_ != State::idle)
        return std::nullopt;
    return SSHMultiMessage(SSHMessage(SSHMessage::Version{identification}));
}

void SSHConnectionStateMachine::bufferInboundData(const ByteBuffer& data)
{
    bufferInboundData(data.readableBytesView());
}

void SSHConnectionStateMachine::bufferInboundData(std::span<const std::uint8_t> data)
{
    // parser_ is made when our identification line is written, so in idle there is nothing to
    // append to.
    if (state_ == State::idle)
        usageError("bytes buffered before the identification line was written");
    // becomeDisconnected has dropped parser_. Bytes that still arrive after a DISCONNECT in either
    // direction are discarded without an error.
    if (state_ == State::receivedDisconnect || state_ == State::sentDisconnect)
        return;
    parser_->append(data);
}

// Gives text only while the parser is still in its initialized state; without a parser or past
// that state the result is empty.
std::string SSHConnectionStateMachine::linesBeforeIdentification() const
{
    if (!parser_ || parser_->state() != SSHPacketParser::State::initialized)
        return {};
    return parser_->linesBeforeIdentification();
}

// Throws unless the text holds an acceptable identification line. It changes nothing itself;
// handleInbound picks out the line to remember afterwards.
void SSHConnectionStateMachine::validateBanner(const std::string& text, bool weAreClient)
{
    // A client sends nothing before its identification line (RFC 4253 section 4.2; sshd refuses it
    // too): the whole text is that line.
    if (!weAreClient) {
        if (!isIdentificationLine(text) || text.find('\n') != std::string::npos)
            throw RendoSSHError::protocolViolation("version exchange", "version string not found");
        validateIdentification(text);
        return;
    }
    // A server's text: lines before, then the first line that begins an identification decides.
    std::size_t start = 0;
    // The bound includes text.size(), so a last line without a line feed is examined too; start
    // then becomes size + 1 and the loop ends. For "hello\r\nSSH-2.0-x" the first pass sees
    // "hello" and goes on from 7, the second sees the identification.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        start = end + 1;
        // The first identification line decides: if its version is refused, the exception leaves
        // the loop and no later line is tried.
        if (isIdentificationLine(line)) {
            validateIdentification(line);
            return;
        }
    }
    throw RendoSSHError::protocolViolation("version exchange", "version string not found");
}

// The start of the exchange hash input. The client's line comes first in both roles, because both
// sides must hash the same bytes. remoteVersion_ must be set before the call; rekeying uses the
// same two lines again.
ByteBuffer SSHConnectionStateMachine::initialExchangeBytes() const
{
    auto b = ByteBuffer::withCapacity(1024);
    if (role_.isClient()) {
        b.writeSSHString(std::string_view(identification));
        b.writeSSHString(std::string_view(*remoteVersion_));
    } else {
        b.writeSSHString(std::string_view(*remoteVersion_));
        b.writeSSHString(std::string_view(identification));
    }
    return b;
}

// Ends the connection's work for good: with either disconnected state nothing more is read and
// processOutboundMessage throws. A caller must not touch parser_, kex_ or auth_ after this.
void SSHConnectionStateMachine::becomeDisconnected(State s)
{
    state_ = s;
    parser_.reset();
    kex_.reset();
    auth_.reset();
}

// Runs once, at whichever NEWKEYS comes first, ours or the peer's. It needs kex_ still in place
// and copies the session identifier out of it, because the identifier stays that of the first
// exchange through all rekeys, while kex_ is dropped.
void SSHConnectionStateMachine::startUserAuthentication(runtime::EventLoop& loop)
{
    sessionIdentifier_ = kex_->sessionID();
    auth_.emplace(role_, loop, *sessionIdentifier_);
}

// A server sends its extensions after its first NEWKEYS and may send them again around its
// USERAUTH_SUCCESS (RFC 8308 section 2.4); the latest list counts. Unknown extensions are passed
// over, and a client that did not ask for extensions does not use them.
SSHConnectionStateMachine::Result
SSHConnectionStateMachine::receiveExtensionInfo(const SSHMessage::ExtensionInfoMessage& m)
{
    if (!role_.client().requestsExtensionInfo)
        return Result{Result::NoMessage{}};
    if (auto algorithms = m.serverSignatureAlgorithms()) {
        serverSignatureAlgorithms_ = std::move(*algorithms);
        // Once authentication has succeeded auth_ is gone, and the list is only stored.
        if (auth_)
            auth_->setServerSignatureAlgorithms(serverSignatureAlgorithms_);
    }
    return Result{Result::NoMessage{}};
}

// Handles at most one message per call. An empty result means that there is no message to take or
// that the connection has been disconnected, whereas a message that needs no action gives
// NoMessage.
std::optional<SSHConnectionStateMachine::Result>
SSHConnectionStateMachine::processInboundMessage(runtime::EventLoop& loop)
{
    if (state_ == State::idle)
        usageError("inbound processing before the identification line was written");
    if (state_ == State::receivedDisconnect || state_ == State::sentDisconnect)
        return std::nullopt;
    // A packet that parsed but whose handling fails stays consumed, while the state is kept as it
    // was. Putting it back could not make it readable again: its protection scheme (shared with
    // the parser, and the same one the peer keeps using) has advanced its nonce or counter past it,
    // and it was decrypted in place. The handler sends DISCONNECT and closes the connection on any
    // inbound error anyway; until then the parser stays in step with the peer's packets.
    auto message = parser_->nextPacket();
    if (!message)
        return std::nullopt;
    return handleInbound(*message, loop);
}

// The order of the checks matters: DISCONNECT, UNIMPLEMENTED and unknown numbers are dealt with in
// whatever state, then the version exchange, then IGNORE and DEBUG, and only then the state's own
// rules. Anything a state does not list throws a protocol violation.
SSHConnectionStateMachine::Result SSHConnectionStateMachine::handleInbound(const SSHMessage& m,
                                                                           runtime::EventLoop& loop)
{
    using R = Result;
    if (auto* disconnect = m.as<SSHMessage::DisconnectMessage>()) {
        receivedDisconnect_ = *disconnect;
        becomeDisconnected(State::receivedDisconnect);
        return R{R::Disconnect{}};
    }
    // The peer did not understand one of our packets: it says so and goes on, and so do we (RFC
    // 4253 section 11.4; OpenSSH only logs it).
    if (m.is<SSHMessage::UnimplementedMessage>())
        return R{R::NoMessage{}};
    // A message number we do not know, in whatever state: answered, otherwise ignored.
    if (auto* unknown = m.as<SSHMessage::UnrecognizedMessage>())
        return R{R::EmitMessage{
            SSHMultiMessage(SSHMessage(SSHMessage::UnimplementedMessage{unknown->sequenceNumber}))}};
    if (state_ == State::sentVersion) {
        auto* v = m.as<SSHMessage::Version>();
        if (!v)
            throw RendoSSHError::protocolViolation("transport", "Did not receive version message");
        validateBanner(v->text, role_.isClient());
        // A server may send lines of text before its identification line (RFC 4253 section 4.2);
        // the parser hands them over with it. Only the identification line itself, the last line,
        // is the peer's version and goes into the exchange hash.
        const auto lastLineFeed = v->text.rfind('\n');
        // For "hello\nSSH-2.0-x" the line feed is at 5, so the version kept is the text from 6 on.
        // Keeping the earlier lines would give the two sides different exchange hashes.
        remoteVersion_ = lastLineFeed == std::string::npos ? v->text : v->text.substr(lastLineFeed + 1);
        // remoteVersion_ must already be set here, since initialExchangeBytes reads it. The empty
        // session identifier marks the first exchange of the connection; a rekey passes the stored
        // one.
        SSHKeyExchangeStateMachine kex(loop, role_, initialExchangeBytes(), std::nullopt);
        auto ours = kex.createKeyExchangeMessage();
        kex_.emplace(std::move(kex));
        state_ = State::keyExchange;
        return R{R::EmitMessage{SSHMultiMessage(SSHMessage(ours))}};
    }
    // Stands behind the version check on purpose: before the peer's identification line even these
    // two are refused.
    if (m.is<SSHMessage::IgnoreMessage>() || m.is<SSHMessage::DebugMessage>())
        return R{R::NoMessage{}};

    auto emitOrNothing = [](std::optional<SSHMultiMessage> out) {
        return out ? R{R::EmitMessage{std::move(*out)}} : R{R::NoMessage{}};
    };
    // KEXINIT, KEX_ECDH_INIT, KEX_ECDH_REPLY as in the key-exchange states.
    auto keyExchangeRow = [&]() -> std::optional<R> {
        // An empty result means that the message is none of the three, and leaves the choice of
        // error to the calling state. The reply's answer may come later, so it is passed on as a
        // future.
        if (auto* k = m.as<SSHMessage::KeyExchangeMessage>())
            return emitOrNothing(kex_->handle(*k));
        if (auto* i = m.as<SSHMessage::KeyExchangeECDHInitMessage>())
            return emitOrNothing(kex_->handle(*i));
        if (auto* r = m.as<SSHMessage::KeyExchangeECDHReplyMessage>())
            return R{R::PossibleFutureMessage{kex_->handle(*r)}};
        return std::nullopt;
    };
    // Shared by the states in which the peer may send connection messages. A failed global request
    // has no content, so it becomes a response without a message, which tells it from a success.
    auto connectionRow = [&]() -> std::optional<R> {
        if (auto* g = m.as<SSHMessage::GlobalRequestMessage>())
            return R{R::GlobalRequest{*g}};
        if (auto* s = m.as<SSHMessage::RequestSuccessMessage>())
            return R{R::GlobalRequestResponse{*s}};
        if (m.is<SSHMessage::RequestFailureMessage>())
            return R{R::GlobalRequestResponse{std::nullopt}};
        if (isChannelMessage(m))
            return R{R::ForwardToMultiplexer{m}};
        return std::nullopt;
    };
    // Changes the protection for inbound packets only; the outbound side changes in sendNewKeys.
    auto newKeys = [&] { parser_->switchProtection(kex_->handleNewKeys()); };

    switch (state_) {
    case State::keyExchange:
        // A client that asks for the server's extensions says so in its first KEXINIT.
        if (auto* k = m.as<SSHMessage::KeyExchangeMessage>(); k && role_.isServer()) {
            // The exchange handles the message first, so the flag is set only from a KEXINIT it
            // did not throw on. The flag is read later, when our first NEWKEYS is written.
            auto out = kex_->handle(*k);
            const auto& names = k->keyExchangeAlgorithms;
            clientAsksForExtensionInfo_ = std::find(names.begin(), names.end(), "ext-info-c") != names.end();
            return emitOrNothing(std::move(out));
        }
        if (auto r = keyExchangeRow())
            return *r;
        if (m.is<SSHMessage::NewKeysMessage>()) {
            // The peer's NEWKEYS came before ours was sent. kex_ stays, because sendNewKeys still
            // has to take the outbound protection from it.
            auto protection = kex_->handleNewKeys();
            parser_->switchProtection(protection);
            startUserAuthentication(loop);
            state_ = State::receivedNewKeys;
            return R{R::NoMessage{}};
        }
        throw violation("user auth", "Unexpected user auth message: ", m);
    // Our NEWKEYS is out and auth_ exists, but the peer still sends under the old keys. Its
    // NEWKEYS completes the exchange, and only then can kex_ go.
    case State::sentNewKeys:
        if (auto r = keyExchangeRow())
            return *r;
        if (m.is<SSHMessage::NewKeysMessage>()) {
            newKeys();
            kex_.reset();
            state_ = State::userAuthentication;
            return R{R::NoMessage{}};
        }
        throw violation("key exchange", "Unexpected message: ", m);
    case State::receivedNewKeys:
        if (auto* x = m.as<SSHMessage::ExtensionInfoMessage>(); x && role_.isClient())
            return receiveExtensionInfo(*x);
        if (auto* s = m.as<SSHMessage::ServiceRequestMessage>()) {
            auto accept = auth_->receiveServiceRequest(*s);
            return accept ? R{R::EmitMessage{SSHMultiMessage(SSHMessage(*accept))}} : R{R::NoMessage{}};
        }
        if (isUserAuthCore(m))
            throw violation("user auth", "Unexpected user auth message: ", m);
        throw violation("user auth", "Unexpected inbound message: ", m);
    case State::userAuthentication: {
        if (auto* x = m.as<SSHMessage::ExtensionInfoMessage>(); x && role_.isClient())
            return receiveExtensionInfo(*x);
        if (auto* s = m.as<SSHMessage::ServiceRequestMessage>()) {
            auto accept = auth_->receiveServiceRequest(*s);
            return accept ? R{R::EmitMessage{SSHMultiMessage(SSHMessage(*accept))}} : R{R::NoMessage{}};
        }
        if (auto* a = m.as<SSHMessage::ServiceAcceptMessage>()) {
            // An empty optional means that there is nothing to do; a future means that the next
            // request may still have to be worked out. The failure, PK_OK and info request
            // branches follow the same pattern.
            auto f = auth_->receiveServiceAccept(*a);
            return f ? R{R::PossibleFutureMessage{asBatch(*f)}} : R{R::NoMessage{}};
        }
        if (auto* fl = m.as<SSHMessage::UserAuthFailureMessage>()) {
            auto f = auth_->receiveUserAuthFailure(*fl);
            return f ? R{R::PossibleFutureMessage{asBatch(*f)}} : R{R::NoMessage{}};
        }
        if (auto* rq = m.as<SSHMessage::UserAuthRequestMessage>()) {
            // Once a request has let the client in, later ones are ignored (RFC 4252 5.1).
            if (role_.isServer() && attributes_->username)
                return R{R::NoMessage{}};
            auto f = auth_->receiveUserAuthRequest(*rq);
            if (!f)
                return R{R::NoMessage{}};
            // The callback below takes copies and not this, because it runs when the answer is
            // ready, possibly much later. The shared attributes let it see what other requests
            // have done by then: if two are pending and the first succeeds, the second finds
            // username set and sends nothing.
            auto attributes = attributes_;
            std::optional<SSHServerConfiguration::UserAuthBanner> banner;
            if (role_.isServer())
                banner = role_.server().banner;
            auto username = rq->username;
            return R{R::PossibleFutureMessage{f->map(
                [attributes, banner, username](const RendoSSHUserAuthenticationResponseMessage& response)
                    -> std::optional<SSHMultiMessage> {
                    // Another request let the client in meanwhile: nothing more is answered.
                    if (attributes->username)
                        return std::nullopt;
                    if (auto* failure = std::get_if<SSHMessage::UserAuthFailureMessage>(&response.value))
                        return SSHMultiMessage(SSHMessage(*failure));
                    if (auto* ok = std::get_if<SSHMessage::UserAuthPKOKMessage>(&response.value))
                        return SSHMultiMessage(SSHMessage(*ok));
                    // Set when the success answer is made, before it is written. From here on
                    // further requests are ignored, although the state stays userAuthentication
                    // until processOutboundMessage writes the success.
                    attributes->username = username;
                    // Banner and success travel in one batch with the banner first: writing the
                    // success drops auth_ and makes the state active, where a banner is refused.
                    if (banner)
                        return SSHMultiMessage(SSHMessage(SSHMessage::UserAuthBannerMessage{
                                                   banner->message, banner->languageTag}),
                                               SSHMessage(SSHMessage::UserAuthSuccessMessage{}));
                    return SSHMultiMessage(SSHMessage(SSHMessage::UserAuthSuccessMessage{}));
                })}};
        }
        if (m.is<SSHMessage::UserAuthSuccessMessage>()) {
            // auth_ checks the success before it is dropped; if it throws, the state stays
            // userAuthentication.
            auth_->receiveUserAuthSuccess();
            auth_.reset();
            state_ = State::active;
            return R{R::Event{UserAuthSuccessEvent{}}};
        }
        if (auto* b = m.as<SSHMessage::UserAuthBannerMessage>()) {
            auth_->receiveUserAuthBanner(*b);
            return R{R::Event{RendoUserAuthBannerEvent{b->message, b->languageTag}}};
        }
        if (auto* ok = m.as<SSHMessage::UserAuthPKOKMessage>()) {
            auto f = auth_->receiveUserAuthPKOK(*ok);
            return f ? R{R::PossibleFutureMessage{asBatch(*f)}} : R{R::NoMessage{}};
        }
        if (auto* ir = m.as<SSHMessage::UserAuthInfoRequestMessage>()) {
            auto f = auth_->receiveUserAuthInfoRequest(*ir);
            if (!f)
                return R{R::NoMessage{}};
            return R{R::PossibleFutureMessage{
                f->map([](const std::optional<SSHMessage::UserAuthInfoResponseMessage>& r) {
                    return r ? std::optional<SSHMultiMessage>(SSHMultiMessage(SSHMessage(*r))) : std::nullopt;
                })}};
        }
        if (m.is<SSHMessage::UserAuthInfoResponseMessage>())
            throw RendoSSHError::protocolViolation("userauth",
                                                   "keyboard-interactive info response is not supported");
        throw violation("user auth", "Unexpected inbound message: ", m);
    }
    case State::active: {
        if (auto* x = m.as<SSHMessage::ExtensionInfoMessage>(); x && role_.isClient())
            return receiveExtensionInfo(*x);
        // Requests that were still on their way when our success was written are passed over, not
        // treated as violations.
        if (m.is<SSHMessage::UserAuthRequestMessage>() && role_.isServer())
            return R{R::NoMessage{}};
        if (auto* k = m.as<SSHMessage::KeyExchangeMessage>()) {
            // The peer starts a rekey. The new exchange gets the first exchange's session
            // identifier and handles the KEXINIT as a local object, so an exception leaves kex_
            // and the state as they were.
            SSHKeyExchangeStateMachine kex(loop, role_, initialExchangeBytes(), sessionIdentifier_);
            auto out = kex.handle(*k);
            kex_.emplace(std::move(kex));
            state_ = State::receivedKexInitWhenActive;
            return emitOrNothing(std::move(out));
        }
        if (auto r = connectionRow())
            return *r;
        throw violation("connection", "Unexpected inbound message: ", m);
    }
    case State::receivedKexInitWhenActive:
        // The peer has sent its KEXINIT and ours is not yet written. Having announced an exchange,
        // the peer may not send connection messages until its NEWKEYS, so they are refused. Both
        // types tested here have a branch in keyExchangeRow, so the optional it returns is never
        // empty.
        if (m.is<SSHMessage::KeyExchangeMessage>() || m.is<SSHMessage::KeyExchangeECDHInitMessage>())
            return *keyExchangeRow();
        throw violation("key exchange", "Unexpected message: ", m);
    case State::sentKexInitWhenActive:
        if (auto* k = m.as<SSHMessage::KeyExchangeMessage>()) {
            auto out = kex_->handle(*k);
            state_ = State::rekeying;
            return emitOrNothing(std::move(out));
        }
        if (auto r = connectionRow())
            return *r;
        throw violation("connection", "Unexpected inbound message: ", m);
    // Both KEXINITs are out. kex_ outlives the peer's NEWKEYS here, since ours is still to be
    // sent.
    case State::rekeying:
        if (auto r = keyExchangeRow())
            return *r;
        if (m.is<SSHMessage::NewKeysMessage>()) {
            newKeys();
            state_ = State::rekeyingReceivedNewKeysState;
            return R{R::NoMessage{}};
        }
        throw violation("user auth", "Unexpected user auth message: ", m);
    // We already send under the new keys and wait for the peer's NEWKEYS, which ends the rekey.
    // auth_ is not started again: authentication holds for the whole connection.
    case State::rekeyingSentNewKeysState:
        if (auto r = keyExchangeRow())
            return *r;
        if (m.is<SSHMessage::NewKeysMessage>()) {
            newKeys();
            kex_.reset();
            state_ = State::active;
            return R{R::NoMessage{}};
        }
        throw violation("key exchange", "Unexpected message: ", m);
    // The peer has finished its side, so its connection messages are welcome again, although ours
    // are still held back.
    case State::rekeyingReceivedNewKeysState:
        if (auto r = connectionRow())
            return *r;
        throw violation("connection", "Unexpected inbound message: ", m);
    default:
        // processInboundMessage has turned away idle and the disconnected states, and sentVersion
        // returned above the switch.
        usageError("inbound message in a state that does not read");
    }
}

void SSHConnectionStateMachine::encode(const SSHMessage& message, ByteBuffer& buffer)
{
    serializer_.serialize(message, buffer);
}

// Encodes directly instead of going through processOutboundMessage, which has no rule for this
// message and would refuse it. Must run after sendNewKeys so that the message goes out under the
// new keys.
void SSHConnectionStateMachine::serverExtensionInfoAfterNewKeys(ByteBuffer& buffer)
{
    // Right behind the first NEWKEYS (RFC 8308 section 2.4): OpenSSH's ssh signs with an RSA key
    // only under the names listed here.
    if (!role_.isServer() || !clientAsksForExtensionInfo_)
        return;
    std::string names;
    // Joins the names with commas and without a trailing one: "a" and "b" give "a,b".
    for (const auto& name : role_.server().acceptedUserAuthPublicKeyAlgorithms())
        names += (names.empty() ? "" : ",") + name;
    encode(SSHMessage(SSHMessage::ExtensionInfoMessage{{{"server-sig-algs", ByteBuffer::fromString(names)}}}),
           buffer);
}

// Appends the service request to the same buffer as NEWKEYS, so both leave together. It calls
// processOutboundMessage again, so the caller must have set the new state first; under keyExchange
// or receivedNewKeys the request would be refused.
void SSHConnectionStateMachine::clientServiceRequestAfterNewKeys(ByteBuffer& buffer, runtime::EventLoop& loop)
{
    if (!role_.isClient())
        return;
    if (auth_->state() != UserAuthenticationStateMachine::StateKind::idle)
        usageError("client's user authentication already started at NEWKEYS");
    processOutboundMessage(SSHMessage(SSHMessage::ServiceRequestMessage{"ssh-userauth"}), buffer, loop);
}

// Appends the encoded message to buffer and returns written, or returns notNow, which leaves
// buffer and state untouched: the message is in order but has to be offered again after the key
// exchange. A message that does not fit the state throws.
SSHConnectionStateMachine::OutboundResult
SSHConnectionStateMachine::processOutboundMessage(const SSHMessage& m, ByteBuffer& buffer,
                                                  runtime::EventLoop& loop)
{
    using O = OutboundResult;
    if (state_ == State::receivedDisconnect || state_ == State::sentDisconnect)
        throw RendoSSHError::protocolViolation("transport", "I/O after disconnect");
    // Stands before the transport messages, so not even a DISCONNECT can be written while the
    // peer's identification line is awaited.
    if (state_ == State::sentVersion)
        usageError("write before the peer's identification line");
    if (isTransport(m)) {
        encode(m, buffer);
        // Encoded first and then disconnected, since any write after the state change throws.
        if (m.is<SSHMessage::DisconnectMessage>())
            becomeDisconnected(State::sentDisconnect);
        return O::written;
    }
    // Returns false for messages that are not part of the exchange. kex_ sees each message before
    // it is encoded, so when it throws, nothing has been added to the buffer.
    auto keyExchangeSend = [&]() -> bool {
        if (auto* k = m.as<SSHMessage::KeyExchangeMessage>()) {
            kex_->send(*k);
            encode(m, buffer);
            return true;
        }
        if (auto* i = m.as<SSHMessage::KeyExchangeECDHInitMessage>()) {
            kex_->send(*i);
            encode(m, buffer);
            return true;
        }
        if (auto* r = m.as<SSHMessage::KeyExchangeECDHReplyMessage>()) {
            kex_->send(*r);
            encode(m, buffer);
            return true;
        }
        return false;
    };
    auto sendNewKeys = [&] {
        // NEWKEYS itself must still go out under the old protection, and the first packet after it
        // under the new one; switching before the encoding would make it unreadable to the peer.
        auto protection = kex_->sendNewKeys();
        encode(m, buffer);
        serializer_.switchProtection(protection);
    };

    switch (state_) {
    case State::idle:
        if (m.is<SSHMessage::Version>()) {
            // Both ends are allowed: 32768 and 16777216 pass, 32767 does not. Checked before
            // anything is encoded, so a wrong setting leaves the machine in idle.
            if (role_.maximumPacketSize() < 32768 || role_.maximumPacketSize() > 16777216)
                usageError("maximum packet size out of range");
            encode(m, buffer);
            parser_.emplace(role_.maximumPacketSize());
            state_ = State::sentVersion;
            return O::written;
        }
        usageError("only the identification line may be written first");
    case State::keyExchange:
        if (keyExchangeSend())
            return O::written;
        if (m.is<SSHMessage::NewKeysMessage>()) {
            // The order matters: the session identifier is taken from kex_, then the state
            // changes, then the first messages under the new keys follow. A server's buffer may
            // hold NEWKEYS and its extensions, a client's NEWKEYS and its service request. kex_
            // stays for the peer's NEWKEYS.
            sendNewKeys();
            startUserAuthentication(loop);
            state_ = State::sentNewKeys;
            serverExtensionInfoAfterNewKeys(buffer);
            clientServiceRequestAfterNewKeys(buffer, loop);
            return O::written;
        }
        throw violation("key exchange", "Sent unexpected message type: ", m);
    case State::sentNewKeys:
        // The only authentication message allowed before the peer's NEWKEYS; the client's request
        // from clientServiceRequestAfterNewKeys passes here.
        if (auto* s = m.as<SSHMessage::ServiceRequestMessage>()) {
            auth_->sendServiceRequest(*s);
            encode(m, buffer);
            return O::written;
        }
        if (isUserAuthCore(m))
            throw RendoSSHError::protocolViolation("user auth", "Cannot send " + m.description() +
                                                                    " before receiving newKeys");
        throw violation("user auth", "Sent unexpected message type: ", m);
    case State::receivedNewKeys:
        if (keyExchangeSend())
            return O::written;
        if (m.is<SSHMessage::NewKeysMessage>()) {
            // The peer's NEWKEYS had already started auth_, so it is not started again here, which
            // would throw away its progress. Both directions are now switched and kex_ is done.
            sendNewKeys();
            kex_.reset();
            state_ = State::userAuthentication;
            serverExtensionInfoAfterNewKeys(buffer);
            clientServiceRequestAfterNewKeys(buffer, loop);
            return O::written;
        }
        throw violation("key exchange", "Sent unexpected message type: ", m);
    case State::userAuthentication:
        if (auto* s = m.as<SSHMessage::ServiceRequestMessage>()) {
            auth_->sendServiceRequest(*s);
            encode(m, buffer);
            return O::written;
        }
        if (auto* a = m.as<SSHMessage::ServiceAcceptMessage>()) {
            auth_->sendServiceAccept(*a);
            encode(m, buffer);
            return O::written;
        }
        if (auto* r = m.as<SSHMessage::UserAuthRequestMessage>()) {
            // Encode first: a failed encoding changes neither the flag nor the machine.
            encode(m, buffer);
            auth_->sendUserAuthRequest(*r);
            // Message number 60 is PK_OK after a public key request and INFO_REQUEST after a
            // keyboard-interactive one (RFC 4252, RFC 4256), so the parser has to know the last
            // method sent. Every request sets the flag anew, so a later one with another method
            // clears it.
            parser_->expectingKeyboardInteractive =
                std::holds_alternative<SSHMessage::UserAuthRequestMessage::KeyboardInteractive>(r->method);
            return O::written;
        }
        if (auto* f = m.as<SSHMessage::UserAuthFailureMessage>()) {
            encode(m, buffer);
            auth_->sendUserAuthFailure(*f);
            return O::written;
        }
        if (auto* p = m.as<SSHMessage::UserAuthPKOKMessage>()) {
            encode(m, buffer);
            auth_->sendUserAuthPKOK(*p);
            return O::written;
        }
        if (auto* b = m.as<SSHMessage::UserAuthBannerMessage>()) {
            auth_->sendUserAuthBanner(*b);
            encode(m, buffer);
            return O::written;
        }
        if (auto* i = m.as<SSHMessage::UserAuthInfoResponseMessage>()) {
            auth_->sendUserAuthInfoResponse(*i);
            encode(m, buffer);
            return O::written;
        }
        if (m.is<SSHMessage::UserAuthSuccessMessage>()) {
            // auth_ is told only after the encoding has worked, and then dropped. From here on the
            // server takes connection messages.
            encode(m, buffer);
            auth_->sendUserAuthSuccess();
            auth_.reset();
            state_ = State::active;
            return O::written;
        }
        throw violation("user auth", "Sent unexpected message type: ", m);
    case State::active:
    // Our direction already uses the new keys, so connection messages may go out although the
    // peer's NEWKEYS is still to come.
    case State::rekeyingSentNewKeysState:
        if (isConnectionLayer(m)) {
            encode(m, buffer);
            return O::written;
        }
        throw violation("connection", "Sent unexpected message type: ", m);
    case State::receivedKexInitWhenActive:
        // Writing our KEXINIT is what moves the rekey on; until then connection messages are
        // already held back, as they are until our NEWKEYS is out.
        if (auto* k = m.as<SSHMessage::KeyExchangeMessage>()) {
            kex_->send(*k);
            encode(m, buffer);
            state_ = State::rekeying;
            return O::written;
        }
        if (isConnectionLayer(m))
            return O::notNow;
        throw violation("key exchange", "Sent unexpected message type: ", m);
    case State::sentKexInitWhenActive:
        throw violation("key exchange", "Sent unexpected message type: ", m);
    case State::rekeying:
        if (keyExchangeSend())
            return O::written;
        if (m.is<SSHMessage::NewKeysMessage>()) {
            // Neither extensions nor a service request follow here, unlike after the first
            // NEWKEYS: the user is already authenticated.
            sendNewKeys();
            state_ = State::rekeyingSentNewKeysState;
            return O::written;
        }
        if (isConnectionLayer(m))
            return O::notNow;
        throw violation("key exchange", "Sent unexpected message type: ", m);
    case State::rekeyingReceivedNewKeysState:
        if (keyExchangeSend())
            return O::written;
        if (m.is<SSHMessage::NewKeysMessage>()) {
            // The peer's NEWKEYS was first, so ours ends the rekey, and messages answered with
            // notNow can be written again.
            sendNewKeys();
            kex_.reset();
            state_ = State::active;
            return O::written;
        }
        if (isConnectionLayer(m))
            return O::notNow;
        throw violation("key exchange", "Sent unexpected message type: ", m);
    default:
        // The disconnected states and sentVersion have already thrown at the top, and idle has its
        // own case.
        usageError("write in a state that does not write");
    }
}

} // namespace rendossh
