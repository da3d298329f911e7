/*
 * Agrees on a secret K with the peer and derives the session keys from it. A client sends
 * initiateKeyExchangeClientSide's value and hands the answer to receiveServerKeyExchangePayload; a
 * server does its whole part in completeKeyExchangeServerSide. Both paths meet in
 * finalizeKeyExchange, which checks the peer's value, computes K, appends the host key and both
 * public values to the caller's initialExchangeBytes and hashes the result with K. What the caller
 * wrote there earlier is hashed first, so it must be in place before the call. generateKeys then
 * expands K and the hash into IVs and keys.
 */
#include "Korvane/Algorithms/DiffieHellmanGroup14.h"

#include "Korvane/Algorithms/WriteMPBignum.h"
#include "Korvane/KorvaneError.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/SSHConnectionRole.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cassert>
#include <new>

namespace korvane {

using rendossh::ByteBuffer;
using rendossh::openssl::BigNum;
using rendossh::openssl::BnCtx;

namespace {
const EVP_MD* digestType(DiffieHellmanGroup14::Hash hash)
{
    return hash == DiffieHellmanGroup14::Hash::sha1 ? EVP_sha1() : EVP_sha256();
}

// With a null argument OpenSSL allocates a new number, which the returned handle owns and frees.
BigNum groupPrime()
{
    BigNum p(BN_get_rfc3526_prime_2048(nullptr));
    if (!p)
        throw std::bad_alloc(); // no input leads here
    return p;
}

// A running digest that can be copied midway: generateKeys absorbs the common prefix once and
// continues from a copy for each output.
class Hasher {
public:
    explicit Hasher(DiffieHellmanGroup14::Hash hash) : ctx_(EVP_MD_CTX_new())
    {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), digestType(hash), nullptr) != 1)
            throw KorvaneError::cryptographicError();
    }
    // Duplicates the digest state into a context of its own, so that updating or finishing the
    // copy leaves the original usable.
    Hasher(const Hasher& other) : ctx_(EVP_MD_CTX_new())
    {
        if (!ctx_ || EVP_MD_CTX_copy_ex(ctx_.get(), other.ctx_.get()) != 1)
            throw KorvaneError::cryptographicError();
    }
    Hasher& operator=(const Hasher&) = delete;
    void update(std::span<const std::uint8_t> data)
    {
        if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1)
            throw KorvaneError::cryptographicError();
    }
    // Ends the digest: the context must not be updated or finished again afterwards. The result is
    // cut to the hash's real length, 20 bytes for SHA-1 and 32 for SHA-256.
    std::vector<std::uint8_t> finish()
    {
        std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
        unsigned length = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &length) != 1)
            throw KorvaneError::cryptographicError();
        out.resize(length);
        return out;
    }

private:
    rendossh::openssl::MdCtx ctx_;
};

// Overwrites secret bytes (K and what is derived from it) on every way out of a scope.
struct WipeBytesOnExit {
    // A reference, so the vector must be declared before its wiper and outlive it. Only the
    // elements present at scope exit are overwritten, not buffers given up by earlier growth.
    std::vector<std::uint8_t>& bytes;
    ~WipeBytesOnExit() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// K as an SSH mpint string (length, then the magnitude without leading zeros, a 0x00 in front of a
// high bit), built in one buffer so that no copy of K is left behind.
std::vector<std::uint8_t> mpintOf(std::span<const std::uint8_t> magnitude)
{
    // The magnitude 00 00 9A 01 loses its zeros, gains a sign byte because 9A has the high bit
    // set, and becomes 00 00 00 03 00 9A 01. A magnitude of zero or no bytes becomes four zero
    // bytes, the length alone.
    std::size_t first = 0;
    while (first < magnitude.size() && magnitude[first] == 0)
        ++first;
    const auto digits = magnitude.subspan(first);
    const bool signByte = !digits.empty() && (digits[0] & 0x80);
    const auto length = static_cast<std::uint32_t>(digits.size() + (signByte ? 1 : 0));
    std::vector<std::uint8_t> out;
    // The exact final size, so no push_back or insert reallocates and leaves part of K in freed
    // memory.
    out.reserve(4 + length);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    if (signByte)
        out.push_back(0);
    out.insert(out.end(), digits.begin(), digits.end());
    return out;
}
} // namespace

std::shared_ptr<const Insecure::RSA::PrivateKey> makeGroupFourteenKeyPair()
{
    static const std::uint8_t exponent[] = {0x01, 0x00, 0x01};
    return Insecure::RSA::PrivateKey::groupFourteenKeyPair(2047, exponent);
}

DiffieHellmanGroup14::DiffieHellmanGroup14(Hash hash, const rendossh::SSHConnectionRole& role,
                                           const std::optional<ByteBuffer>& previousSessionIdentifier,
                                           std::shared_ptr<const Insecure::RSA::PrivateKey> fixedKey)
    : hash_(hash), isClient_(role.isClient()), previousSessionIdentifier_(previousSessionIdentifier),
      ourKey_(fixedKey ? std::move(fixedKey) : makeGroupFourteenKeyPair())
{}

