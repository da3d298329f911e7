// OpenSSH's ssh against the library's shells: a client that stops reading holds the shell's output
// at the server's bound rather than growing the server, and gets it all, intact, once it reads
// again; a shell on a terminal gets the terminal type and modes ssh sent, as a shell under sshd does.
#include "ServerFixture.h"
#include "TerminalShellDelegate.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <signal.h>

#include <condition_variable>
#include <iomanip>
#include <sstream>

using namespace korvane;
using namespace korvane::test;
using tavik::test::ProcessOptions;
using tavik::test::runProcess;

namespace {

constexpr std::size_t blockSize = 256 * 1024;

// Block `index` of the output: bytes no two blocks share at the same place.
std::vector<std::uint8_t> patternBlock(std::uint64_t index)
{
    std::vector<std::uint8_t> block(blockSize);
    std::uint64_t state = index * 0x9E3779B97F4A7C15ULL + 1;
    for (std::size_t i = 0; i < block.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        for (std::size_t k = 0; k < 8; ++k)
            block[i + k] = static_cast<std::uint8_t>(state >> (8 * k));
    }
    return block;
}

std::string sha256Hex(std::uint64_t blocks)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    for (std::uint64_t i = 0; i < blocks; ++i) {
        const auto block = patternBlock(i);
        EVP_DigestUpdate(context.get(), block.data(), block.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::ostringstream hex;
    for (unsigned int i = 0; i < length; ++i)
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(digest[i]);
    return hex.str();
}

// Writes `blocks` blocks of the pattern as fast as its writes return, then ends; stops early once
// the channel has gone.
class FloodShell final : public ShellDelegate {
public:
    explicit FloodShell(std::uint64_t blocks) : blocks_(blocks) {}

    void startShell(AsyncThrowingStream<ShellClientEvent>, ShellOutboundWriter outbound,
                    SSHShellContext context) override
    {
        {
            std::lock_guard lock(mutex_);
            writer_ = outbound;
        }
        for (std::uint64_t i = 0; i < blocks_ && !context.isClosed(); ++i) {
            outbound.write(std::span<const std::uint8_t>(patternBlock(i)));
            written += blockSize;
        }
        std::lock_guard lock(mutex_);
        ended = true;
        changed_.notify_all();
    }

    std::optional<ShellOutboundWriter> writer()
    {
        std::lock_guard lock(mutex_);
        return writer_;
    }
    bool waitEnded()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [this] { return ended; });
    }

    std::atomic<std::uint64_t> written{0};
    bool ended = false;

private:
    const std::uint64_t blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<ShellOutboundWriter> writer_;
};

// Polls `condition` until it holds; the limit only bounds a hang.
template <class Condition> bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string shellQuoted(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& w : words)
        out += "'" + w + "' ";
    return out;
}

TEST(ShellOutputInterop, AClientThatStopsReadingHoldsTheShellAtTheBoundAndLaterGetsEverythingIntact)
{
    SSHServerSettings settings;
    TestServer t(settings);
    // 512 MiB that a client stopped after its first few megabytes does not take.
    auto flood = std::make_shared<FloodShell>(2048);
    t.server->enableShell(flood);
    tavik::test::PeakMemory memory;
    {
        tavik::test::BackgroundProcess client(t.ssh({"-T"}, ""), "/dev/null");
        ASSERT_TRUE(eventually([&] { return flood->written >= 8 * blockSize; }));
        ASSERT_EQ(::kill(client.pid(), SIGSTOP), 0);
        // The shell's writes wait once the client's window is closed and the bound is held, or,
        // without a bound, all of it is queued at once.
        ASSERT_TRUE(eventually([&] {
            auto writer = flood->writer();
            return flood->ended || (writer && writer->gate->waitingWriters() > 0);
        }));
        EXPECT_FALSE(flood->ended) << "the shell wrote everything to a client that reads nothing";
        EXPECT_LE(flood->writer()->heldBytes(), settings.channelOutputLimit);
        EXPECT_LT(memory.growth(), 16u << 20);
        ::kill(client.pid(), SIGKILL);
        ::kill(client.pid(), SIGCONT);
    }
    // The connection has gone: the waiting write returns, the shell ends and nothing is held.
    ASSERT_TRUE(flood->waitEnded());
    EXPECT_EQ(flood->writer()->heldBytes(), 0u);
    EXPECT_LT(flood->written.load(), 2048u * blockSize);
    EXPECT_LT(memory.kept(), 16u << 20);

    // A client that reads gets every byte, in order: 1 GiB through a shell.
    auto whole = std::make_shared<FloodShell>(4096);
    t.server->enableShell(whole);
    ProcessOptions options;
    options.timeout = std::chrono::seconds(300);
    const auto r =
        runProcess({"/bin/sh", "-c", shellQuoted(t.ssh({"-T"}, "")) + "</dev/null | sha256sum"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 64), sha256Hex(4096));
}

// ssh on a terminal whose interrupt, erase and kill characters are ^X, ^H and ^K: the shell's
// terminal has them too, and the TERM ssh sent, under the library's server as under sshd.
TEST(ShellOutputInterop, AShellOnATerminalHasTheModesAndTypeTheClientSent)
{
    const char* const driver = TAVIK_SOURCE_DIR "/tests/Korvane/Server/peers/terminal_modes_client.py";
    const std::string prompt = tavik::test::SshdServer::shellPrompt;
    TestServer t;
    t.server->enableShell(std::make_shared<TerminalShellDelegate>(prompt));
    tavik::test::SshdServer sshd;
    auto ours = t.ssh({"-tt"}, "");
    auto theirs = sshdClientArguments(sshd, "ssh", {"-tt"});
    for (auto* command : {&theirs, &ours}) {
        SCOPED_TRACE(command == &ours ? "ours" : "sshd");
        command->insert(command->begin(), {"/usr/bin/python3", driver, prompt, "--"});
        const auto r = runProcess(*command);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        for (const char* expected : {"intr = ^X;", "erase = ^H;", "kill = ^K;", "TERM=vt220"})
            EXPECT_NE(r.out.find(expected), std::string::npos) << expected << " in:\n" << r.out;
    }
}

} // namespace
