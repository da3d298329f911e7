/*
 * Checks how an SSHAlgorithms value rewrites the algorithm lists of an engine configuration. The
 * tests apply a value to a freshly constructed configuration and compare the resulting lists by
 * name, flattened into plain strings. Expected lists start from the engine's own defaults, so a
 * change to those defaults need not be repeated here. SSHAlgorithms::all() also registers
 * algorithms in engine-wide lists, and its test counts the entries there after several
 * applications.
 */
#include "Korvane/SSHAlgorithms.h"
#include "RendoSSH/DefaultGlobalRequestDelegate.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"

#include <gtest/gtest.h>

using namespace korvane;
using rendossh::SSHClientConfiguration;

namespace {

SSHClientConfiguration freshConfiguration()
{
    return SSHClientConfiguration(nullptr, nullptr);
}

std::vector<std::string> cipherNames(const SSHClientConfiguration& c)
{
    std::vector<std::string> out;
    for (const auto& s : c.transportProtectionSchemes)
        out.push_back(s.cipherName);
    return out;
}

// One key exchange algorithm may carry several names, so the result can be longer than the
// configuration's list. Order is kept, which lets the tests tell appending from inserting
// elsewhere.
std::vector<std::string> kexNames(const SSHClientConfiguration& c)
{
    std::vector<std::string> out;
    for (const auto& a : c.keyExchangeAlgorithms)
        out.insert(out.end(), a.keyExchangeAlgorithmNames.begin(), a.keyExchangeAlgorithmNames.end());
    return out;
}

TEST(SSHAlgorithms, ModificationsReplaceOrAppendTheConfigurationLists)
{
    const auto builtIn = freshConfiguration();
    const auto builtInCiphers = cipherNames(builtIn);
    const auto builtInKex = kexNames(builtIn);
    // The next line calls front(), which is undefined on an empty vector, so the test has to stop
    // here.
    ASSERT_FALSE(builtInCiphers.empty());
    const auto firstScheme = builtIn.transportProtectionSchemes.front();
    const auto firstKex = builtIn.keyExchangeAlgorithms.front();

    struct Case {
        const char* name;
        SSHAlgorithms algorithms;
        std::vector<std::string> ciphers;
        std::vector<std::string> kex;
    };
    auto withSchemes = [](SSHAlgorithms::SchemeModification m) {
        SSHAlgorithms a;
        a.transportProtectionSchemes = std::move(m);
        return a;
    };
    auto withKex = [](SSHAlgorithms::KeyExchangeModification m) {
        SSHAlgorithms a;
        a.keyExchangeAlgorithms = std::move(m);
        return a;
    };
    auto ciphersPlusFirst = builtInCiphers;
    ciphersPlusFirst.push_back(firstScheme.cipherName);
    auto kexPlusFirst = builtInKex;
    kexPlusFirst.insert(kexPlusFirst.end(), firstKex.keyExchangeAlgorithmNames.begin(),
                        firstKex.keyExchangeAlgorithmNames.end());

    // Three rules show in this table: an unset modification leaves its list alone, replace with an
    // empty list really empties it, and add appends without looking for duplicates, so a scheme
    // already listed appears twice.
    std::vector<Case> cases{
        {"nothing changed", SSHAlgorithms{}, builtInCiphers, builtInKex},
        {"add nothing", withSchemes(SSHAlgorithms::SchemeModification::add({})), builtInCiphers, builtInKex},
        {"replace with nothing", withSchemes(SSHAlgorithms::SchemeModification::replace({})), {}, builtInKex},
        {"replace with one",
         withSchemes(SSHAlgorithms::SchemeModification::replace({firstScheme})),
         {firstScheme.cipherName},
         builtInKex},
        {"add a listed scheme again", withSchemes(SSHAlgorithms::SchemeModification::add({firstScheme})),
         ciphersPlusFirst, builtInKex},
        {"add a listed key exchange again", withKex(SSHAlgorithms::KeyExchangeModification::add({firstKex})),
         builtInCiphers, kexPlusFirst},
        {"replace key exchanges with nothing",
         withKex(SSHAlgorithms::KeyExchangeModification::replace({})),
         builtInCiphers,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new configuration per case keeps one case's additions out of the next.
        auto configuration = freshConfiguration();
        c.algorithms.apply(configuration);
        EXPECT_EQ(cipherNames(configuration), c.ciphers);
        EXPECT_EQ(kexNames(configuration), c.kex);
    }
}

TEST(SSHAlgorithms, AllAppendsTheExtrasAndRegistersEachTypeOnce)
{
    auto a = freshConfiguration();
    auto b = freshConfiguration();
    SSHAlgorithms::all().apply(a);
    SSHAlgorithms::all().apply(b);
    // The default lists are read after all() has been applied twice. Had its registrations leaked
    // into new configurations, the names pushed below would be there twice and the comparison
    // would fail.
    auto ciphers = cipherNames(freshConfiguration());
    ciphers.push_back("aes128-ctr");
    auto kex = kexNames(freshConfiguration());
    kex.push_back("diffie-hellman-group14-sha1");
    kex.push_back("diffie-hellman-group14-sha256");
    for (const auto* c : {&a, &b}) {
        EXPECT_EQ(cipherNames(*c), ciphers);
        EXPECT_EQ(kexNames(*c), kex);
    }
    rendossh::SSHServerConfiguration server({}, nullptr);
    const auto serverCiphers = server.transportProtectionSchemes.size();
    SSHAlgorithms::all().apply(server);
    // The count must grow by exactly one, and the check has to pass before back() can be taken as
    // the added scheme.
    ASSERT_EQ(server.transportProtectionSchemes.size(), serverCiphers + 1);
    EXPECT_EQ(server.transportProtectionSchemes.back().cipherName, "aes128-ctr");
    EXPECT_EQ(server.transportProtectionSchemes.back().macNames,
              (std::vector<std::string>{"hmac-sha1", "hmac-sha2-256", "hmac-sha2-512"}));

    // By now all() has been applied three times, to a, b and server. The engine-wide list must
    // still hold a single entry for the key type, and the same goes for the cipher below.
    std::size_t rsaEntries = 0;
    for (const auto& k : rendossh::RendoSSHAlgorithms::publicKeyAlgorithms())
        rsaEntries += k.publicKeyPrefix == "ssh-rsa" ? 1 : 0;
    EXPECT_EQ(rsaEntries, 1u);
    // The engine now knows the key type.
    auto known = rendossh::RendoSSHPublicKey::knownAlgorithms();
    EXPECT_NE(std::find(known.begin(), known.end(), "ssh-rsa"), known.end());
    std::size_t aesEntries = 0;
    for (const auto& scheme : rendossh::RendoSSHAlgorithms::transportProtectionSchemes())
        aesEntries += scheme.cipherName == "aes128-ctr" ? 1 : 0;
    EXPECT_EQ(aesEntries, 1u);
    // The condition rfind(prefix, 0) == 0 means "starts with". The sha1 and sha256 names both
    // match, so 2 is the count for one registration and a repeated one would give 4.
    std::size_t groupEntries = 0;
    for (const auto& algorithm : rendossh::RendoSSHAlgorithms::keyExchangeAlgorithms())
        for (const auto& name : algorithm.keyExchangeAlgorithmNames)
            groupEntries += name.rfind("diffie-hellman-group14-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(groupEntries, 2u);
}

} // namespace
