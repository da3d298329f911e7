#include "Korvane/SSHAlgorithms.h"
#include "RendoSSH/DefaultGlobalRequestDelegate.h"
#include "RendoSSH/Keys And Signatures/RendoSSHPublicKey.h"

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
        auto configuration = freshConfiguration();
        c.algorithms.apply(configuration);
        EXPECT_EQ(cipherNames(configuration), c.ciphers);
        EXPECT_EQ(kexNames(configuration), c.kex);
    }
}

TEST(SSHAlgorithms, AllRegistersRSAKeysOnceWithoutTouchingTheLists)
{
    auto a = freshConfiguration();
    auto b = freshConfiguration();
    SSHAlgorithms::all().apply(a);
    SSHAlgorithms::all().apply(b);
    EXPECT_EQ(cipherNames(a), cipherNames(freshConfiguration()));
    EXPECT_EQ(kexNames(b), kexNames(freshConfiguration()));

    std::size_t rsaEntries = 0;
    for (const auto& k : rendossh::RendoSSHAlgorithms::publicKeyAlgorithms())
        rsaEntries += k.publicKeyPrefix == "ssh-rsa" ? 1 : 0;
    EXPECT_EQ(rsaEntries, 1u);
    // The engine now knows the key type.
    auto known = rendossh::RendoSSHPublicKey::knownAlgorithms();
    EXPECT_NE(std::find(known.begin(), known.end(), "ssh-rsa"), known.end());
}

} // namespace
