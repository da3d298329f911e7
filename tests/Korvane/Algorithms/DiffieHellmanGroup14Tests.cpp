// The group-14 exchanges in both roles, checked against an oracle built on OpenSSL one-shot
// big-number and digest calls: exchange hash, key derivation with its extension rule, re-keys,
// mpint forms and refused inputs.
#include "Korvane/Algorithms/DiffieHellmanGroup14.h"
#include "Korvane/Algorithms/WriteMPBignum.h"
#include "Korvane/KorvaneError.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/SSHConnectionRole.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace korvane {
// The one way in to an exchange's private value and to the types' fixed key pairs.
struct DiffieHellmanGroup14TestAccess {
    // The pointer is borrowed from the exchange's key and must not be freed or used after the
    // exchange is gone.
    static const BIGNUM* privateValue(const DiffieHellmanGroup14& exchange)
    {
        return exchange.ourKey().privateExponent();
    }
    // Sets a static slot of T that outlives the test, so whoever sets it must clear it again with
    // nullptr. Otherwise later exchanges of that type would use the same private value.
    template <class T> static void fixKeyPair(std::shared_ptr<const Insecure::RSA::PrivateKey> pair)
    {
        T::ourKey = std::move(pair);
    }
    template <class T> static bool hasFixedKeyPair() { return T::ourKey != nullptr; }
};
} // namespace korvane

using namespace korvane;
using Access = korvane::DiffieHellmanGroup14TestAccess;
using rendossh::ByteBuffer;
using rendossh::ExpectedKeySizes;

namespace {

using Bytes = std::vector<std::uint8_t>;

rendossh::SSHConnectionRole clientRole()
{
    return rendossh::SSHConnectionRole(rendossh::SSHClientConfiguration(nullptr, nullptr));
}
rendossh::SSHConnectionRole serverRole(const rendossh::RendoSSHPrivateKey& hostKey)
{
    return rendossh::SSHConnectionRole(rendossh::SSHServerConfiguration({hostKey}, nullptr));
}

// The output buffer is sized for the largest digest and then cut to what was written, 20 bytes for
// SHA-1 or 32 for SHA-256.
Bytes oracleDigest(DiffieHellmanGroup14::Hash hash, const Bytes& data)
{
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len,
               hash == DiffieHellmanGroup14::Hash::sha1 ? EVP_sha1() : EVP_sha256(), nullptr);
    out.resize(len);
    return out;
}

// Writes an SSH string: a four-byte big-endian length, then the body. A body of 256 bytes, for
// example, is preceded by 0, 0, 1, 0.
void appendString(Bytes& out, const Bytes& body)
{
    const auto n = static_cast<std::uint32_t>(body.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), body.begin(), body.end());
}

// Big-endian bytes without leading zeros, so the number zero gives an empty vector.
Bytes magnitude(const BIGNUM* n)
{
    Bytes b(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, b.data());
    return b;
}

// Encodes a non-negative number as an SSH mpint. Leading zeros are dropped, then one zero is put
// back if the top bit is set, since the number would otherwise read as negative. The bytes 0, 0,
// 0x80 become length 2 with body 0, 0x80, and zero becomes length 0 with no body.
Bytes mpint(const Bytes& mag)
{
    Bytes body;
    std::size_t i = 0;
    while (i < mag.size() && mag[i] == 0)
        ++i;
    if (i < mag.size() && (mag[i] & 0x80))
        body.push_back(0);
    body.insert(body.end(), mag.begin() + static_cast<long>(i), mag.end());
    Bytes out;
    appendString(out, body);
    return out;
}

// RFC 4253 section 7.2, written out once more for the oracle.
Bytes oracleKey(DiffieHellmanGroup14::Hash hash, const Bytes& k, const Bytes& h, char letter,
                const Bytes& sid, std::size_t length)
{
    // Every block starts with the secret as an mpint, length included, followed by the exchange
    // hash.
    Bytes prefix = mpint(k);
    prefix.insert(prefix.end(), h.begin(), h.end());
    Bytes first = prefix;
    first.push_back(static_cast<std::uint8_t>(letter));
    first.insert(first.end(), sid.begin(), sid.end());
    Bytes key = oracleDigest(hash, first);
    // Further blocks hash the prefix and all key bytes so far, without the letter or session
    // identifier. For 64 bytes SHA-1 goes 20, 40, 60, 80 and is cut back, while SHA-256 needs one
    // extra round. A 16-byte key never enters the loop.
    while (key.size() < length) {
        Bytes next = prefix;
        next.insert(next.end(), key.begin(), key.end());
        auto block = oracleDigest(hash, next);
        key.insert(key.end(), block.begin(), block.end());
    }
    key.resize(length);
    return key;
}