DiffieHellmanGroup14::~DiffieHellmanGroup14()
{
    if (sharedSecret_)
        OPENSSL_cleanse(sharedSecret_->data(), sharedSecret_->size());
}

std::vector<std::uint8_t> DiffieHellmanGroup14::digest(Hash hash, std::span<const std::uint8_t> data)
{
    Hasher h(hash);
    h.update(data);
    return h.finish();
}

ByteBuffer DiffieHellmanGroup14::initiateKeyExchangeClientSide()
{
    auto buffer = ByteBuffer::withCapacity(256);
    // The modulus slot of the RSA container holds our public Diffie-Hellman value, so this is what
    // the peer needs.
    writeBignum(buffer, ourKey_->rsaPublicKey()->modulus());
    return buffer;
}

rendossh::RendoSSHSessionKeys DiffieHellmanGroup14::generateKeys(
    Hash hash, std::span<const std::uint8_t> sharedSecret, std::span<const std::uint8_t> exchangeHash,
    std::span<const std::uint8_t> sessionID, const rendossh::ExpectedKeySizes& sizes, bool isClient)
{
    // K and the exchange hash begin every digest below, so they are absorbed once here and `base`
    // is only copied from then on.
    Hasher base(hash);
    {
        auto k = mpintOf(sharedSecret);
        WipeBytesOnExit wipe{k};
        base.update(k);
    }
    base.update(exchangeHash);
    // The first block hashes K, the exchange hash, the letter and the session ID; each further
    // block hashes K, the exchange hash and all output so far. With SHA-1 and a length of 32, two
    // blocks give 40 bytes and the last 8 are dropped. A length of zero gives an empty result
    // without hashing.
    auto derive = [&](char letter, std::size_t length) {
        std::vector<std::uint8_t> out;
        if (length < 1)
            return out;
        Hasher first(base);
        const auto x = static_cast<std::uint8_t>(letter);
        first.update(std::span(&x, 1));
        first.update(sessionID);
        auto head = first.finish();
        WipeBytesOnExit wipeHead{head};
        // Room for every block at once: growing would leave copies of key bytes behind.
        out.reserve(length + head.size());
        out.assign(head.begin(), head.end());
        while (out.size() < length) {
            Hasher next(base);
            next.update(out);
            auto block = next.finish();
            WipeBytesOnExit wipeBlock{block};
            out.insert(out.end(), block.begin(), block.end());
        }
        // resize only lowers the count and leaves the surplus key bytes in memory, so they are
        // overwritten while still in range.
        OPENSSL_cleanse(out.data() + length, out.size() - length);
        out.resize(length);
        return out;
    };
    // The letters are fixed by the protocol: A, C and E serve client to server, B, D and F server
    // to client. Both peers derive all six.
    auto ivCS = derive('A', sizes.ivSize), ivSC = derive('B', sizes.ivSize);
    auto keyCS = derive('C', sizes.encryptionKeySize), keySC = derive('D', sizes.encryptionKeySize);
    auto macCS = derive('E', sizes.macKeySize), macSC = derive('F', sizes.macKeySize);
    // These wipes run as the function returns, so the SymmetricKey objects built below must hold
    // bytes of their own.
    WipeBytesOnExit wipeKeys[] = {{keyCS}, {keySC}, {macCS}, {macSC}};
    rendossh::RendoSSHSessionKeys keys;
    // Each pair lists the receiving direction first: server to client for a client, the reverse
    // for a server. Swapped on one side, neither peer could read the other.
    if (isClient) {
        keys = {ivSC,
                ivCS,
                rendossh::SymmetricKey(keySC),
                rendossh::SymmetricKey(keyCS),
                rendossh::SymmetricKey(macSC),
                rendossh::SymmetricKey(macCS)};
    } else {
        keys = {ivCS,
                ivSC,
                rendossh::SymmetricKey(keyCS),
                rendossh::SymmetricKey(keySC),
                rendossh::SymmetricKey(macCS),
                rendossh::SymmetricKey(macSC)};
    }
    return keys;
}

