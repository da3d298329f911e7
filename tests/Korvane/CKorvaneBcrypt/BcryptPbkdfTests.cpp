/*
 * Checks the bcrypt-based key derivation function against fixed vectors, against Python's bcrypt
 * module, and for the way long outputs are laid out and bad arguments refused. Successful
 * derivations go through a helper on the fixture, which sizes the output and expects a return of
 * 0. The refusal test calls the C function itself, because it must see the -1 and what is left in
 * the output buffer. Random inputs come from a fixed seed, so a failing case comes back on the
 * next run.
 */
#include "Korvane/CKorvaneBcrypt/CKorvaneBcrypt.h"
#include "Korvane/Keys/SHA512Hook.h"
#include "Support/Hex.h"
#include "Support/PythonOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using korvane::test::bytesOf;
using korvane::test::fromHex;
using korvane::test::toHex;

namespace {

class BcryptPbkdf : public ::testing::Test {
protected:
    // bcrypt_pbkdf hashes its password and salt with SHA-512, so the hook has to report that it is
    // set up first. A fatal failure in SetUp makes gtest skip the test body, which gives one clear
    // message instead of a row of wrong keys.
    void SetUp() override { ASSERT_TRUE(korvane::SHA512Hook::didInit()); }

    static std::vector<uint8_t> derive(const std::vector<uint8_t>& pass, const std::vector<uint8_t>& salt,
                                       size_t length, uint32_t rounds)
    {
        // The vector's size is the requested key length, and the length is part of the
        // computation: asking for more bytes does not simply extend a shorter key.
        std::vector<uint8_t> out(length);
        EXPECT_EQ(korvane_bcrypt_pbkdf(pass.data(), pass.size(), salt.data(), salt.size(), out.data(),
                                       out.size(), rounds),
                  0);
        return out;
    }
};

TEST_F(BcryptPbkdf, PublishedVectors)
{
    // The output length is taken from the expected hex text, so 64 digits ask for 32 bytes and 32
    // digits for 16. The explicit string_view lengths 9 and 5 keep the trailing zero byte in the
    // input; a plain C string would stop before it and repeat the first row.
    struct {
        std::vector<uint8_t> pass, salt;
        uint32_t rounds;
        const char* key;
    } const cases[] = {
        {bytesOf("password"), bytesOf("salt"), 4,
         "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9"},
        {bytesOf("password"), {0}, 4, "c17159386d1658d139fb21d3b876506d"},
        {{0}, bytesOf("salt"), 4, "6051be18c2f4f82cbf0efee5471b4bb9"},
        {bytesOf(std::string_view("password\0", 9)), bytesOf(std::string_view("salt\0", 5)), 4,
         "7410e44cf4fa07bfaac8a928b1727fac001375e7bf7384370f48efd121743050"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toHex(derive(c.pass, c.salt, std::string_view(c.key).size() / 2, c.rounds)), c.key);
    }
}

// Outputs longer than one 32-byte block interleave the blocks; python3-bcrypt is an independent
// implementation of the same published algorithm.
TEST_F(BcryptPbkdf, AgreesWithPythonBcryptAtEveryOutputShape)
{
    // std::mt19937 gives the same sequence on every platform for a given seed, so the inputs are
    // the same wherever the test runs.
    std::mt19937 rng(7);
    struct Case {
        std::vector<uint8_t> pass, salt;
        size_t length;
        uint32_t rounds;
    };
    std::vector<Case> cases;
    // 1 and 32 fit in one block, 33, 48 and 64 need two, and 1024 is the largest accepted length,
    // with 32 blocks. 33 and 48 do not divide evenly into blocks.
    for (size_t length : {1, 32, 33, 48, 64, 1024}) {
        for (uint32_t rounds : {1u, 3u}) {
            // Passwords have 1 to 40 bytes and salts 1 to 24. The 1 + keeps them from being empty,
            // which the function refuses. Braces evaluate their elements from left to right, so
            // the two lengths are drawn in a fixed order.
            Case c{std::vector<uint8_t>(1 + rng() % 40), std::vector<uint8_t>(1 + rng() % 24), length,
                   rounds};
            std::generate(c.pass.begin(), c.pass.end(), [&] { return static_cast<uint8_t>(rng()); });
            std::generate(c.salt.begin(), c.salt.end(), [&] { return static_cast<uint8_t>(rng()); });
            cases.push_back(c);
        }
    }
    std::vector<std::string> args;
    // Four arguments per case, in the order the script reads them in steps of four. Bytes travel
    // as hex because an argument cannot hold a zero byte. In the script, the True passed to
    // bcrypt.kdf turns off its warning about low round counts.
    for (const auto& c : cases) {
        args.insert(args.end(),
                    {toHex(c.pass), toHex(c.salt), std::to_string(c.length), std::to_string(c.rounds)});
    }
    const auto expected = korvane::test::pythonLines(
        "import sys, bcrypt\n"
        "from bcrypt import _bcrypt\n"
        "def kdf(p, s, n, r):\n"
        "    if n <= 512:\n"
        "        return bcrypt.kdf(p, s, n, r, True)\n"
        "    # bcrypt.kdf stops at 512 bytes; its C core takes 1024\n"
        "    out = _bcrypt.ffi.new('uint8_t[]', n)\n"
        "    assert _bcrypt.lib.bcrypt_pbkdf(p, len(p), s, len(s), out, n, r) == 0\n"
        "    return bytes(_bcrypt.ffi.buffer(out, n))\n"
        "a = sys.argv[1:]\n"
        "for i in range(0, len(a), 4):\n"
        "    print(kdf(bytes.fromhex(a[i]), bytes.fromhex(a[i + 1]),\n"
        "              int(a[i + 2]), int(a[i + 3])).hex())\n",
        args);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(toHex(derive(c.pass, c.salt, c.length, c.rounds)), expected[i])
            << c.length << " bytes, " << c.rounds << " rounds";
    }
}

