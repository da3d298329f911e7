/*
 * Drives one SSH key exchange for either role, from KEXINIT through NEWKEYS. The handle functions
 * take the peer's messages and return what to write in answer, and the send functions must be
 * called as each message is written, because some state changes happen only there. Along the way
 * initialExchangeBytes_ gathers the input of the exchange hash, negotiated_ holds the agreed
 * algorithms, result_ the derived keys and protection_ the object that both NEWKEYS steps hand
 * out. Either side may send its KEXINIT or NEWKEYS first, so each of these has two paths through
 * the states.
 */
#include "RendoSSH/KeyExchange/SSHKeyExchangeStateMachine.h"

#include "RendoSSH/KeyExchange/RendoSSHKeyExchangeServerReply.h"
#include "RendoSSH/RendoSSHAlgorithms.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHMessageCodec.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

namespace rendossh {

namespace {

using SK = SSHKeyExchangeStateMachine::StateKind;

[[noreturn]] void callerError(const char* what)
{
    // The connection state machine never sends out of order; reaching this is a bug, which ends
    // the connection (never the process).
    throw std::logic_error(std::string("key exchange: ") + what);
}

bool contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The exchange hash covers the exact bytes that were sent. A received message is therefore hashed
// as it arrived and not re-encoded, as a second encoding could differ. A message without a stored
// payload, such as our own, is encoded here, and must come out the same as what is written to the
// peer.
ByteBuffer payloadBytes(const SSHMessage::KeyExchangeMessage& m)
{
    if (m.receivedPayload)
        return *m.receivedPayload;
    ByteBuffer b;
    writeSSHMessage(b, SSHMessage(m));
    return b;
}

// The first name of `client` that `server` also holds.
std::optional<std::string> firstCommon(const std::vector<std::string>& client,
                                       const std::vector<std::string>& server)
{
    for (const auto& n : client)
        if (contains(server, n))
            return n;
    return std::nullopt;
}

const std::string* firstOrNull(const std::vector<std::string>& v)
{
    return v.empty() ? nullptr : &v.front();
}

// Two empty lists count as equal, while one empty list against a filled one counts as different.
// Otherwise only the front entries matter: {a, b} and {a, c} do not differ, {a, b} and {b, a} do.
bool firstDiffers(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    auto* x = firstOrNull(a);
    auto* y = firstOrNull(b);
    if (!x || !y)
        return (x == nullptr) != (y == nullptr);
    return *x != *y;
}

// Names that signal a capability in the key-exchange list and are never an algorithm (RFC 8308's
// ext-info-c and ext-info-s, OpenSSH's strict key-exchange markers): never negotiated.
bool isSignal(const std::string& name)
{
    // rfind with position 0 can match only at the start, so this is a prefix test.
    return name == "ext-info-c" || name == "ext-info-s" || name.rfind("kex-strict-", 0) == 0;
}

RendoSSHError negotiationFailure()
{
    return RendoSSHError(RendoSSHError::ErrorType::keyExchangeNegotiationFailure);
}

// An added host key that signs every exchange hash under one chosen name of its own.
class SigningUnder final : public RendoSSHPrivateKeyProtocol {
public:
    // std::get throws if the key is not a Custom one, so wrap only keys of that kind.
    SigningUnder(const RendoSSHPrivateKey& key, std::string algorithm)
        : key_(std::get<RendoSSHPrivateKey::Custom>(key.backingKey()).value), algorithm_(std::move(algorithm))
    {}
    std::string keyPrefix() const override { return key_->keyPrefix(); }
    std::shared_ptr<const RendoSSHPublicKeyProtocol> publicKey() const override { return key_->publicKey(); }
    std::shared_ptr<const RendoSSHSignatureProtocol>
    signature(std::span<const std::uint8_t> data) const override
    {
        // The data is signed under the stored name, whereas a plain signature call carries no
        // algorithm to choose by.
        return key_->signature(data, algorithm_);
    }

private:
    std::shared_ptr<const RendoSSHPrivateKeyProtocol> key_;
    std::string algorithm_;
};

} // namespace

// The bytes passed in are the part of the hash input that precedes the KEXINIT payloads, which by
// RFC 4253 section 8 is the two version strings. A previous session identifier marks this as a
// rekey.
SSHKeyExchangeStateMachine::SSHKeyExchangeStateMachine(runtime::EventLoop& loop, SSHConnectionRole role,
                                                       ByteBuffer initialExchangeBytes,
                                                       std::optional<ByteBuffer> previousSessionIdentifier)
    : loop_(&loop), role_(std::move(role)), initialExchangeBytes_(std::move(initialExchangeBytes)),
      previousSessionIdentifier_(std::move(previousSessionIdentifier))
{}

std::vector<std::string> SSHKeyExchangeStateMachine::supportedServerHostKeyAlgorithms()
{
    // The order is a preference order: the client's list decides the negotiation, and registered
    // algorithms rank after the built-in ones.
    std::vector<std::string> out{"ssh-ed25519", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256",
                                 "ecdsa-sha2-nistp521"};
    for (const auto& name : RendoSSHAlgorithms::hostKeyAlgorithms())
        out.push_back(name);
    return out;
}

std::vector<std::string> SSHKeyExchangeStateMachine::supportedHostKeyAlgorithms() const
{
    if (role_.isClient()) {
        // Algorithms of the key types the client already trusts come first, each group in the
        // engine's order: the server picks the first it holds a key for.
        auto offered = supportedServerHostKeyAlgorithms();
        const auto& preferred = role_.client().preferredHostKeyTypes;
        // The partition must be stable to keep each group's order. If only ecdsa-sha2-nistp256
        // matches a preferred type, the built-in names become nistp256, ed25519, nistp384,
        // nistp521. Nothing is removed, so a server with another key type can still be reached.
        std::stable_partition(offered.begin(), offered.end(), [&preferred](const std::string& algorithm) {
            return contains(preferred, RendoSSHAlgorithms::publicKeyPrefixFor(algorithm));
        });
        return offered;
    }
    // A server offers just what its keys can sign, in the order of hostKeys. The ECDH init handler
    // searches the keys in that same order.
    std::vector<std::string> out;
    for (const auto& key : role_.server().hostKeys) {
        auto names = key.hostKeyAlgorithms();
        out.insert(out.end(), names.begin(), names.end());
    }
    return out;
}

// Each call draws a new random cookie, so two calls never stand for the same message. The object
// that is sent must also be the one that is hashed; a fresh one is good only for its algorithm
// lists.
SSHMessage::KeyExchangeMessage SSHKeyExchangeStateMachine::createKeyExchangeMessage() const
{
    SSHMessage::KeyExchangeMessage m;
    std::array<std::uint8_t, 16> cookie{};
    if (RAND_bytes(cookie.data(), cookie.size()) != 1)
        throw RendoSSHError(RendoSSHError::ErrorType::keyExchangeNegotiationFailure);
    m.cookie = ByteBuffer(cookie);
    m.keyExchangeAlgorithms = role_.keyExchangeAlgorithmNames();
    // Only the first exchange may ask for the server's extensions (RFC 8308 section 2.1); last, so
    // that peers which look for it at the end of the list find it.
    if (role_.isClient() && role_.client().requestsExtensionInfo && !previousSessionIdentifier_)
        m.keyExchangeAlgorithms.push_back("ext-info-c");
    m.serverHostKeyAlgorithms = supportedHostKeyAlgorithms();
    // Each name once (RFC 4253 section 7.1 lists algorithms, not schemes): two schemes may share
    // MAC names, and a configuration may list a scheme twice.
    std::vector<std::string> ciphers, macs;
    auto addOnce = [](std::vector<std::string>& list, const std::string& name) {
        if (!contains(list, name))
            list.push_back(name);
    };
    for (const auto& s : role_.transportProtectionSchemes()) {
        addOnce(ciphers, s.cipherName);
        for (const auto& mac : s.macNames)
            addOnce(macs, mac);
    }
    // An empty list is not every peer's idea of a valid one; AEAD ciphers never look at it.
    if (macs.empty())
        macs.push_back("hmac-sha2-256");
    m.encryptionAlgorithmsClientToServer = ciphers;
    m.encryptionAlgorithmsServerToClient = ciphers;
    m.macAlgorithmsClientToServer = macs;
    m.macAlgorithmsServerToClient = macs;
    m.compressionAlgorithmsClientToServer = {"none"};
    m.compressionAlgorithmsServerToClient = {"none"};
    // This side never sends a guessed packet, so the peer has nothing to discard.
    m.firstKexPacketFollows = false;
    return m;
}

// The client's payload comes first whichever side we are, because both ends must hash the same
// sequence. Call this once per exchange, since it appends.
void SSHKeyExchangeStateMachine::addKeyExchangeInitMessagesToExchangeBytes(
    const SSHMessage::KeyExchangeMessage& clients, const SSHMessage::KeyExchangeMessage& servers)
{
    initialExchangeBytes_.writeSSHString(payloadBytes(clients));
    initialExchangeBytes_.writeSSHString(payloadBytes(servers));
}

// Works out the agreed algorithms without changing any state, and throws when a category has no
// common name. The message built here supplies our lists only and is not sent. The lists are
// viewed as client and server, not as ours and theirs, because the client's order decides: if the
// client lists {A, B} and the server {B, A}, both ends arrive at A.
SSHKeyExchangeStateMachine::NegotiationResult
SSHKeyExchangeStateMachine::negotiatedAlgorithms(const SSHMessage::KeyExchangeMessage& peer) const
{
    using Algorithm = RendoSSHError::NegotiationFailure::Algorithm;
    const auto ours = createKeyExchangeMessage();
    const bool client = role_.isClient();
    const auto& c = client ? ours : peer;
    const auto& s = client ? peer : ours;
    // Signal names are left out of the error, so the lists it reports hold only names that could
    // have been agreed on.
    auto failure = [&](Algorithm algorithm, const std::vector<std::string>& peerList,
                       const std::vector<std::string>& ourList) {
        std::vector<std::string> ourNames;
        for (const auto& n : ourList)
            if (!isSignal(n))
                ourNames.push_back(n);
        std::vector<std::string> peerNames;
        for (const auto& n : peerList)
            if (!isSignal(n))
                peerNames.push_back(n);
        return RendoSSHError::keyExchangeNegotiationFailure({algorithm, peerNames, ourNames});
    };

    // Written out instead of using firstCommon because signal names must be skipped: if both lists
    // held one, it would otherwise be chosen as the algorithm.
    std::optional<std::string> kex;
    for (const auto& name : c.keyExchangeAlgorithms)
        if (!isSignal(name) && contains(s.keyExchangeAlgorithms, name)) {
            kex = name;
            break;
        }
    if (!kex)
        throw failure(Algorithm::keyExchange, peer.keyExchangeAlgorithms, ours.keyExchangeAlgorithms);
    auto hostKey = firstCommon(c.serverHostKeyAlgorithms, s.serverHostKeyAlgorithms);
    if (!hostKey)
        throw failure(Algorithm::hostKey, peer.serverHostKeyAlgorithms, ours.serverHostKeyAlgorithms);

    // RFC 4253 section 7.1, as OpenSSH does it: the cipher is the client's first that the server
    // also has; an authenticated cipher brings its own integrity and takes no MAC, whatever the
    // MAC lists hold; any other takes the client's first MAC that the server also has. The peer
    // works the same result out on its own, so nothing else may be chosen.
    const auto& schemes = role_.transportProtectionSchemes();
    // Our cipher list was built from these same schemes, so a cipher found in common has a scheme
    // here. Several schemes may share a cipher name, and the first is returned.
    auto schemeFor = [&](const std::string& cipher) -> const RendoSSHTransportProtection::Scheme* {
        for (const auto& scheme : schemes)
            if (scheme.cipherName == cipher)
                return &scheme;
        return nullptr;
    };
    // The client and server lists make the choice; the peer and our lists carry the same data
    // again, ordered for the error report.
    auto direction =
        [&](const std::vector<std::string>& clientCiphers, const std::vector<std::string>& serverCiphers,
            const std::vector<std::string>& clientMacs, const std::vector<std::string>& serverMacs,
            const std::vector<std::string>& peerCiphers, const std::vector<std::string>& ourCiphers,
            const std::vector<std::string>& peerMacs, const std::vector<std::string>& ourMacs) {
            auto cipher = firstCommon(clientCiphers, serverCiphers);
            const auto* scheme = cipher ? schemeFor(*cipher) : nullptr;
            if (!scheme)
                throw failure(Algorithm::cipher, peerCiphers, ourCiphers);
            std::optional<std::string> mac;
            // A scheme without MAC names leaves mac empty, so a missing common MAC is not an error
            // for it.
            if (!scheme->macNames.empty()) {
                mac = firstCommon(clientMacs, serverMacs);
                if (!mac)
                    throw failure(Algorithm::mac, peerMacs, ourMacs);
            }
            return std::make_pair(*cipher, mac);
        };
    auto cs = direction(c.encryptionAlgorithmsClientToServer, s.encryptionAlgorithmsClientToServer,
                        c.macAlgorithmsClientToServer, s.macAlgorithmsClientToServer,
                        peer.encryptionAlgorithmsClientToServer, ours.encryptionAlgorithmsClientToServer,
                        peer.macAlgorithmsClientToServer, ours.macAlgorithmsClientToServer);
    auto sc = direction(c.encryptionAlgorithmsServerToClient, s.encryptionAlgorithmsServerToClient,
                        c.macAlgorithmsServerToClient, s.macAlgorithmsServerToClient,
                        peer.encryptionAlgorithmsServerToClient, ours.encryptionAlgorithmsServerToClient,
                        peer.macAlgorithmsServerToClient, ours.macAlgorithmsServerToClient);
    // One scheme instance protects both directions.
    if (cs != sc)
        throw negotiationFailure();
    // A scheme that runs the chosen MAC: every MAC this side offers runs with every cipher it
    // offers, so the first scheme of the cipher serves unless a caller configured otherwise.
    auto runs = [](const RendoSSHTransportProtection::Scheme& scheme, const std::optional<std::string>& mac) {
        if (!mac)
            return true;
        try {
            (void)scheme.keySizes(mac);
            return true;
        } catch (...) {
            return false;
        }
    };
    // The search goes past the first scheme with the cipher, because a later one with the same
    // cipher name may be the one that runs the agreed MAC.
    for (const auto& scheme : schemes)
        if (scheme.cipherName == cs.first && runs(scheme, cs.second))
            return NegotiationResult{*kex, *hostKey, cs.second, scheme};
    throw failure(Algorithm::mac, peer.macAlgorithmsClientToServer, ours.macAlgorithmsClientToServer);
}

// A peer may send its first key-exchange packet before it has seen our lists. Under RFC 4253
// section 7 that guess is wrong when the first key-exchange names or the first host-key names
// differ, even if negotiation would still settle on the guessed algorithm.
bool SSHKeyExchangeStateMachine::expectingIncorrectGuess(const SSHMessage::KeyExchangeMessage& peer) const
{
    if (!peer.firstKexPacketFollows)
        return false;
    if (firstDiffers(peer.keyExchangeAlgorithms, role_.keyExchangeAlgorithmNames()))
        return true;
    return firstDiffers(peer.serverHostKeyAlgorithms, supportedHostKeyAlgorithms());
}

// One algorithm may answer to several names, so the whole name list is searched. Every call makes
// a new instance with its own ephemeral key, and the caller must keep that instance for the rest
// of the exchange.
std::unique_ptr<RendoSSHKeyExchangeAlgorithmProtocol>
SSHKeyExchangeStateMachine::exchangerForAlgorithm(const std::string& name) const
{
    for (const auto& a : role_.keyExchangeAlgorithms())
        if (contains(a.keyExchangeAlgorithmNames, name))
            return a.make(role_, previousSessionIdentifier_);
    throw negotiationFailure();
}

// Handles the peer's KEXINIT in two cases: idle means the peer opened the exchange and our KEXINIT
// is part of the answer; keyExchangeSent means ours has already gone out. In both, the steps that
// can refuse the peer's offer run before any member changes, so a failed negotiation leaves the
// state as it was.
std::optional<SSHMultiMessage> SSHKeyExchangeStateMachine::handle(const SSHMessage::KeyExchangeMessage& peer)
{
    const bool client = role_.isClient();
    if (kind_ == SK::idle) {
        // This one object is both returned for sending and added to the hash input. Building it
        // again for either use would change the cookie, and the two sides' hashes would not match.
        auto ours = createKeyExchangeMessage();
        auto negotiated = negotiatedAlgorithms(peer);
        auto exchange = exchangerForAlgorithm(negotiated.negotiatedKeyExchangeAlgorithm);
        std::optional<SSHMultiMessage> reply;
        // The client already knows the negotiated algorithm here, so its public value can follow
        // its KEXINIT directly.
        if (client) {
            auto init = exchange->initiateKeyExchangeClientSide();
            reply =
                SSHMultiMessage(SSHMessage(ours), SSHMessage(SSHMessage::KeyExchangeECDHInitMessage{init}));
        } else {
            reply = SSHMultiMessage(SSHMessage(ours));
        }
        // Everything that can fail is done; commit.
        if (client)
            addKeyExchangeInitMessagesToExchangeBytes(ours, peer);
        else
            addKeyExchangeInitMessagesToExchangeBytes(peer, ours);
        exchange_ = std::move(exchange);
        negotiated_ = std::move(negotiated);
        // Remembered for later, because our KEXINIT is still unwritten; send() reads it when it
        // picks the next state.
        expectingGuess_ = expectingIncorrectGuess(peer);
        kind_ = SK::keyExchangeReceived;
        return reply;
    }
    if (kind_ == SK::keyExchangeSent) {
        const auto& ours = *ourKeyExchange_;
        auto negotiated = negotiatedAlgorithms(peer);
        auto exchange = exchangerForAlgorithm(negotiated.negotiatedKeyExchangeAlgorithm);
        std::optional<SSHMultiMessage> reply;
        // The client answers with its public value. A server returns no message, having sent its
        // KEXINIT already, and waits for the client.
        if (client)
            reply = SSHMultiMessage(SSHMessage(
                SSHMessage::KeyExchangeECDHInitMessage{exchange->initiateKeyExchangeClientSide()}));
        if (client)
            addKeyExchangeInitMessagesToExchangeBytes(ours, peer);
        else
            addKeyExchangeInitMessagesToExchangeBytes(peer, ours);
        exchange_ = std::move(exchange);
        negotiated_ = std::move(negotiated);
        // Only a server has a guess to drop, as the first packet after the KEXINITs in this
        // exchange is the client's init. The state is entered directly here, since no send() of a
        // KEXINIT follows.
        kind_ = (!client && expectingIncorrectGuess(peer)) ? SK::awaitingKeyExchangeInitInvalidGuess
                                                           : SK::awaitingKeyExchangeInit;
        // Reset last, because ours is a reference into this optional.
        ourKeyExchange_.reset();
        return reply;
    }
    throw SSHKeyExchangeError(SSHKeyExchangeError::Kind::unexpectedMessage);
}

std::optional<SSHMultiMessage>
SSHKeyExchangeStateMachine::handle(const SSHMessage::KeyExchangeECDHInitMessage& m)
{
    if (kind_ == SK::awaitingKeyExchangeInitInvalidGuess) {
        kind_ = SK::awaitingKeyExchangeInit; // the peer's wrong guess, dropped unread
        return std::nullopt;
    }
    // Reached by a server that expects the real init. For a client the same state means that its
    // own init is waiting to be written, hence the role test.
    if (kind_ != SK::awaitingKeyExchangeInit || role_.isClient())
        throw SSHKeyExchangeError(SSHKeyExchangeError::Kind::unexpectedMessage);
    const auto& negotiated = *negotiated_;
    const RendoSSHPrivateKey* hostKey = nullptr;
    // Takes the first key that can sign under the negotiated name. When two keys share a name, the
    // one listed earlier is used.
    for (const auto& k : role_.server().hostKeys) {
        if (contains(k.hostKeyAlgorithms(), negotiated.negotiatedHostKeyAlgorithm)) {
            hostKey = &k;
            break;
        }
    }
    if (!hostKey)
        throw negotiationFailure();
    // A key that signs under several names signs the exchange hash under the negotiated one.
    std::optional<RendoSSHPrivateKey> signingKey;
    // A key with a single name needs no wrapper, since it has no other name to sign under.
    if (hostKey->hostKeyAlgorithms().size() > 1)
        signingKey = RendoSSHPrivateKey::custom(
            std::make_shared<SigningUnder>(*hostKey, negotiated.negotiatedHostKeyAlgorithm));
    auto sizes = negotiated.negotiatedProtection.keySizes(negotiated.negotiatedMacAlgorithm);
    // Completion appends to the prefix and may throw on a bad public value. It works on a copy,
    // which is stored back only on success, so a failure leaves the member unchanged.
    ByteBuffer prefix = initialExchangeBytes_;
    auto [result, reply] = exchange_->completeKeyExchangeServerSide(
        m.publicKey, signingKey ? *signingKey : *hostKey, prefix, sizes);
    initialExchangeBytes_ = std::move(prefix);
    result_ = std::move(result);
    kind_ = SK::keyExchangeInitReceived;
    // Both messages are returned together, but the state is still keyExchangeInitReceived: the
    // writer must report the reply through send() first, which builds the protection, and then
    // call sendNewKeys().
    return SSHMultiMessage(
        SSHMessage(SSHMessage::KeyExchangeECDHReplyMessage{reply.hostKey, reply.publicKey, reply.signature}),
        SSHMessage(SSHMessage::NewKeysMessage{}));
}

// The client's last step: check that the host key and signature fit the negotiated name, finish
// the exchange, then let the delegate decide on the key. The signature-name check passes over
// certified keys, because a certificate's algorithm name differs from that of the plain key that
// signs. Errors in the exchange itself are thrown, while a refused host key comes back as a failed
// future.
runtime::Future<std::optional<SSHMultiMessage>>
SSHKeyExchangeStateMachine::handle(const SSHMessage::KeyExchangeECDHReplyMessage& m)
{
    if (kind_ != SK::keyExchangeInitSent)
        throw SSHKeyExchangeError(SSHKeyExchangeError::Kind::unexpectedMessage);
    const auto& negotiated = *negotiated_;
    // Negotiation fixed which kind of key the server must present, so a key of another kind is
    // refused before the exchange does any work.
    if (!RendoSSHAlgorithms::keyServesAlgorithm(m.hostKey, negotiated.negotiatedHostKeyAlgorithm))
        throw RendoSSHError::invalidHostKeyForKeyExchange(negotiated.negotiatedHostKeyAlgorithm,
                                                          m.hostKey.keyPrefix());
    // The signature must be made under the negotiated name: an RSA key negotiated as
    // "rsa-sha2-512" may not answer with a SHA-1 "ssh-rsa" signature (RFC 8332 section 3).
    if (!m.hostKey.certifiedKey() && m.signature.algorithmName() != negotiated.negotiatedHostKeyAlgorithm)
        throw RendoSSHError::invalidHostKeyForKeyExchange(negotiated.negotiatedHostKeyAlgorithm,
                                                          m.signature.algorithmName());
    auto sizes = negotiated.negotiatedProtection.keySizes(negotiated.negotiatedMacAlgorithm);
    // As on the server side, a copy is extended so that a throw leaves the member alone. The
    // protection is also built before anything is stored, since make could fail too.
    ByteBuffer prefix = initialExchangeBytes_;
    auto result = exchange_->receiveServerKeyExchangePayload(
        RendoSSHKeyExchangeServerReply{m.hostKey, m.publicKey, m.signature}, prefix, sizes);
    auto protection = negotiated.negotiatedProtection.make(result.keys, negotiated.negotiatedMacAlgorithm);
    initialExchangeBytes_ = std::move(prefix);
    result_ = std::move(result);
    protection_ = std::move(protection);
    // The state moves on before the host key is accepted, because the decision may take time and
    // the server's NEWKEYS can arrive meanwhile. Our own NEWKEYS still waits for the future below.
    kind_ = SK::keysExchanged;

    const auto& config = role_.client();
    auto promise = loop_->makePromise<void>();
    auto certified = m.hostKey.certifiedKey();
    // A certificate is judged as one only when authorities are configured. Without them it goes to
    // validateHostKey like a plain key.
    if (certified && !config.trustedHostCAKeys.empty()) {
        try {
            certified->validate(config.hostname.value_or(""),
                                RendoSSHCertifiedPublicKey::CertificateType::host, config.trustedHostCAKeys,
                                {});
        } catch (...) {
            // Returned instead of thrown, so a rejected certificate reaches the caller the same
            // way as a refusal by the delegate. The delegate is not asked in this case.
            return loop_->makeFailedFuture<std::optional<SSHMultiMessage>>(std::current_exception());
        }
        config.serverAuthDelegate->validateHostCertificate(m.hostKey, *certified, promise);
    } else {
        config.serverAuthDelegate->validateHostKey(m.hostKey, promise);
    }
    // The mapping runs only if the promise succeeds; a failed promise passes its error on and
    // yields no NEWKEYS to send.
    return promise.future().map([]() -> std::optional<SSHMultiMessage> {
        return SSHMultiMessage(SSHMessage(SSHMessage::NewKeysMessage{}));
    });
}

// Accepts the peer's NEWKEYS before or after our own: keysExchanged goes to newKeysReceived, and
// newKeysSent goes to complete. A second NEWKEYS from the peer matches neither state and throws.
// The returned protection applies to what the peer sends next.
std::shared_ptr<RendoSSHTransportProtection> SSHKeyExchangeStateMachine::handleNewKeys()
{
    if (kind_ == SK::keysExchanged)
        kind_ = SK::newKeysReceived;
    else if (kind_ == SK::newKeysSent)
        kind_ = SK::complete;
    else
        throw SSHKeyExchangeError(SSHKeyExchangeError::Kind::unexpectedMessage);
    return protection_;
}

void SSHKeyExchangeStateMachine::send(const SSHMessage::KeyExchangeMessage& message)
{
    // We open the exchange, so the message is kept until the peer's KEXINIT arrives; the hash
    // input cannot be written before then because the client's payload has to come first.
    if (kind_ == SK::idle) {
        ourKeyExchange_ = message;
        kind_ = SK::keyExchangeSent;
    } else if (kind_ == SK::keyExchangeReceived) {
        // Our KEXINIT answers the peer's, and handle() has already added both to the hash input,
        // so the message is not stored. A server that noted a wrong guess must first drop one init
        // packet.
        kind_ = (role_.isServer() && expectingGuess_) ? SK::awaitingKeyExchangeInitInvalidGuess
                                                      : SK::awaitingKeyExchangeInit;
    } else {
        callerError("KEXINIT written out of order");
    }
}

void SSHKeyExchangeStateMachine::send(const SSHMessage::KeyExchangeECDHInitMessage&)
{
    // handle() leaves a client in awaitingKeyExchangeInit until its init is written. Only from the
    // next state on is the server's reply accepted.
    if (kind_ != SK::awaitingKeyExchangeInit || !role_.isClient())
        callerError("KEX_ECDH_INIT written out of order");
    kind_ = SK::keyExchangeInitSent;
}

void SSHKeyExchangeStateMachine::send(const SSHMessage::KeyExchangeECDHReplyMessage&)
{
    if (kind_ != SK::keyExchangeInitReceived || !role_.isServer())
        callerError("KEX_ECDH_REPLY written out of order");
    const auto& negotiated = *negotiated_;
    // The server builds its protection here, once its reply is written, while the client does so
    // on receiving that reply. In both roles protection_ is set before keysExchanged, which the
    // NEWKEYS functions rely on.
    protection_ = negotiated.negotiatedProtection.make(result_->keys, negotiated.negotiatedMacAlgorithm);
    kind_ = SK::keysExchanged;
}

// The mirror of handleNewKeys: whichever side's NEWKEYS comes second completes the exchange. If
// ours goes first, the path is keysExchanged, newKeysSent, complete. Both functions return the
// same protection object, here for what we send next.
std::shared_ptr<RendoSSHTransportProtection> SSHKeyExchangeStateMachine::sendNewKeys()
{
    if (kind_ == SK::keysExchanged)
        kind_ = SK::newKeysSent;
    else if (kind_ == SK::newKeysReceived)
        kind_ = SK::complete;
    else
        callerError("NEWKEYS written out of order");
    return protection_;
}

std::optional<ByteBuffer> SSHKeyExchangeStateMachine::sessionID() const
{
    // The listed states are those reached after result_ has been filled, so the dereference needs
    // no check. A new state that follows the key derivation must be added here, or the identifier
    // will seem to be missing.
    switch (kind_) {
    case SK::keyExchangeInitReceived:
    case SK::keysExchanged:
    case SK::newKeysReceived:
    case SK::newKeysSent:
    case SK::complete:
        return result_->sessionID;
    default:
        return std::nullopt;
    }
}

} // namespace rendossh
