// The client against a scripted server that does what routers, switches and other old or embedded
// servers do, all of which OpenSSH's ssh takes: text before its identification, "SSH-1.99",
// message numbers the client does not know, an UNIMPLEMENTED of its own, extended data of a type
// other than standard error, and standard-error text on an SFTP channel.
#include "Common/SilentServer.h"
#include "Korvane/Client/LoginTimedOut.h"
#include "Korvane/Client/SSHClient.h"
#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/Client/SSHClientOpenSFTP.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace korvane;
using namespace korvane::test;

namespace {

std::shared_ptr<SSHClient> connectToOddPeer(const PythonPeer& peer)
{
    auto method = SSHAuthenticationMethod::passwordBased("anyone", "anything");
    SSHClientSettings settings(
        "127.0.0.1", peer.port(), [method] { return method; }, SSHHostKeyValidator::acceptAnything());
    settings.timeouts = patientTimeouts();
    return await(SSHClient::connect(settings));
}

std::string outputOf(SSHClient& client, const std::string& command)
{
    return await(client.executeCommand(command, 1 << 16)).readableString();
}

// The peer's "sent N as SEQ" and "unimplemented SEQ" lines.
std::map<int, std::uint32_t> sentUnknown(const std::string& log)
{
    std::map<int, std::uint32_t> out;
    const std::regex line("sent (\\d+) as (\\d+)");
    for (std::sregex_iterator i(log.begin(), log.end(), line), end; i != end; ++i)
        out[std::stoi((*i)[1])] = static_cast<std::uint32_t>(std::stoul((*i)[2]));
    return out;
}

std::set<std::uint32_t> answered(const std::string& log)
{
    std::set<std::uint32_t> out;
    const std::regex line("unimplemented (\\d+)");
    for (std::sregex_iterator i(log.begin(), log.end(), line), end; i != end; ++i)
        out.insert(static_cast<std::uint32_t>(std::stoul((*i)[1])));
    return out;
}

TEST(OddServersInterop, SixtyLinesBeforeSSH199AndMessagesItCannotKnowAreTakenAsOpenSSHTakesThem)
{
    PythonPeer peer(std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/odd_server_peer.py", {"60"});
    auto client = connectToOddPeer(peer);

    // Numbers 192 and 200 are answered with UNIMPLEMENTED naming their sequence numbers (RFC 4253
    // section 11.4); the peer's own UNIMPLEMENTED and its extended data of type 2 change nothing.
    EXPECT_EQ(outputOf(*client, "odd"), "after\n") << peer.log();
    EXPECT_EQ(outputOf(*client, "and on"), "and on\n") << peer.log();
    const auto log = peer.log();
    const auto sent = sentUnknown(log);
    ASSERT_EQ(sent.size(), 2u) << log;
    EXPECT_EQ(answered(log), (std::set<std::uint32_t>{sent.at(192), sent.at(200)})) << log;

    // Standard-error text on the SFTP channel does not end the SFTP session.
    auto sftp = await(openSFTP(client, nullptr));
    std::set<std::string> names;
    for (const auto& name : await(sftp->listDirectory("/")))
        for (const auto& entry : name.components)
            names.insert(entry.filename);
    EXPECT_EQ(names, std::set<std::string>{"only-file"}) << peer.log();
    EXPECT_TRUE(sftp->isActive());
    await(sftp->close());

    EXPECT_EQ(outputOf(*client, "still here"), "still here\n");
    await(client->close());
}

// IGNOREs as paramiko's keep-alive sends them, bare bytes without a string's length, empty or as
// large as OpenSSH takes (up to 256 KiB a packet): skipped unread, as ssh skips them.
TEST(OddServersInterop, BareAndLargeIgnoresAreSkippedAsSshSkipsThem)
{
    PythonPeer peer(std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/odd_server_peer.py", {"0"});
    auto client = connectToOddPeer(peer);
    EXPECT_EQ(outputOf(*client, "ignores"), "after\n") << peer.log();
    EXPECT_EQ(outputOf(*client, "still here"), "still here\n") << peer.log();
    await(client->close());
}

// A login that runs out of time names the step it stood at, from the connection's engine: a
// server that never says SSH, one that stops after its identification, one that never answers
// the login request.
TEST(OddServersInterop, ALoginThatRunsOutOfTimeNamesTheStepItStoodAt)
{
    using Step = LoginTimedOut::Step;
    tavik::test::SilentServer mute;
    tavik::test::SilentServer stalls("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n");
    PythonPeer stallsLogin(std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/odd_server_peer.py",
                           {"0", "stall-login"});
    struct Case {
        const char* name;
        int port;
        Step step;
    };
    const Case cases[] = {
        {"never says SSH", mute.port(), Step::identification},
        {"stops after its identification", stalls.port(), Step::keyExchange},
        {"never answers the login", stallsLogin.port(), Step::authentication},
    };
    // All three at once: each ends only when its limit runs out. The limit is far beyond what the
    // key exchange takes, so the step reached does not depend on the machine's speed.
    std::vector<runtime::Future<std::shared_ptr<SSHClient>>> attempts;
    for (const auto& c : cases) {
        auto method = SSHAuthenticationMethod::passwordBased("anyone", "anything");
        SSHClientSettings settings(
            "127.0.0.1", c.port, [method] { return method; }, SSHHostKeyValidator::acceptAnything());
        settings.timeouts = shortTimeouts();
        settings.timeouts.login = std::chrono::seconds(10);
        attempts.push_back(SSHClient::connect(settings));
    }
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        try {
            await(attempts[i], std::chrono::seconds(120));
            ADD_FAILURE() << "logged in";
        } catch (const LoginTimedOut& timedOut) {
            EXPECT_EQ(timedOut.step(), cases[i].step);
            EXPECT_EQ(timedOut.serverIdentified(), cases[i].step != Step::identification);
        }
    }
}

} // namespace