// Keeps both exchange objects alive beside their results, so that a test can still read the
// private value and shared secrets. prefix and e are the parts of the exchange hash input that the
// results do not carry.
struct Exchange {
    std::unique_ptr<DiffieHellmanGroup14> client;
    std::unique_ptr<DiffieHellmanGroup14> server;
    rendossh::KeyExchangeResult clientResult;
    rendossh::KeyExchangeResult serverResult;
    Bytes prefix;
    Bytes e;
    rendossh::RendoSSHKeyExchangeServerReply reply;
};

// Plays one complete exchange between two objects of type T, client first, then server, then
// client again with the server's reply. Passing a previous session identifier makes both sides
// treat it as a re-key.
template <class T>
Exchange run(const rendossh::RendoSSHPrivateKey& hostKey, const ExpectedKeySizes& sizes,
             const std::optional<ByteBuffer>& previous = std::nullopt)
{
    auto client = std::make_unique<T>(clientRole(), previous);
    auto server = std::make_unique<T>(serverRole(hostKey), previous);
    const Bytes prefix = {0, 0, 0, 3, 'V', '_', 'C', 0, 0, 0, 1, 'I'};
    auto e = client->initiateKeyExchangeClientSide();
    // Each side gets its own buffer with the same starting bytes, because the exchange appends its
    // part of the hash input to it. Different starting bytes would give the two sides different
    // exchange hashes, and the client would reject the signature.
    ByteBuffer serverBytes(prefix);
    auto [serverResult, reply] = server->completeKeyExchangeServerSide(e, hostKey, serverBytes, sizes);
    ByteBuffer clientBytes(prefix);
    auto clientResult = client->receiveServerKeyExchangePayload(reply, clientBytes, sizes);
    return Exchange{std::move(client),
                    std::move(server),
                    std::move(clientResult),
                    std::move(serverResult),
                    prefix,
                    e.readableBytesVector(),
                    reply};
}

// Generated on first use and then shared for the rest of the process, so the key that signs in an
// exchange is the one whose public half the tests verify against.
const rendossh::RendoSSHPrivateKey& hostKey()
{
    static const rendossh::RendoSSHPrivateKey key(rendossh::Ed25519PrivateKey::generate());
    return key;
}

// Expected values per exchange type, kept apart from the classes under test. A new type in the
// list below needs its own specialization or the typed tests will not compile.
template <class T> struct Traits;
template <> struct Traits<DiffieHellmanGroup14Sha1> {
    static constexpr auto hash = DiffieHellmanGroup14::Hash::sha1;
    static constexpr std::size_t digestSize = 20;
    static constexpr const char* name = "diffie-hellman-group14-sha1";
};
template <> struct Traits<DiffieHellmanGroup14Sha256> {
    static constexpr auto hash = DiffieHellmanGroup14::Hash::sha256;
    static constexpr std::size_t digestSize = 32;
    static constexpr const char* name = "diffie-hellman-group14-sha256";
};

template <class T> class DiffieHellmanGroup14Test : public ::testing::Test {};
using Types = ::testing::Types<DiffieHellmanGroup14Sha1, DiffieHellmanGroup14Sha256>;
TYPED_TEST_SUITE(DiffieHellmanGroup14Test, Types);

