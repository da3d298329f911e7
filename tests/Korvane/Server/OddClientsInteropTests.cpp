// The server against a scripted client (python3-paramiko) that announces "SSH-1.99" and sends
// message numbers the server does not know and an UNIMPLEMENTED of its own: each unknown message
// is answered with UNIMPLEMENTED naming its packet, and the connection goes on (RFC 4253 section
// 11.4), as OpenSSH's sshd does. IGNOREs of bare bytes, up to 250,000 of them, are skipped unread.
#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace korvane;
using namespace korvane::test;
using tavik::test::runProcess;

namespace {

TEST(OddClientsInterop, MessagesTheServerCannotKnowAreAnsweredBareIgnoresSkippedAndTheConnectionGoesOn)
{
    TestServer t;
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    tavik::test::ProcessOptions options;
    options.timeout = std::chrono::seconds(120); // bounds a hang only
    const auto r = runProcess({"/usr/bin/python3",
                               std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Server/peers/odd_client.py",
                               std::to_string(t.server->port()), serverUser, serverPassword},
                              options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("output 'one\\n' status 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("output 'two\\n' status 0"), std::string::npos) << r.out;

    std::set<std::uint32_t> sent, answered;
    const std::regex sentLine("sent \\d+ as (\\d+)"), answeredLine("unimplemented (\\d+)");
    for (std::sregex_iterator i(r.out.begin(), r.out.end(), sentLine), end; i != end; ++i)
        sent.insert(static_cast<std::uint32_t>(std::stoul((*i)[1])));
    for (std::sregex_iterator i(r.out.begin(), r.out.end(), answeredLine), end; i != end; ++i)
        answered.insert(static_cast<std::uint32_t>(std::stoul((*i)[1])));
    EXPECT_EQ(sent.size(), 2u) << r.out;
    EXPECT_EQ(answered, sent) << r.out;
}

} // namespace
