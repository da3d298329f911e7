// The source addresses of a user certificate: which peers a list lets in, and which lists are not
// lists at all.
#include "Korvane/Server/SourceAddressList.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

TEST(SourceAddressList, AllowsOnlyPeersInsideItsNetworks)
{
    struct Case {
        const char* list;
        const char* peer;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"10.0.0.0/8", "10.200.3.4", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.1.128/25", "192.168.1.200", true},
        {"192.168.1.128/25", "192.168.1.127", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"10.0.0.0/8,127.0.0.0/8", "127.0.0.1", true},
        {"2001:db8::/32", "2001:db8:1::5", true},
        {"2001:db8::/32", "2001:db9::5", false},
        {"::1", "::1", true},
        // An IPv4 peer on an IPv6 socket is still that IPv4 address; families never mix otherwise.
        {"127.0.0.0/8", "::ffff:127.0.0.1", true},
        {"::/0", "127.0.0.1", false},
        {"0.0.0.0/0", "::1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.peer);
        const auto list = SourceAddressList::parse(c.list);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->contains(asio::ip::make_address(c.peer)), c.allowed);
    }
}

TEST(SourceAddressList, RefusesListsWithAnEntryThatIsNoAddress)
{
    for (const char* text : {"", "10.0.0.0/8,", "localhost", "10.0.0.0/33", "::1/129", "10.0.0.0/",
                             "10.0.0.0/8x", "10.0.0.0/-1", "10.0.0.0/8, 127.0.0.1", "*"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(SourceAddressList::parse(text));
    }
}

} // namespace
