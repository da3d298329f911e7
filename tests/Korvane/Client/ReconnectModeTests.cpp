/*
 * Checks, without a server, how a reconnect mode and its connect target combine into the stored
 * form, and how long the client pauses before each reconnection attempt.
 */
#include "Korvane/Client/SSHClientTimeouts.h"
#include "Korvane/Client/SSHConnectionPoolSettings.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace std::chrono_literals;

namespace {

TEST(SSHReconnectMode, ModesCompareByCaseAndCarryTheConnectTarget)
{
    EXPECT_EQ(SSHReconnectMode::once, SSHReconnectMode::once);
    EXPECT_NE(SSHReconnectMode::once, SSHReconnectMode::always);
    EXPECT_NE(SSHReconnectMode::always, SSHReconnectMode::never);

    struct Case {
        SSHReconnectMode mode;
        _SSHReconnectMode::Mode stored;
    };
    std::vector<Case> cases{
        {SSHReconnectMode::once, _SSHReconnectMode::Once{"db.example", 2222}},
        {SSHReconnectMode::always, _SSHReconnectMode::Always{"db.example", 2222}},
        {SSHReconnectMode::never, _SSHReconnectMode::Never{}},
    };
    // The target goes into the stored mode for once and always, while never drops it. Comparing
    // with c.stored therefore covers both the case chosen and the host and port inside it.
    for (const auto& c : cases)
        EXPECT_EQ(_SSHReconnectMode::from(c.mode, "db.example", 2222).mode, c.stored);
    EXPECT_EQ(SSHConnectionPoolSettings{}.reconnect.mode,
              _SSHReconnectMode::Mode(_SSHReconnectMode::Never{}));
}

TEST(SSHClientTimeouts, AlwaysReconnectionBacksOffExponentiallyUpToTheCap)
{
    SSHClientTimeouts t;
    t.reconnectBackoffInitial = 100ms;
    t.reconnectBackoffCap = 1s;
    // Attempt 0 has no pause and attempt n waits 100 ms times 2^(n-1): attempt 4 gives 800 ms,
    // attempt 5 would give 1600 ms and is held to 1 s. Attempt 1000 checks that the cap still
    // holds where plain doubling would long have overflowed.
    std::vector<std::pair<unsigned, std::chrono::nanoseconds>> expected{
        {0, 0ms}, {1, 100ms}, {2, 200ms}, {3, 400ms}, {4, 800ms}, {5, 1s}, {6, 1s}, {1000, 1s},
    };
    for (const auto& [attempt, delay] : expected)
        EXPECT_EQ(t.reconnectDelay(attempt), delay) << "attempt " << attempt;

    SSHClientTimeouts defaults;
    EXPECT_EQ(defaults.login, 10s);
    EXPECT_EQ(defaults.channelCreation, 15s);
    EXPECT_EQ(defaults.reconnectConnect, 30s);
}

} // namespace