TYPED_TEST(DiffieHellmanGroup14Test, BothRolesAgreeWithTheOracle)
{
    using Tr = Traits<TypeParam>;
    EXPECT_EQ(TypeParam::keyExchangeAlgorithmNames(), std::vector<std::string>{Tr::name});
    EXPECT_EQ(TypeParam::keyExchangeInitMessageId, 30);
    EXPECT_EQ(TypeParam::keyExchangeReplyMessageId, 31);

    // The 64-byte MAC keys are longer than either digest, so both types have to go through the
    // extension rule, while the 16-byte IVs and encryption keys come from the first block alone.
    const ExpectedKeySizes sizes{16, 16, 64};
    auto x = run<TypeParam>(hostKey(), sizes);

    // The oracle recomputes K from the client's private value and the server's public value.
    const Bytes f = x.reply.publicKey.readableBytesVector();
    rendossh::openssl::BigNum fNumber(BN_bin2bn(f.data(), static_cast<int>(f.size()), nullptr));
    rendossh::openssl::BigNum p(BN_get_rfc3526_prime_2048(nullptr));
    rendossh::openssl::BigNum k(BN_new());
    rendossh::openssl::BnCtx ctx(BN_CTX_new());
    // K is f raised to the client's private value, modulo p. The server reaches the same number
    // from e and its own private value, which is why one oracle value can check both sides.
    ASSERT_EQ(BN_mod_exp(k.get(), fNumber.get(), Access::privateValue(*x.client), p.get(), ctx.get()), 1);
    const Bytes kBytes = magnitude(k.get());
    ASSERT_TRUE(x.client->sharedSecret());
    EXPECT_EQ(*x.client->sharedSecret(), kBytes);
    EXPECT_EQ(*x.server->sharedSecret(), kBytes);

    // Public values travel as mpint bodies (the engine's string makes them mpints).
    EXPECT_EQ(mpint(x.e), [&] {
        Bytes s;
        appendString(s, x.e);
        return s;
    }());
    // mpint strips and restores leading zeros, so it equals a plain string of the same bytes only
    // if the value is already in canonical form. A missing sign byte or a superfluous zero would
    // make the two differ.
    EXPECT_EQ(mpint(f), [&] {
        Bytes s;
        appendString(s, f);
        return s;
    }());
    // x has exactly 2047 bits.
    EXPECT_EQ(BN_num_bits(Access::privateValue(*x.client)), 2047);

    // The hash input has a fixed order: prefix, host key blob as a string, client value, server
    // value, shared secret. Any other order gives another hash.
    Bytes hashInput = x.prefix;
    ByteBuffer blob;
    rendossh::writeSSHHostKey(blob, hostKey().publicKey());
    appendString(hashInput, blob.readableBytesVector());
    auto eMp = mpint(x.e), fMp = mpint(f), kMp = mpint(kBytes);
    hashInput.insert(hashInput.end(), eMp.begin(), eMp.end());
    hashInput.insert(hashInput.end(), fMp.begin(), fMp.end());
    hashInput.insert(hashInput.end(), kMp.begin(), kMp.end());
    const Bytes h = oracleDigest(Tr::hash, hashInput);
    ASSERT_EQ(h.size(), Tr::digestSize);
    // With no earlier session identifier, the exchange hash itself becomes the identifier on both
    // sides.
    EXPECT_EQ(x.clientResult.sessionID.readableBytesVector(), h);
    EXPECT_EQ(x.serverResult.sessionID.readableBytesVector(), h);
    EXPECT_TRUE(hostKey().publicKey().isValidSignature(x.reply.signature, std::span<const std::uint8_t>(h)));

    const auto& c = x.clientResult.keys;
    const auto& s = x.serverResult.keys;
    // One side's outbound key is the other's inbound key, so a row pairs opposite members.
    // Comparing members of the same name would compare two different letters.
    struct Row {
        char letter;
        Bytes clientSide;
        Bytes serverSide;
        std::size_t length;
    };
    auto bytes = [](const rendossh::SymmetricKey& key) {
        return Bytes(key.bytes().begin(), key.bytes().end());
    };
    const std::vector<Row> rows{
        {'A', c.initialOutboundIV, s.initialInboundIV, 16},
        {'B', c.initialInboundIV, s.initialOutboundIV, 16},
        {'C', bytes(c.outboundEncryptionKey), bytes(s.inboundEncryptionKey), 16},
        {'D', bytes(c.inboundEncryptionKey), bytes(s.outboundEncryptionKey), 16},
        {'E', bytes(c.outboundMACKey), bytes(s.inboundMACKey), 64},
        {'F', bytes(c.inboundMACKey), bytes(s.outboundMACKey), 64},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.letter);
        const auto expected = oracleKey(Tr::hash, kBytes, h, row.letter, h, row.length);
        EXPECT_EQ(row.clientSide, expected);
        EXPECT_EQ(row.serverSide, expected);
    }
    // A 16-byte key is the head of K1.
    Bytes k1Input = mpint(kBytes);
    // This block is put together by hand rather than through oracleKey, so it also checks the
    // helper's layout: secret, exchange hash, letter, session identifier, which equals the
    // exchange hash in a first exchange.
    k1Input.insert(k1Input.end(), h.begin(), h.end());
    k1Input.push_back('C');
    k1Input.insert(k1Input.end(), h.begin(), h.end());
    const auto k1 = oracleDigest(Tr::hash, k1Input);
    EXPECT_EQ(bytes(c.outboundEncryptionKey), Bytes(k1.begin(), k1.begin() + 16));
}