DiffieHellmanGroup14::Finalized
DiffieHellmanGroup14::finalizeKeyExchange(const ByteBuffer& theirKeyBytes, ByteBuffer& initialExchangeBytes,
                                          const rendossh::RendoSSHPublicKey& serverHostKey,
                                          const rendossh::ExpectedKeySizes& sizes)
{
    const auto theirBytes = theirKeyBytes.readableBytesVector();
    // Read as an unsigned big-endian number: leading zero bytes change nothing, and an empty value
    // becomes 0, which the range check refuses.
    BigNum theirs(BN_bin2bn(theirBytes.data(), static_cast<int>(theirBytes.size()), nullptr));
    BigNum secret(BN_secure_new());
    BnCtx ctx(BN_CTX_secure_new());
    const BigNum p = groupPrime();
    if (!theirs || !secret || !ctx)
        throw std::bad_alloc(); // no input leads here

    // A peer value outside [2, p - 2] would force a known shared secret (RFC 4253 section 8, RFC
    // 8268 section 4): refused before anything is computed with it.
    BigNum upper(BN_dup(p.get()));
    if (!upper || !BN_sub_word(upper.get(), 2))
        throw std::bad_alloc();
    // The first test refuses 0 and 1, the second p - 1 and everything above. With p - 1, K could
    // only be 1 or p - 1, whatever our private value.
    if (BN_cmp(theirs.get(), BN_value_one()) <= 0 || BN_cmp(theirs.get(), upper.get()) > 0)
        throw KorvaneError::cryptographicError();

    // Constant time whatever the exponent's flags: a key pair handed in may not carry them.
    if (!BN_mod_exp_mont_consttime(secret.get(), theirs.get(), ourKey_->privateExponent(), p.get(), ctx.get(),
                                   nullptr))
        throw KorvaneError::cryptographicError();
    std::vector<std::uint8_t> k = bignumBytes(secret.get());
    WipeBytesOnExit wipeK{k};
    // A secret kept from an earlier call is overwritten before the assignment, which might
    // otherwise free its storage uncleared.
    if (sharedSecret_)
        OPENSSL_cleanse(sharedSecret_->data(), sharedSecret_->size());
    // A second copy for sharedSecret(): `k` is wiped when this function ends, this one in the
    // destructor or by a later call.
    sharedSecret_ = k;

    const BIGNUM* ours = ourKey_->rsaPublicKey()->modulus();
    initialExchangeBytes.writeCompositeSSHString(
        [&](ByteBuffer& b) { return rendossh::writeSSHHostKey(b, serverHostKey); });
    // The client's value goes first whichever side runs this. Both peers must hash identical
    // bytes, or the signature fails and the keys differ.
    if (isClient_) {
        writeMPBignum(initialExchangeBytes, ours);
        writeMPBignum(initialExchangeBytes, theirs.get());
    } else {
        writeMPBignum(initialExchangeBytes, theirs.get());
        writeMPBignum(initialExchangeBytes, ours);
    }
    // K goes into the hash, not into the buffer, which outlives this exchange.
    Hasher h(hash_);
    h.update(initialExchangeBytes.readableBytesView());
    {
        auto encoded = mpintOf(k);
        WipeBytesOnExit wipe{encoded};
        h.update(encoded);
    }
    auto exchangeHash = h.finish();

    // The first exchange's hash becomes the session ID and later exchanges pass it back in, so
    // rekeying changes the exchange hash but not the ID.
    ByteBuffer sessionID =
        previousSessionIdentifier_ ? *previousSessionIdentifier_ : ByteBuffer(exchangeHash);
    const auto sid = sessionID.readableBytesVector();
    auto keys = generateKeys(hash_, k, exchangeHash, sid, sizes, isClient_);
    return {std::move(sessionID), std::move(exchangeHash), std::move(keys)};
}

std::pair<rendossh::KeyExchangeResult, rendossh::RendoSSHKeyExchangeServerReply>
DiffieHellmanGroup14::completeKeyExchangeServerSide(const ByteBuffer& clientKeyExchangeMessage,
                                                    const rendossh::RendoSSHPrivateKey& serverHostKey,
                                                    ByteBuffer& initialExchangeBytes,
                                                    const rendossh::ExpectedKeySizes& expectedKeySizes)
{
    auto publicHostKey = serverHostKey.publicKey();
    auto f =
        finalizeKeyExchange(clientKeyExchangeMessage, initialExchangeBytes, publicHostKey, expectedKeySizes);
    // The signature covers the exchange hash, which binds the host key to both public values. The
    // reply must therefore carry the same public host key that was hashed.
    auto signature = serverHostKey.sign(f.exchangeHash);
    auto ours = ByteBuffer::withCapacity(256);
    writeBignum(ours, ourKey_->rsaPublicKey()->modulus());
    return {rendossh::KeyExchangeResult{std::move(f.sessionID), std::move(f.keys)},
            rendossh::RendoSSHKeyExchangeServerReply{publicHostKey, std::move(ours), std::move(signature)}};
}

rendossh::KeyExchangeResult
DiffieHellmanGroup14::receiveServerKeyExchangePayload(const rendossh::RendoSSHKeyExchangeServerReply& reply,
                                                      ByteBuffer& initialExchangeBytes,
                                                      const rendossh::ExpectedKeySizes& expectedKeySizes)
{
    // The signature is over a hash that exists only after this call, so the keys are derived
    // before the server is authenticated. They leave the function only if the signature holds.
    auto f = finalizeKeyExchange(reply.publicKey, initialExchangeBytes, reply.hostKey, expectedKeySizes);
    if (!reply.hostKey.isValidSignature(reply.signature, std::span<const std::uint8_t>(f.exchangeHash)))
        throw KorvaneError::invalidSignature();
    return rendossh::KeyExchangeResult{std::move(f.sessionID), std::move(f.keys)};
}

} // namespace korvane
