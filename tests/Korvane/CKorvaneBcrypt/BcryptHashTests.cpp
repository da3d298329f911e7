/*
 * Checks bcrypt password hashing and its base64 encoder against fixed vectors and against Python's
 * bcrypt module. Successful hashes go through one helper, which expects a return of 0 and hands
 * the text back as a std::string, so the tests compare whole strings. Refusals call the C function
 * directly, because they look at the return value, errno and the untouched output buffer. The
 * tests share no state and can run in any order.
 */
#include "Korvane/CKorvaneBcrypt/CKorvaneBcrypt.h"
#include "Support/PythonOracle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace {

std::string hashpass(const std::string& pass, const std::string& setting)
{
    char out[KORVANE_BCRYPT_HASH_TEXT_SIZE];
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. The
    // setting is printed on failure, since many settings pass through this one line.
    EXPECT_EQ(korvane_bcrypt_hashpass(pass.c_str(), setting.c_str(), out, sizeof out), 0) << setting;
    return out;
}

TEST(BcryptHash, PublishedVectors)
{
    struct {
        const char* pass;
        const char* hash;
    } const cases[] = {
        {"U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"},
        {"", "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s."},
        {"abcdefghijklmnopqrstuvwxyz", "$2a$05$abcdefghijklmnopqrstuuq9gWjWvJAAO9dtIxbLejROlOtpZkAZ2"},
        {"\xff\xff\xa3", "$2b$05$/OK.fbVrR/bpIqNJ5ianF.CE5elHaaO4EbggVDjb8P19RukzXSM3e"},
    };
    for (const auto& c : cases) {
        // A full hash is a valid setting: only its first 22 salt characters are read.
        EXPECT_EQ(hashpass(c.pass, c.hash), c.hash);
        // 29 characters are the 7 of "$2a$05$" plus the 22 of the salt, so this setting carries no
        // hash part and must still give the same text.
        EXPECT_EQ(hashpass(c.pass, std::string(c.hash, 29)), c.hash);
    }
}

TEST(BcryptHash, AgreesWithPythonBcryptAcrossCostsAndLongPasswords)
{
    std::string alphabet;
    for (char c = '!'; c <= '~'; ++c) {
        alphabet += c;
    }
    const std::string base = alphabet.substr(0, 100);
    std::vector<std::string> settings;
    for (const char* minor : {"2a", "2b"}) {
        for (int cost = 4; cost <= 6; ++cost) {
            std::string setting = "$";
            setting += minor;
            // The cost field needs two digits, so a zero is put before the single digit: cost 4
            // gives "$2a$04$" and then the 22 salt characters. A cost of 10 or more would need
            // different padding.
            setting += "$0";
            setting += std::to_string(cost);
            setting += "$Xw1ZEQ7yY1ZCgBEQHyMdAe";
            settings.push_back(std::move(setting));
        }
    }
    // Settings and passwords alternate in one flat list, which the script splits again with a[::2]
    // and a[1::2]. Result i therefore belongs to the setting at 2 * i and the password at 2 * i +
    // 1.
    std::vector<std::string> args;
    for (const auto& s : settings) {
        for (int len : {72, 73, 100}) {
            args.push_back(s);
            args.push_back(base.substr(0, static_cast<size_t>(len)));
        }
    }
    const auto expected =
        korvane::test::pythonLines("import sys, bcrypt\n"
                                   "a = sys.argv[1:]\n"
                                   "for s, p in zip(a[::2], a[1::2]):\n"
                                   "    print(bcrypt.hashpw(p.encode(), s.encode()).decode())\n",
                                   args);
    // Stops here if Python printed too few or too many lines, as the loop below derives its
    // argument indexes from the number of results.
    ASSERT_EQ(expected.size() * 2, args.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(hashpass(args[2 * i + 1], args[2 * i]), expected[i])
            << args[2 * i] << " with " << args[2 * i + 1].size() << " characters";
    }
}