TYPED_TEST(DiffieHellmanGroup14Test, ARekeyKeepsTheFirstSessionIdentifier)
{
    using Tr = Traits<TypeParam>;
    const ExpectedKeySizes sizes{16, 16, 20};
    // A made-up identifier of the right length, which cannot realistically coincide with the new
    // exchange hash.
    const ByteBuffer first(Bytes(Tr::digestSize, 0xAB));
    auto x = run<TypeParam>(hostKey(), sizes, first);
    EXPECT_EQ(x.clientResult.sessionID, first);
    EXPECT_EQ(x.serverResult.sessionID, first);
    EXPECT_EQ(x.clientResult.keys.initialOutboundIV, x.serverResult.keys.initialInboundIV);
    // K1 of every key mixes in the first identifier, not the new exchange hash.
    const auto& secret = *x.client->sharedSecret();
    Bytes hashInput = x.prefix;
    ByteBuffer blob;
    rendossh::writeSSHHostKey(blob, hostKey().publicKey());
    appendString(hashInput, blob.readableBytesVector());
    for (const auto& part : {mpint(x.e), mpint(x.reply.publicKey.readableBytesVector()), mpint(secret)})
        hashInput.insert(hashInput.end(), part.begin(), part.end());
    const Bytes h = oracleDigest(Tr::hash, hashInput);
    EXPECT_EQ(x.clientResult.keys.initialOutboundIV,
              oracleKey(Tr::hash, secret, h, 'A', first.readableBytesVector(), 16));
    // Confirms that the check above can tell the two apart: the same derivation with the new hash
    // as session identifier must give a different IV.
    EXPECT_NE(x.clientResult.keys.initialOutboundIV, oracleKey(Tr::hash, secret, h, 'A', h, 16));
}

TYPED_TEST(DiffieHellmanGroup14Test, ABadSignatureEndsTheClientSide)
{
    const ExpectedKeySizes sizes{16, 16, 32};
    TypeParam client(clientRole(), std::nullopt);
    TypeParam server(serverRole(hostKey()), std::nullopt);
    auto e = client.initiateKeyExchangeClientSide();
    ByteBuffer serverBytes;
    auto [result, reply] = server.completeKeyExchangeServerSide(e, hostKey(), serverBytes, sizes);
    const Bytes other(32, 1);
    // The signature is genuine and made by the right host key, but over other bytes, so what fails
    // is its link to the exchange hash and not the key or the format.
    reply.signature = hostKey().sign(other);
    ByteBuffer clientBytes;
    try {
        client.receiveServerKeyExchangePayload(reply, clientBytes, sizes);
        ADD_FAILURE() << "accepted";
    } catch (const KorvaneError& error) {
        EXPECT_EQ(error.kind(), KorvaneError::Kind::invalidSignature);
    }
}

TYPED_TEST(DiffieHellmanGroup14Test, ThePrivateValueIsOnlyExponentiatedInConstantTime)
{
    // OpenSSL takes its constant-time exponentiation only for an exponent flagged so; without the
    // flag the shared secret's timing follows the private value's bits.
    const ExpectedKeySizes sizes{16, 16, 32};
    auto x = run<TypeParam>(hostKey(), sizes);
    // Both roles are checked because each raises the peer's value to its own private value. The
    // factory's key pair is tested separately below, without an exchange around it.
    for (const auto* side : {x.client.get(), x.server.get()})
        EXPECT_NE(BN_get_flags(Access::privateValue(*side), BN_FLG_CONSTTIME), 0);
    EXPECT_NE(BN_get_flags(makeGroupFourteenKeyPair()->privateExponent(), BN_FLG_CONSTTIME), 0);
    EXPECT_EQ(*x.client->sharedSecret(), *x.server->sharedSecret());
}

TEST(DiffieHellmanGroup14, PeerValueWithASuperfluousZeroGivesTheSameSecret)
{
    const ExpectedKeySizes sizes{16, 16, 32};
    DiffieHellmanGroup14Sha256 client(clientRole(), std::nullopt);
    auto e = client.initiateKeyExchangeClientSide().readableBytesVector();
    // Two zero bytes in front leave the number unchanged, so a peer that sends them must end up
    // with the same secret and hash.
    Bytes padded{0, 0};
    padded.insert(padded.end(), e.begin(), e.end());

    // Both servers share one key pair, so the two secrets must match.
    const auto fixed = makeGroupFourteenKeyPair();
    // The server takes the fixed pair when it is constructed, so the slot can be cleared before
    // the exchange runs. The secret is returned as a copy because the server is destroyed at the
    // end of the call.
    auto secretFor = [&](const Bytes& value, Bytes& hashBytes) {
        Access::fixKeyPair<DiffieHellmanGroup14Sha256>(fixed);
        DiffieHellmanGroup14Sha256 server(serverRole(hostKey()), std::nullopt);
        Access::fixKeyPair<DiffieHellmanGroup14Sha256>(nullptr);
        ByteBuffer bytes;
        server.completeKeyExchangeServerSide(ByteBuffer(value), hostKey(), bytes, sizes);
        hashBytes = bytes.readableBytesVector();
        return *server.sharedSecret();
    };
    Bytes plainHash, paddedHash;
    EXPECT_EQ(secretFor(e, plainHash), secretFor(padded, paddedHash));
    // The exchange hash input carries the canonical mpint either way.
    EXPECT_EQ(plainHash, paddedHash);
}

