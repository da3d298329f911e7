// Clients that never log in, against the server's bounds: wrong passwords and keys nobody listed
// are cut off at the attempt limit without more work than that limit allows; channels beyond the
// connection's limits are refused while the connection goes on.
#include "ServerFixture.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;
using tavik::test::ProcessOptions;
using tavik::test::runProcess;

namespace {

const char* const peer = TAVIK_SOURCE_DIR "/tests/Korvane/Server/peers/hostile_client.py";

std::string lines(const std::string& line, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += line + "\n";
    return out;
}

TEST(HostileClient, WrongPasswordsAndUnlistedKeysAreCutOffAtTheAttemptLimit)
{
    struct Case {
        const char* name;
        std::size_t maxAuthTries;
        std::vector<std::string> arguments;
        int refused;
    };
    const std::vector<Case> cases{
        // The right password comes last, after the limit: it is never judged.
        {"twenty wrong passwords", 6, {"passwords", "", serverUser, "20", serverPassword}, 6},
        {"a tighter limit", 3, {"passwords", "", serverUser, "20", serverPassword}, 3},
        {"ten keys nobody listed", 6, {"keys", "", serverUser, "10"}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto authentication = std::make_shared<TestAuthDelegate>(std::nullopt);
        SSHServerSettings settings;
        settings.maxAuthTries = c.maxAuthTries;
        TestServer t({}, {}, settings, authentication);
        auto arguments = c.arguments;
        arguments[1] = std::to_string(t.server->port());
        arguments.insert(arguments.begin(), {"/usr/bin/python3", peer});
        ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        const auto r = runProcess(arguments, options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, lines("refused", c.refused) + "cut off\n") << r.err;
        if (c.arguments[0] == "keys") {
            // Asked about each key before any signature was looked at; none came to be judged.
            EXPECT_EQ(authentication->keysAsked.load(), c.refused);
            EXPECT_EQ(authentication->judged.load(), 0);
        } else {
            EXPECT_EQ(authentication->judged.load(), c.refused);
        }
    }
}

TEST(HostileClient, ChannelsBeyondTheConnectionsLimitsAreRefused)
{
    struct Case {
        const char* name;
        std::size_t maxChannels;
        std::size_t maxSessions;
        std::string out;
    };
    const std::vector<Case> cases{
        // SSH_OPEN_CONNECT_FAILED, as sshd 9.2 refuses a session beyond MaxSessions.
        {"sessions", 256, 10, lines("channel open", 10) + lines("channel refused 2", 2) + "reopened 10\n"},
        // SSH_OPEN_RESOURCE_SHORTAGE.
        {"channels", 3, 10, lines("channel open", 3) + lines("channel refused 4", 9) + "reopened 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SSHServerSettings settings;
        settings.maxChannelsPerConnection = c.maxChannels;
        settings.maxSessionsPerConnection = c.maxSessions;
        TestServer t(settings);
        ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        const auto r = runProcess({"/usr/bin/python3", peer, "channels", std::to_string(t.server->port()),
                                   serverUser, serverPassword, "12"},
                                  options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << r.err;
    }
}

} // namespace
