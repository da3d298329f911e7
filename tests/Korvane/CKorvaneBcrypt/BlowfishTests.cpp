/*
 * Checks the Blowfish primitives: the initial tables, the key schedule, ECB, CBC, the word-pair
 * calls and the byte reader that feeds key material. The encryption tests first build a context
 * from a key and then pass it as const to the calls, which change the data in place. Decryption
 * therefore runs on the ciphertext just produced and must bring back the plaintext. Fixed vectors
 * pin known values, and random keys are compared with Python's cryptography package.
 */
#include "Korvane/CKorvaneBcrypt/CKorvaneBcrypt.h"
#include "Support/Hex.h"
#include "Support/PythonOracle.h"

#include <gtest/gtest.h>

#include <random>

using korvane::test::fromHex;
using korvane::test::toHex;

namespace {

// The key length is in bytes and is narrowed to 16 bits for the C call; keys in these tests have
// at most 56 bytes, so nothing is cut off.
korvane_blf_ctx keyed(const std::vector<uint8_t>& key)
{
    korvane_blf_ctx ctx;
    korvane_blf_key(&ctx, key.data(), static_cast<uint16_t>(key.size()));
    return ctx;
}

// Schneier's published ECB vectors (key, plaintext, ciphertext).
struct EcbVector {
    const char* key;
    const char* plain;
    const char* cipher;
};
constexpr EcbVector ecbVectors[] = {
    {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
    {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
    {"1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7"},
    {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
};

TEST(Blowfish, InitialStateIsTheFractionOfPi)
{
    // The words checked are the first and last of P and of S, plus P[1]. A table that is shifted
    // or one entry short shows up at its ends.
    korvane_blf_ctx ctx;
    korvane_Blowfish_initstate(&ctx);
    EXPECT_EQ(ctx.P[0], 0x243f6a88u);
    EXPECT_EQ(ctx.P[1], 0x85a308d3u);
    EXPECT_EQ(ctx.P[17], 0x8979fb1bu);
    EXPECT_EQ(ctx.S[0][0], 0xd1310ba6u);
    EXPECT_EQ(ctx.S[3][255], 0x3ac372e6u);
}

TEST(Blowfish, EcbMatchesPublishedVectorsBothWays)
{
    for (const auto& v : ecbVectors) {
        SCOPED_TRACE(v.key);
        const auto ctx = keyed(fromHex(v.key));
        // Not const, because both calls below work in place on this one 8-byte block.
        auto block = fromHex(v.plain);
        korvane_blf_ecb_encrypt(&ctx, block.data(), 8);
        EXPECT_EQ(toHex(block), v.cipher);
        korvane_blf_ecb_decrypt(&ctx, block.data(), 8);
        EXPECT_EQ(toHex(block), v.plain);
    }
}

TEST(Blowfish, WordPairsAreHostOrderBlocks)
{
    const auto ctx = keyed(fromHex("fedcba9876543210"));
    // The same key, plaintext and ciphertext as the seventh ECB vector, given as numbers instead
    // of bytes: bytes 01 23 45 67 become 0x01234567 whatever the host's byte order. The count
    // passed below is in pairs of words, so 2 covers all four.
    uint32_t words[4] = {0x01234567, 0x89abcdef, 0x01234567, 0x89abcdef};
    korvane_blf_enc(&ctx, words, 2);
    EXPECT_EQ(words[0], 0x0aceab0fu);
    EXPECT_EQ(words[1], 0xc6a0a28du);
    // Equal plaintext pairs give equal ciphertext pairs, which shows that no chaining takes place
    // between blocks.
    EXPECT_EQ(words[2], words[0]);
    EXPECT_EQ(words[3], words[1]);
    korvane_blf_dec(&ctx, words, 2);
    EXPECT_EQ(words[0], 0x01234567u);
    EXPECT_EQ(words[3], 0x89abcdefu);
}

TEST(Blowfish, CbcMatchesPublishedVectorAndDecryptsBack)
{
    const auto ctx = keyed(fromHex("0123456789abcdeff0e1d2c3b4a59687"));
    const auto iv = fromHex("fedcba9876543210");
    // The text has 28 characters, so the last four bytes stay zero and fill up the fourth 8-byte
    // block.
    std::vector<uint8_t> data(32, 0);
    const std::string text = "7654321 Now is the time for ";
    std::copy(text.begin(), text.end(), data.begin());
    const auto plain = data;

    korvane_blf_cbc_encrypt(&ctx, iv.data(), data.data(), 32);
    EXPECT_EQ(toHex(data), "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc");
    EXPECT_EQ(toHex(iv), "fedcba9876543210"); // the caller's IV is not consumed
    korvane_blf_cbc_decrypt(&ctx, iv.data(), data.data(), 32);
    EXPECT_EQ(data, plain);
}

TEST(Blowfish, StreamToWordCyclesThroughShortData)
{
    // Six bytes do not divide into 4-byte words, so the second call has to wrap: it takes 5 and 6,
    // starts again with 1 and 2, and leaves the position at 2. The position is kept by the caller,
    // which is how successive calls continue through the data.
    const uint8_t data[] = {1, 2, 3, 4, 5, 6};
    uint16_t pos = 0;
    EXPECT_EQ(korvane_Blowfish_stream2word(data, 6, &pos), 0x01020304u);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(korvane_Blowfish_stream2word(data, 6, &pos), 0x05060102u);
    EXPECT_EQ(pos, 2);
}

// The key schedule reads the whole initial state, so random keys compared with an independent
// Blowfish check every pi-derived word, not just the few the vectors touch.
TEST(Blowfish, RandomKeysAgreeWithPythonCryptography)
{
    std::mt19937 rng(20261213);
    std::vector<std::string> args;
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> cases;
    for (int i = 0; i < 40; ++i) {
        // Keys run from 4 to 56 bytes, 56 being Blowfish's maximum of 448 bits. Data is 1 to 4
        // whole blocks, as ECB without padding needs a multiple of 8 bytes.
        std::vector<uint8_t> key(4 + rng() % 53), data(8 * (1 + rng() % 4));
        for (auto& b : key) {
            b = static_cast<uint8_t>(rng());
        }
        for (auto& b : data) {
            b = static_cast<uint8_t>(rng());
        }
        args.push_back(toHex(key));
        args.push_back(toHex(data));
        cases.emplace_back(key, data);
    }
    const auto expected = korvane::test::pythonLines(
        "import sys\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "a = sys.argv[1:]\n"
        "for k, d in zip(a[::2], a[1::2]):\n"
        "    e = Cipher(algorithms.Blowfish(bytes.fromhex(k)), modes.ECB()).encryptor()\n"
        "    print((e.update(bytes.fromhex(d)) + e.finalize()).hex())\n",
        args);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // The structured binding copies the pair, so encrypting data in place leaves the plaintext
        // in cases[i] for the last comparison.
        auto [key, data] = cases[i];
        const auto ctx = keyed(key);
        korvane_blf_ecb_encrypt(&ctx, data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_EQ(toHex(data), expected[i]) << "key " << toHex(key);
        korvane_blf_ecb_decrypt(&ctx, data.data(), static_cast<uint32_t>(data.size()));
        EXPECT_EQ(data, cases[i].second);
    }
}

} // namespace