TEST(DiffieHellmanGroup14, TypeLevelKeyIsUsedWhenSet)
{
    auto fixed = makeGroupFourteenKeyPair();
    Access::fixKeyPair<DiffieHellmanGroup14Sha1>(fixed);
    DiffieHellmanGroup14Sha1 a(clientRole(), std::nullopt);
    DiffieHellmanGroup14Sha1 b(clientRole(), std::nullopt);
    Access::fixKeyPair<DiffieHellmanGroup14Sha1>(nullptr);
    // Built after the slot was cleared, so it has a key pair of its own, whereas a and b still
    // hold the shared one.
    DiffieHellmanGroup14Sha1 c(clientRole(), std::nullopt);
    EXPECT_EQ(a.initiateKeyExchangeClientSide(), b.initiateKeyExchangeClientSide());
    EXPECT_NE(a.initiateKeyExchangeClientSide(), c.initiateKeyExchangeClientSide());
    // The other type's slot is separate.
    EXPECT_FALSE(Access::hasFixedKeyPair<DiffieHellmanGroup14Sha256>());
}

TEST(DiffieHellmanGroup14, PeerValuesThatForceAKnownSecretAreRefused)
{
    rendossh::openssl::BigNum p(BN_get_rfc3526_prime_2048(nullptr));
    rendossh::openssl::BigNum pMinusOne(BN_dup(p.get()));
    BN_sub_word(pMinusOne.get(), 1);
    // These values would fix the secret whatever the private value is: 0 and p give 0, 1 gives 1,
    // and p - 1 gives 1 or p - 1. The last entry is 257 bytes of 0xFF, which exceeds the 2048-bit
    // prime and covers the range check.
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"empty (zero)", {}},
        {"one", {1}},
        {"p - 1", magnitude(pMinusOne.get())},
        {"p", magnitude(p.get())},
        {"above p", Bytes(257, 0xFF)},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        DiffieHellmanGroup14Sha1 server(serverRole(hostKey()), std::nullopt);
        ByteBuffer bytes;
        try {
            server.completeKeyExchangeServerSide(ByteBuffer(value), hostKey(), bytes, {16, 16, 20});
            ADD_FAILURE() << "accepted";
        } catch (const KorvaneError& e) {
            EXPECT_EQ(e.kind(), KorvaneError::Kind::cryptographicError);
        }
        // A refused value must leave the hash input untouched, so the check has to come before
        // anything is appended.
        EXPECT_EQ(bytes.readableBytes(), 0u);
    }
}

TEST(DiffieHellmanGroup14, BignumWritersUseTheMpintForm)
{
    struct Case {
        Bytes magnitude;
        Bytes body;
    };
    // Zero has an empty body, 0x80 gains a zero byte because its top bit is set, and the trailing
    // zero of 0x0100 is kept because it is part of the number.
    const std::vector<Case> cases{
        {{}, {}},
        {{0x7F}, {0x7F}},
        {{0x80}, {0x00, 0x80}},
        {{0x01, 0x00}, {0x01, 0x00}},
        {{0xFF, 0x01}, {0x00, 0xFF, 0x01}},
    };
    for (const auto& c : cases) {
        rendossh::openssl::BigNum n(
            BN_bin2bn(c.magnitude.data(), static_cast<int>(c.magnitude.size()), nullptr));
        ByteBuffer body;
        // The returned count covers the body alone here, while writeMPBignum also counts the four
        // length bytes: 0x80 gives 2 and 6.
        EXPECT_EQ(writeBignum(body, n.get()), c.body.size());
        EXPECT_EQ(body.readableBytesVector(), c.body);
        ByteBuffer full;
        EXPECT_EQ(writeMPBignum(full, n.get()), c.body.size() + 4);
        Bytes expected;
        appendString(expected, c.body);
        EXPECT_EQ(full.readableBytesVector(), expected);
    }
}

} // namespace
