/*
 * Runs the elliptic-curve Diffie-Hellman exchange for either role with a key pair made at
 * construction. The client sends its public value, the server answers with its own value and a
 * signature, and the client checks that signature before it returns keys. Both roles meet in
 * finalize, which computes the shared secret, completes the caller's hash prefix, hashes it and
 * derives the session keys. The prefix is changed in place, so each exchange needs a fresh one
 * that already holds the earlier handshake fields.
 */
#include "RendoSSH/KeyExchange/EllipticCurveKeyExchange.h"

#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHConnectionRole.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cassert>

namespace rendossh {

namespace {
// Whatever is not p256 or p384 becomes p521, so curve25519 must not come here; the constructor
// handles it first.
NISTKeyAgreement::Curve nist(KeyExchangeCurve c)
{
    return c == KeyExchangeCurve::p256   ? NISTKeyAgreement::Curve::p256
           : c == KeyExchangeCurve::p384 ? NISTKeyAgreement::Curve::p384
                                         : NISTKeyAgreement::Curve::p521;
}

// Hashes an SSH string: a four-byte big-endian length, then the bytes. 300 bytes are preceded by
// 00 00 01 2C.
void updateString(SHA2Hasher& h, std::span<const std::uint8_t> bytes)
{
    const auto n = static_cast<std::uint32_t>(bytes.size());
    const std::uint8_t len[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    h.update(len);
    h.update(bytes);
}

// Overwrites secret bytes (the shared secret and what is derived from it) on every way out of a
// scope, exceptions included; OPENSSL_cleanse is not optimised away as a dead store can be.
struct WipeOnExit {
    // Being a reference, it wipes whatever the vector holds at scope exit, including a buffer
    // moved in later. Declare the guard after its vector so that it is destroyed first. A buffer
    // the vector gave up earlier by growing is not covered.
    std::vector<std::uint8_t>& bytes;
    ~WipeOnExit() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// The shared secret as an mpint, hashed without leaving a copy behind.
void updateSecret(SHA2Hasher& h, std::span<const std::uint8_t> secret)
{
    auto encoded = EllipticCurveKeyExchangeBase::mpint(secret);
    WipeOnExit wipe{encoded};
    updateString(h, encoded);
}
} // namespace

EllipticCurveKeyExchangeBase::EllipticCurveKeyExchangeBase(KeyExchangeCurve curve,
                                                           const SSHConnectionRole& role,
                                                           const std::optional<ByteBuffer>& previous)
    : curve_(curve), isClient_(role.isClient()), previousSessionIdentifier_(previous),
      ourKey_(
          curve == KeyExchangeCurve::curve25519
              ? std::variant<Curve25519KeyAgreement, NISTKeyAgreement>(std::in_place_index<0>)
              : std::variant<Curve25519KeyAgreement, NISTKeyAgreement>(std::in_place_index<1>, nist(curve)))
{}

SHA2Hasher::Algorithm EllipticCurveKeyExchangeBase::hash() const
{
    switch (curve_) {
    case KeyExchangeCurve::curve25519:
    case KeyExchangeCurve::p256:
        return SHA2Hasher::Algorithm::sha256;
    case KeyExchangeCurve::p384:
        return SHA2Hasher::Algorithm::sha384;
    case KeyExchangeCurve::p521:
        return SHA2Hasher::Algorithm::sha512;
    }
    // Reached only if curve_ holds a value outside the enumeration.
    return SHA2Hasher::Algorithm::sha256;
}

std::vector<std::uint8_t> EllipticCurveKeyExchangeBase::ourPublicKey() const
{
    if (auto* x = std::get_if<Curve25519KeyAgreement>(&ourKey_)) {
        auto k = x->publicKey();
        return {k.begin(), k.end()};
    }
    return std::get<NISTKeyAgreement>(ourKey_).publicKey();
}

// The key pair dates from construction, so a repeated call yields the same public value, the one
// finalize later hashes.
ByteBuffer EllipticCurveKeyExchangeBase::initiateKeyExchangeClientSide()
{
    assert(isClient_ && "the client's public value is made by the client only");
    auto buffer = ByteBuffer::withCapacity(256);
    buffer.writeBytes(ourPublicKey());
    return buffer;
}

// Gives the mpint body without its length, which updateString adds. Leading zeros are dropped, and
// one zero is put back when the top bit is set, since an mpint is signed: 00 00 80 01 becomes 00
// 80 01, 00 7F becomes 7F, and all zeros become empty. Both peers must encode alike or their
// hashes differ.
std::vector<std::uint8_t> EllipticCurveKeyExchangeBase::mpint(std::span<const std::uint8_t> magnitude)
{
    std::size_t i = 0;
    while (i < magnitude.size() && magnitude[i] == 0)
        ++i;
    const auto digits = magnitude.subspan(i);
    const bool signByte = !digits.empty() && (digits[0] & 0x80);
    std::vector<std::uint8_t> out(digits.size() + (signByte ? 1 : 0), 0);
    std::copy(digits.begin(), digits.end(), out.begin() + (signByte ? 1 : 0));
    return out;
}

RendoSSHSessionKeys EllipticCurveKeyExchangeBase::deriveKeys(SHA2Hasher::Algorithm algorithm,
                                                             std::span<const std::uint8_t> sharedSecret,
                                                             std::span<const std::uint8_t> exchangeHash,
                                                             std::span<const std::uint8_t> sessionID,
                                                             const ExpectedKeySizes& sizes, bool isClient)
{
    // Every derived value starts with the same secret and exchange hash, so that prefix is hashed
    // once and the hasher is copied for each block.
    SHA2Hasher base(algorithm);
    updateSecret(base, sharedSecret);
    base.update(exchangeHash);
    // Produces n bytes for one letter. With SHA-256, n = 12 keeps the first 12 of 32 bytes, while
    // n = 64 takes the first block and one more.
    auto value = [&](char letter, std::size_t n) {
        std::vector<std::uint8_t> out;
        if (n == 0)
            return out;
        SHA2Hasher first = base;
        const std::uint8_t x = static_cast<std::uint8_t>(letter);
        first.update(std::span(&x, 1));
        first.update(sessionID);
        auto head = first.finalize();
        WipeOnExit wipeHead{head};
        // Room for every block at once: growing would leave copies of key bytes behind.
        out.reserve(n + head.size());
        out.assign(head.begin(), head.end());
        while (out.size() < n) {
            // Each further block hashes the prefix and all output so far, without the letter or
            // the session identifier.
            SHA2Hasher next = base;
            next.update(out);
            auto block = next.finalize();
            WipeOnExit wipeBlock{block};
            out.insert(out.end(), block.begin(), block.end());
        }
        // resize only lowers the size and leaves the surplus bytes in memory, so they are cleared
        // first.
        OPENSSL_cleanse(out.data() + n, out.size() - n);
        out.resize(n);
        return out;
    };
    // A: IV client to server, B: IV server to client, C/D: keys, E/F: MAC keys.
    auto ivCS = value('A', sizes.ivSize), ivSC = value('B', sizes.ivSize);
    auto keyCS = value('C', sizes.encryptionKeySize), keySC = value('D', sizes.encryptionKeySize);
    auto macCS = value('E', sizes.macKeySize), macSC = value('F', sizes.macKeySize);
    WipeOnExit wipeKeys[] = {{keyCS}, {keySC}, {macCS}, {macSC}};
    RendoSSHSessionKeys keys;
    // In each pair the value for data coming from the peer stands first: B, D and F on the client,
    // A, C and E on the server. Swapping a pair would make the two ends use different keys for the
    // same direction.
    if (isClient) {
        keys = RendoSSHSessionKeys{
            ivSC, ivCS, SymmetricKey(keySC), SymmetricKey(keyCS), SymmetricKey(macSC), SymmetricKey(macCS)};
    } else {
        keys = RendoSSHSessionKeys{
            ivCS, ivSC, SymmetricKey(keyCS), SymmetricKey(keySC), SymmetricKey(macCS), SymmetricKey(macSC)};
    }
    return keys;
}

EllipticCurveKeyExchangeBase::Finalized
EllipticCurveKeyExchangeBase::finalize(const ByteBuffer& theirKeyBytes, ByteBuffer& initialExchangeBytes,
                                       const RendoSSHPublicKey& serverHostKey, const ExpectedKeySizes& sizes)
{
    // Nothing is appended to the hash prefix before the peer's value is known to be good.
    const auto theirs = theirKeyBytes.readableBytesVector();
    std::vector<std::uint8_t> secret;
    WipeOnExit wipeSecret{secret};
    if (auto* x = std::get_if<Curve25519KeyAgreement>(&ourKey_)) {
        auto s = x->sharedSecret(theirs);
        if (!s)
            throw RendoSSHError::weakSharedSecret("Curve25519");
        // Moving hands over the buffer itself, so no second copy of the secret remains outside the
        // guard.
        secret = std::move(*s);
    } else {
        secret = std::get<NISTKeyAgreement>(ourKey_).sharedSecret(theirs);
    }
    const auto ours = ourPublicKey();

    initialExchangeBytes.writeCompositeSSHString(
        [&](ByteBuffer& b) { return writeSSHHostKey(b, serverHostKey); });
    // The client's value comes first whatever our role is, because both ends must hash identical
    // bytes: host key, client value, server value, then the secret.
    if (isClient_) {
        initialExchangeBytes.writeSSHString(std::span<const std::uint8_t>(ours));
        initialExchangeBytes.writeSSHString(std::span<const std::uint8_t>(theirs));
    } else {
        initialExchangeBytes.writeSSHString(std::span<const std::uint8_t>(theirs));
        initialExchangeBytes.writeSSHString(std::span<const std::uint8_t>(ours));
    }
    SHA2Hasher h(hash());
    h.update(initialExchangeBytes.readableBytesView());
    updateSecret(h, secret);
    auto exchangeHash = h.finalize();

    // The first exchange hash becomes the session identifier and stays so for the whole
    // connection. A later exchange derives its keys from the new hash but the old identifier.
    ByteBuffer sessionID =
        previousSessionIdentifier_ ? *previousSessionIdentifier_ : ByteBuffer(exchangeHash);
    auto sid = sessionID.readableBytesVector();
    auto keys = deriveKeys(hash(), secret, exchangeHash, sid, sizes, isClient_);
    return {std::move(sessionID), std::move(exchangeHash), std::move(keys)};
}

std::pair<KeyExchangeResult, RendoSSHKeyExchangeServerReply>
EllipticCurveKeyExchangeBase::completeKeyExchangeServerSide(const ByteBuffer& clientKeyExchangeMessage,
                                                            const RendoSSHPrivateKey& serverHostKey,
                                                            ByteBuffer& initialExchangeBytes,
                                                            const ExpectedKeySizes& expectedKeySizes)
{
    assert(!isClient_ && "the server completes the exchange on the server side only");
    auto publicHostKey = serverHostKey.publicKey();
    auto f = finalize(clientKeyExchangeMessage, initialExchangeBytes, publicHostKey, expectedKeySizes);
    // The signed hash covers the host key, both public values and the secret, which ties the
    // signature to this one exchange.
    auto signature = serverHostKey.sign(f.exchangeHash);
    auto ours = ByteBuffer::withCapacity(256);
    ours.writeBytes(ourPublicKey());
    return {KeyExchangeResult{std::move(f.sessionID), std::move(f.keys)},
            RendoSSHKeyExchangeServerReply{publicHostKey, std::move(ours), std::move(signature)}};
}

KeyExchangeResult
EllipticCurveKeyExchangeBase::receiveServerKeyExchangePayload(const RendoSSHKeyExchangeServerReply& reply,
                                                              ByteBuffer& initialExchangeBytes,
                                                              const ExpectedKeySizes& sizes)
{
    assert(isClient_ && "the server's reply is received by the client only");
    auto f = finalize(reply.publicKey, initialExchangeBytes, reply.hostKey, sizes);
    // The hash must be rebuilt before the signature can be checked, so keys already exist here; on
    // a mismatch the throw discards them. The prefix has been extended by then and cannot serve
    // another attempt. A match proves that the server holds the host key, not that the key belongs
    // to the expected host.
    if (!reply.hostKey.isValidSignature(reply.signature, std::span<const std::uint8_t>(f.exchangeHash)))
        throw RendoSSHError(RendoSSHError::ErrorType::invalidExchangeHashSignature);
    return KeyExchangeResult{std::move(f.sessionID), std::move(f.keys)};
}

} // namespace rendossh
