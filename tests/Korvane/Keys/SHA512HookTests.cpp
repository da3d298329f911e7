#include "Korvane/CKorvaneBcrypt/CKorvaneBcrypt.h"
#include "Korvane/Keys/SHA512Hook.h"
#include "Support/Hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(SHA512Hook, InstallsTheStandardDigestOnceForAllThreads)
{
    std::vector<std::thread> threads;
    std::vector<char> seen(8, 0);
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = korvane::SHA512Hook::didInit(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 8);
    const auto hook = korvane_crypto_hash_sha512;
    ASSERT_NE(hook, nullptr);
    EXPECT_TRUE(korvane::SHA512Hook::didInit());
    EXPECT_EQ(korvane_crypto_hash_sha512, hook);

    struct {
        const char* input;
        const char* digest;
    } const cases[] = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        uint8_t out[64];
        hook(out, reinterpret_cast<const uint8_t*>(c.input), std::strlen(c.input));
        EXPECT_EQ(korvane::test::toHex(out, sizeof out), c.digest);
    }
}

} // namespace