TEST_F(BcryptPbkdf, LongerOutputsSpreadEachBlockOverStridedPositions)
{
    // 48 bytes: stride 2, so block 1 fills the even positions and block 2 the odd ones, and the
    // first 32 bytes of the 48-byte key are not the 32-byte key.
    const auto pass = bytesOf("correct horse"), salt = bytesOf("battery staple");
    const auto k32 = derive(pass, salt, 32, 2);
    const auto k48 = derive(pass, salt, 48, 2);
    // Block 1 has 32 bytes but just 24 even positions to fill in a 48-byte key (0, 2, ... 46), so
    // its last 8 bytes are not used and the loop ends at 24.
    for (size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(k48[2 * i], k32[i]) << i;
    }
    EXPECT_FALSE(std::equal(k32.begin(), k32.end(), k48.begin()));
}

TEST_F(BcryptPbkdf, RefusedInputsGiveMinusOneAndRandomOutput)
{
    const auto pass = bytesOf("pw");
    const auto salt = bytesOf("salt");
    const std::vector<uint8_t> hugeSalt(KORVANE_BCRYPT_PBKDF_MAX_SALT + 1, 7);
    const std::vector<uint8_t> maxSalt(KORVANE_BCRYPT_PBKDF_MAX_SALT, 7);
    // A null salt stands for length zero; the call below still gets a valid pointer, so the length
    // alone has to cause the refusal. The other rows point at a vector and use its full size.
    struct {
        const char* what;
        size_t passLen;
        const std::vector<uint8_t>* salt;
        size_t outLen;
        uint32_t rounds;
    } const cases[] = {
        {"zero rounds", 2, &salt, 32, 0},
        {"empty password", 0, &salt, 32, 1},
        {"empty salt", 2, nullptr, 32, 1},
        {"salt over 2^20 bytes", 2, &hugeSalt, 32, 1},
        {"output over 1024 bytes", 2, &salt, 1025, 1},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(c.outLen, 0);
        const uint8_t* saltData = c.salt ? c.salt->data() : salt.data();
        const size_t saltLen = c.salt ? c.salt->size() : 0;
        EXPECT_EQ(
            korvane_bcrypt_pbkdf(pass.data(), c.passLen, saltData, saltLen, out.data(), out.size(), c.rounds),
            -1)
            << c.what;
        // The buffer starts as zeros, so finding anything else shows that the refusal overwrote
        // it. A caller who ignores the -1 then holds an unpredictable key instead of a constant
        // one. 32 random bytes are all zero with a chance of 1 in 2^256.
        EXPECT_NE(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size())) << c.what;
    }
    // With an output length of zero there is nothing to randomise, so the one byte behind the
    // pointer must keep its value.
    uint8_t none = 0x5a;
    EXPECT_EQ(korvane_bcrypt_pbkdf(pass.data(), pass.size(), salt.data(), salt.size(), &none, 0, 1), -1);
    EXPECT_EQ(none, 0x5a);

    // The longest allowed salt must still work; together with the refused salt one byte longer,
    // this pins the limit from both sides.
    std::vector<uint8_t> out(16);
    EXPECT_EQ(korvane_bcrypt_pbkdf(pass.data(), pass.size(), maxSalt.data(), maxSalt.size(), out.data(),
                                   out.size(), 1),
              0);
}

} // namespace