TEST(BcryptHash, OnlyTheFirst72PasswordBytesCount)
{
    const std::string pass(100, 'p');
    for (const char* setting : {"$2b$04$Xw1ZEQ7yY1ZCgBEQHyMdAe", "$2a$04$Xw1ZEQ7yY1ZCgBEQHyMdAe"}) {
        const auto full = hashpass(pass, setting);
        EXPECT_EQ(hashpass(pass.substr(0, 73), setting), full);
        EXPECT_EQ(hashpass(pass.substr(0, 72), setting), full);
        // Shows that byte 72 itself still counts. Without this check, an implementation that cut
        // passwords at 71 bytes would pass the two comparisons above.
        EXPECT_NE(hashpass(pass.substr(0, 71), setting), full);
    }
}

TEST(BcryptHash, RefusesBadSettingsWithEinvalAndLeavesOutput)
{
    // Each row breaks one rule. In the row with \xc3\xa9 the literal is split because a hex escape
    // would take the following C as another digit; its salt is 12 + 2 + 8 = 22 bytes, so the
    // length is right and the bytes outside the alphabet are what must be refused.
    struct {
        const char* setting;
        size_t outSize;
    } const cases[] = {
        {"$2y$05$CCCCCCCCCCCCCCCCCCCCC.", 61}, // unknown minor version
        {"$2$05$CCCCCCCCCCCCCCCCCCCCC.", 61},  // no minor version
        {"$2a$03$CCCCCCCCCCCCCCCCCCCCC.", 61}, // cost below 4
        {"$2a$32$CCCCCCCCCCCCCCCCCCCCC.", 61}, // cost above 31
        {"$2a$5$CCCCCCCCCCCCCCCCCCCCCC.", 61}, // one cost digit
        {"$2a$x5$CCCCCCCCCCCCCCCCCCCCC.", 61}, // cost not a number
        {"$2a$05CCCCCCCCCCCCCCCCCCCCCC.", 61}, // "$" after the cost missing
        {"$2a$05$CCCCCCCCCCCCCCCCCCCC", 61},   // 20 salt characters
        {"$2a$05$CCCCCCCCCCCC*CCCCCCCC.", 61}, // character outside the alphabet
        {"$2a$05$CCCCCCCCCCCC"
         "\xc3\xa9"
         "CCCCCCCC",
         61},
        {"$1$05$CCCCCCCCCCCCCCCCCCCCC.", 61},
        {"", 61},
        {"$2a$05$CCCCCCCCCCCCCCCCCCCCC.", 60}, // output one byte short
    };
    for (const auto& c : cases) {
        char out[64];
        std::memset(out, 'z', sizeof out);
        // Cleared for each case, or an EINVAL left by the previous one would satisfy the check
        // below.
        errno = 0;
        EXPECT_EQ(korvane_bcrypt_hashpass("U*U", c.setting, out, c.outSize), -1) << c.setting;
        EXPECT_EQ(errno, EINVAL) << c.setting;
        // Compares all 64 bytes, including those past outSize, so a refusal must be decided before
        // the first byte is written.
        EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'z')) << c.setting;
    }
}

TEST(BcryptHash, Base64UsesBcryptAlphabetWithoutPadding)
{
    // One byte 0xff splits into 111111 (63, '9') and 11 padded with zeros to 110000 (48, 'u'). The
    // last row covers a full group of three bytes plus one left over: 4 + 2 characters, with no
    // '=' added.
    struct {
        std::vector<uint8_t> bytes;
        const char* text;
    } const cases[] = {
        {{}, ""},
        {{0x00}, ".."},
        {{0xff}, "9u"},
        {{0x00, 0x00}, "..."},
        {{0x00, 0x00, 0x00}, "...."},
        {{0xff, 0xff, 0xff}, "9999"},
        {{0x10, 0x20, 0x30, 0x40}, "CA.uO."},
    };
    for (const auto& c : cases) {
        char out[16];
        EXPECT_EQ(korvane_encode_base64(out, c.bytes.data(), c.bytes.size()), 0);
        EXPECT_STREQ(out, c.text);
    }
}

} // namespace
