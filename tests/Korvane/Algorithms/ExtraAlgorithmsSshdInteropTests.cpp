// The client with aes128-ctr and the group-14 exchanges against OpenSSH sshd, which is configured
// to accept only the algorithm under test, so a command that runs proves it was negotiated.
#include "Korvane/Algorithms/AES128CTR.h"
#include "Korvane/Algorithms/DiffieHellmanGroup14.h"
#include "Korvane/Client/SSHClient.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;
using tavik::test::SshdServer;

namespace {

using Algorithm = rendossh::RendoSSHKeyExchangeAlgorithmProtocol::Algorithm;

// Runs real commands through an sshd child set up with narrow algorithm lists, and compares the
// output byte for byte. The first test crosses three MACs with two key exchanges, six connections
// in all, with the client's cipher and exchange lists replaced by one entry each. The second takes
// the library's whole set instead, then shows that default settings cannot connect to the same
// server.
TEST(ExtraAlgorithmsSshdInterop, EveryMacAndGroupFourteenHashRunsACommand)
{
    const std::vector<std::string> macs{"hmac-sha1", "hmac-sha2-256", "hmac-sha2-512"};
    const std::vector<std::pair<std::string, Algorithm>> exchanges{
        {"diffie-hellman-group14-sha1", Algorithm::of<DiffieHellmanGroup14Sha1>()},
        {"diffie-hellman-group14-sha256", Algorithm::of<DiffieHellmanGroup14Sha256>()},
    };
    for (const auto& mac : macs) {
        auto options = edOnly();
        // The server pins the MAC but accepts both exchanges, so one sshd serves both passes of
        // the inner loop and the client's single-entry list decides which exchange is used.
        options.extraConfig = {"Ciphers aes128-ctr", "MACs " + mac,
                               "KexAlgorithms diffie-hellman-group14-sha1,diffie-hellman-group14-sha256"};
        SshdServer sshd(quietSessions(options));
        for (const auto& [kexName, kex] : exchanges) {
            SCOPED_TRACE(mac + " / " + kexName);
            auto settings = sshdSettings(sshd);
            SSHAlgorithms algorithms;
            algorithms.transportProtectionSchemes = SSHAlgorithms::SchemeModification::replace(
                {rendossh::RendoSSHTransportProtection::Scheme::of<AES128CTR>()});
            algorithms.keyExchangeAlgorithms = SSHAlgorithms::KeyExchangeModification::replace({kex});
            settings.algorithms = algorithms;
            // Catching here keeps one failed combination from ending the test: the remaining ones
            // still run, and the failure carries the server's log.
            try {
                auto client = await(SSHClient::connect(settings));
                // Enough output for several packets in each direction on one counter.
                const auto out =
                    await(client->executeCommand("head -c 200000 /dev/zero | tr '\\0' x; echo", 1 << 20))
                        .readableString();
                // tr turns each zero byte into an x and echo adds the newline, giving 200001
                // bytes, below the 1 << 20 (1048576) passed with the command.
                std::string expected(200000, 'x');
                expected += '\n';
                EXPECT_EQ(out, expected);
                await(client->close());
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what() << "\n" << sshd.logText();
            }
        }
    }
}

TEST(ExtraAlgorithmsSshdInterop, TheLibrarySetReachesAServerThatOffersOnlyTheExtras)
{
    auto options = edOnly();
    options.extraConfig = {"Ciphers aes128-ctr", "MACs hmac-sha2-256",
                           "KexAlgorithms diffie-hellman-group14-sha256"};
    SshdServer sshd(quietSessions(options));
    auto settings = sshdSettings(sshd);
    settings.algorithms = SSHAlgorithms::all();
    auto client = await(SSHClient::connect(settings));
    EXPECT_EQ(await(client->executeCommand("echo ok", 1024)).readableString(), "ok\n");
    await(client->close());

    // Without the library set the built-in lists find nothing in common.
    auto plain = sshdSettings(sshd);
    // This server has just completed a session, so the settings' algorithms are what differs
    // between the two connections.
    EXPECT_ANY_THROW(await(SSHClient::connect(plain)));
}

} // namespace
