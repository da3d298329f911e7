// Two hundred clients connect to the server without logging in and hold their connections: the
// server keeps to its caps, goes on serving a client that has logged in, and drops the idle ones
// at the login grace time (shortened here). Prints the process's peak threads and memory.
#include "Korvane/Client/SSHClient.h"
#include "ServerFixture.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>

using namespace korvane;
using namespace korvane::test;

namespace {

struct ProcessFigures {
    long threads = 0;
    long residentKiB = 0;
};

ProcessFigures processFigures()
{
    ProcessFigures figures;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            figures.threads = std::stol(line.substr(8));
        else if (line.rfind("VmRSS:", 0) == 0)
            figures.residentKiB = std::stol(line.substr(6));
    }
    return figures;
}

// Samples the process's figures until stopped and keeps the largest.
class PeakSampler {
public:
    PeakSampler()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              while (!stop_) {
                  const auto now = processFigures();
                  peak_.threads = std::max(peak_.threads, now.threads);
                  peak_.residentKiB = std::max(peak_.residentKiB, now.residentKiB);
                  changed_.wait_for(lock, std::chrono::milliseconds(5));
              }
          })
    {}
    ~PeakSampler() { stop(); }
    ProcessFigures stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return peak_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    ProcessFigures peak_;
    std::thread thread_;
};

SSHClientSettings loginSettings(const TestServer& t)
{
    SSHClientSettings settings(
        "127.0.0.1", t.server->port(),
        [] { return SSHAuthenticationMethod::passwordBased(serverUser, serverPassword); },
        SSHHostKeyValidator::acceptAnything());
    settings.timeouts = korvane::test::patientTimeouts();
    return settings;
}

TEST(ServerLoadIntegration, IdleClientsStayWithinTheCapsAndLeaveAtTheGraceTime)
{
    constexpr int idleClients = 200;
    SSHServerSettings settings;
    settings.loginGraceTime = std::chrono::seconds(5);
    const auto cap = settings.maxUnauthenticatedConnections;
    // No early drops: the cap itself is what this test holds the server to.
    settings.startLimit = cap;
    TestServer t(settings);
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    auto& connections = *t.server->delegate()->connections;

    auto client = await(SSHClient::connect(loginSettings(t)));
    EXPECT_EQ(await(client->executeCommand("echo before", 1024)).readableString(), "before\n");
    PeakSampler sampler;
    std::atomic<bool> stopWatching{false};
    std::atomic<std::size_t> mostUnauthenticated{0};
    std::thread watcher([&] {
        while (!stopWatching) {
            mostUnauthenticated = std::max(mostUnauthenticated.load(), connections.unauthenticated());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Taken with the test's own two watching threads running.
    const auto baseline = processFigures();

    std::vector<std::unique_ptr<IdleClient>> idle;
    for (int i = 0; i < idleClients; ++i)
        idle.push_back(std::make_unique<IdleClient>(t.server->port(), i % 2 == 0));
    // Those past the cap are turned away at once; the others are held.
    EXPECT_TRUE(eventually(
        [&] {
            std::size_t closed = 0;
            for (auto& c : idle)
                closed += c->closedByServer(std::chrono::milliseconds(0)) ? 1 : 0;
            return closed == idleClients - cap;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(connections.unauthenticated(), cap);
    // The client that logged in is served normally meanwhile.
    EXPECT_EQ(await(client->executeCommand("echo during", 1024)).readableString(), "during\n");

    // At the grace time every idle connection goes.
    for (auto& c : idle)
        EXPECT_TRUE(c->closedByServer(std::chrono::seconds(30)));
    EXPECT_TRUE(eventually([&] { return connections.connections() == 1; }, std::chrono::seconds(10)));
    stopWatching = true;
    watcher.join();
    const auto peak = sampler.stop();
    EXPECT_EQ(connections.unauthenticated(), 0u);
    EXPECT_LE(mostUnauthenticated.load(), cap);

    EXPECT_EQ(await(client->executeCommand("echo after", 1024)).readableString(), "after\n");
    auto late = await(SSHClient::connect(loginSettings(t)));
    EXPECT_EQ(await(late->executeCommand("echo admitted", 1024)).readableString(), "admitted\n");
    await(late->close());
    await(client->close());

    std::cout << "[ figures  ] " << idleClients << " idle clients, cap " << cap << ": threads "
              << baseline.threads << " before, " << peak.threads << " at peak; resident memory "
              << baseline.residentKiB << " KiB before, " << peak.residentKiB
              << " KiB at peak; delegate pool peak " << t.server->delegate()->pool->peakThreadCount()
              << " threads\n";
    // Idle connections cost no thread of their own; the one command run meanwhile has its waiter.
    EXPECT_LE(peak.threads, baseline.threads + 1);
}

// A hundred clients that finish the key exchange and never log in leave room for a login, as
// against sshd at its defaults (MaxStartups 10:30:100): past the start limit new connections are
// dropped at random, so the crowd never holds every place (it keeps about 56 of them). Each login
// attempt past it gets through with a chance of about a third; forty attempts all dropped happen
// about once in ten million runs.
TEST(ServerLoadIntegration, ACrowdOfIdleClientsLeavesRoomForALogin)
{
    TestServer t;
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    tavik::test::ProcessOptions options;
    options.timeout = std::chrono::seconds(300); // bounds a hang only
    const auto r = tavik::test::runProcess(
        {"/usr/bin/python3", std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Server/peers/preauth_crowd.py",
         std::to_string(t.server->port()), serverUser, serverPassword, "100", "40"},
        options);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("logged in at try"), std::string::npos) << r.out << r.err;
    // Some of the crowd were dropped early; the rest were held, never more than the cap.
    std::smatch crowd;
    ASSERT_TRUE(std::regex_search(r.out, crowd, std::regex("held (\\d+) dropped (\\d+)"))) << r.out;
    EXPECT_GT(std::stoi(crowd[2]), 0) << r.out;
    EXPECT_EQ(std::stoi(crowd[1]) + std::stoi(crowd[2]), 100) << r.out;
}

} // namespace
