// The client's streamed commands and interactive sessions against OpenSSH's sshd and a scripted
// peer: output arrives per stream, exit statuses end the streams, limits hold, sessions close their
// channels whatever their body did.
#include "Korvane/Client/SSHClient.h"
#include "Korvane/KorvaneError.h"
#include "Runtime/Task.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;
using tavik::test::SshdServer;
using Request = rendossh::SSHChannelRequestEvent;

namespace {

// What a stream gave before it ended, and how it ended: the error is null after a clean end, and
// the text is kept either way.
struct Drained {
    std::string text;
    std::exception_ptr error;
};

template <class T> std::string textOf(const T& chunk);
template <> std::string textOf(const rendossh::ByteBuffer& b)
{
    return b.readableString();
}
// The mark is put before each chunk, not each line, so error output that arrives in two pieces
// carries it twice.
template <> std::string textOf(const ExecCommandOutput& o)
{
    return (o.isStderr() ? "[err]" : "") + o.buffer().readableString();
}

// Reads the stream to its end from the test thread.
template <class T> Drained drain(const AsyncThrowingStream<T>& stream)
{
    Drained d;
    try {
        while (auto chunk = await(stream.next()))
            d.text += textOf(*chunk);
    } catch (...) {
        d.error = std::current_exception();
    }
    return d;
}

// Three answers: none for a clean end, the exit status when the command failed, and -1 for any
// other error, so that a comparison with an expected status fails instead of throwing.
std::optional<std::int64_t> failedWith(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const SSHClient::CommandFailed& e) {
        return e.exitCode;
    } catch (...) {
        return -1;
    }
}

bool isKorvaneError(std::exception_ptr error, KorvaneError::Kind kind)
{
    try {
        std::rethrow_exception(error);
    } catch (const KorvaneError& e) {
        return e.kind() == kind;
    } catch (...) {
        return false;
    }
}

tavik::test::SshdOptions withEnvironment()
{
    // sshd ignores variables a client sends unless AcceptEnv names them; without this line
    // TAVIK_GREETING would be empty in the command.
    auto options = quietSessions();
    options.extraConfig.push_back("AcceptEnv TAVIK_*");
    return options;
}

// Reads a session's output until it ends, keeping only standard output.
runtime::Task<std::string> readAll(TTYOutput output)
{
    // The output is a by-value parameter, so the coroutine holds its own through every suspension,
    // whatever the caller does with the original.
    std::string text;
    for (;;) {
        const auto next = output.next();
        auto chunk = co_await next;
        if (!chunk)
            break;
        if (chunk->isStdout())
            text += chunk->buffer().readableString();
    }
    co_return text;
}

// Reads a session's standard output until the text holds `needle` (or the output ends).
runtime::Task<std::string> readUntil(TTYOutput output, std::string needle)
{
    // The whole text is searched each time, so a needle split over two chunks is found: "24" and
    // then " 80". What follows the needle in the last chunk is returned too and is gone for the
    // next reader. When the output ends early the needle is missing from the result, so callers
    // check for it.
    std::string text;
    while (text.find(needle) == std::string::npos) {
        const auto next = output.next();
        auto chunk = co_await next;
        if (!chunk)
            break;
        if (chunk->isStdout())
            text += chunk->buffer().readableString();
    }
    co_return text;
}

std::string peerScript(const std::string& name)
{
    return std::string(TAVIK_SOURCE_DIR) + "/tests/Korvane/Client/peers/" + name;
}

} // namespace

TEST(SSHClientCommandStreamsInterop, StreamsCarryBothOutputsTheEnvironmentAndTheExitStatus)
{
    SshdServer sshd(withEnvironment());
    auto client = await(SSHClient::connect(sshdSettings(sshd)));

    auto ok = await(
        client->executeCommandStream("echo $TAVIK_GREETING; echo warn >&2",
                                     {Request::EnvironmentRequest{"TAVIK_GREETING", "hello", true}}, false));
    auto okOut = drain(ok);
    EXPECT_EQ(okOut.error, nullptr);
    // Searched for, not compared whole, because nothing fixes the order in which the two outputs
    // arrive.
    EXPECT_NE(okOut.text.find("hello\n"), std::string::npos) << okOut.text;
    EXPECT_NE(okOut.text.find("[err]warn\n"), std::string::npos) << okOut.text;

    auto failing = drain(await(client->executeCommandStream("printf abc; exit 2", {}, false)));
    // Output from before the failure still arrives; status 2 then comes as the stream's error, not
    // as an error of the call that opened it.
    EXPECT_EQ(failing.text, "abc");
    EXPECT_EQ(failedWith(failing.error), 2);

    // In a shell the command is typed in once, followed by ";exit".
    auto shell = drain(await(client->executeCommandStream("echo typed", {}, true)));
    EXPECT_EQ(shell.error, nullptr);
    // Compared whole: neither a prompt nor an echo of the typed line may show up in the output.
    EXPECT_EQ(shell.text, "typed\n");
    await(client->close());
}

TEST(SSHClientCommandStreamsInterop, GatheredOutputKeepsItsLimitAndMergesOnlyWhenAsked)
{
    SshdServer sshd(quietSessions());
    auto client = await(SSHClient::connect(sshdSettings(sshd)));
    struct Case {
        std::string command;
        std::int64_t limit;
        bool merge;
        std::string expected; // "too large" for the limit error
    };
    // The limit is inclusive: 10 bytes pass a limit of 10 and 11 do not. Without merging, error
    // output is left out of the result. The sleep keeps the two outputs apart so that they merge
    // in a known order. In the last case "out" alone would fit into 5 bytes, and only with the 6
    // of "errors" are there too many.
    const std::vector<Case> cases{
        {"printf 0123456789", 10, false, "0123456789"},
        {"printf 0123456789a", 10, false, "too large"},
        {"printf out; printf err >&2", 100, false, "out"},
        {"printf out; sleep 0.2; printf err >&2", 100, true, "outerr"},
        {"printf out; printf errors >&2", 5, true, "too large"},
    };
    for (const auto& c : cases) {
        // One handler serves both outcomes: a result where an error was expected differs from the
        // words "too large", and an error where a result was expected fails the second check.
        try {
            auto result = await(client->executeCommand(c.command, c.limit, c.merge, false));
            EXPECT_EQ(result.readableString(), c.expected) << c.command;
        } catch (const KorvaneError& e) {
            EXPECT_EQ(e.kind(), KorvaneError::Kind::commandOutputTooLarge) << c.command;
            EXPECT_EQ(c.expected, "too large") << c.command;
        }
    }
    await(client->close());
}

TEST(SSHClientCommandStreamsInterop, PairedStreamsSplitTheOutputsAndEndTogether)
{
    SshdServer sshd(quietSessions());
    auto client = await(SSHClient::connect(sshdSettings(sshd)));
    auto pair = client->executeCommandPair("printf out; printf err >&2; exit 3", false);
    // Read one after the other, so the error output has to wait in its own stream until standard
    // output has ended. The single exit status must end both.
    auto out = drain(pair.stdout);
    auto err = drain(pair.stderr);
    EXPECT_EQ(out.text, "out");
    EXPECT_EQ(err.text, "err");
    EXPECT_EQ(failedWith(out.error), 3);
    EXPECT_EQ(failedWith(err.error), 3);
    await(client->close());
}

TEST(SSHClientCommandStreamsInterop, RefusedRequestsEndEveryStreamWithTheRefusal)
{
    PythonPeer peer(peerScript("channel_peer.py"));
    auto method = SSHAuthenticationMethod::passwordBased("anyone", "unused");
    SSHClientSettings settings(
        "127.0.0.1", peer.port(), [method] { return method; }, SSHHostKeyValidator::acceptAnything());
    settings.timeouts = patientTimeouts();
    auto client = await(SSHClient::connect(settings));

    auto pair = client->executeCommandPair("refuse", false);
    auto out = drain(pair.stdout);
    auto err = drain(pair.stderr);
    EXPECT_TRUE(isKorvaneError(out.error, KorvaneError::Kind::channelFailure)) << peer.log();
    EXPECT_TRUE(isKorvaneError(err.error, KorvaneError::Kind::channelFailure));

    // The await stands outside drain's try block, so opening the stream has to succeed; the
    // refusal must come out of the stream itself.
    auto stream = drain(await(client->executeCommandStream("refuse", {}, false)));
    EXPECT_TRUE(isKorvaneError(stream.error, KorvaneError::Kind::channelFailure));
    await(client->close());
}

TEST(SSHClientCommandStreamsInterop, PseudoTerminalSessionsFollowTheirSize)
{
    SshdServer sshd(quietSessions());
    auto client = await(SSHClient::connect(sshdSettings(sshd)));
    Request::PseudoTerminalRequest pty;
    pty.wantReply = true;
    pty.term = "xterm-256color";
    pty.terminalCharacterWidth = 80;
    pty.terminalRowHeight = 24;

    auto& loop = client->eventLoop();
    std::string seen;
    // The body runs as a chain of futures while await holds the test's thread, so the locals
    // captured by reference outlive it. Each step starts when the one before it has finished, and
    // the session lasts until the last has.
    await(client->withPTY(pty, {}, [&](TTYOutput output, TTYStdinWriter writer) {
        // Typed only once the shell shows its prompt (what comes earlier may be eaten by its start-up);
        // the size is changed only once the first answer is in, so the two cannot cross.
        return runtime::spawn(loop, readUntil(output, SshdServer::shellPrompt))
            .flatMap([writer](const std::string&) {
                // The terminal echoes the typed line, but the echo holds no numbers and cannot be
                // mistaken for the answer.
                return writer.write(rendossh::ByteBuffer::fromString("stty size\n"));
            })
            .flatMap([&loop, output] { return runtime::spawn(loop, readUntil(output, "24 80")); })
            .flatMap([&seen, writer](const std::string& first) {
                seen = first;
                // Columns come first here, whereas stty prints rows first: 100 by 30 is reported
                // as "30 100", as 80 by 24 was "24 80".
                return writer.changeSize(100, 30, 0, 0);
            })
            .flatMap([writer] { return writer.write(rendossh::ByteBuffer::fromString("stty size; exit\n")); })
            .flatMap([&loop, output] { return runtime::spawn(loop, readAll(output)); })
            .map([&seen](const std::string& rest) { seen += rest; });
    }));
    // Both readers' texts were joined, so one string is searched for the size before the change
    // and the size after it.
    EXPECT_NE(seen.find("24 80"), std::string::npos) << seen;
    EXPECT_NE(seen.find("30 100"), std::string::npos) << seen;
    await(client->close());
}

TEST(SSHClientCommandStreamsInterop, SessionsCloseTheirChannelWhetherTheirBodyEndsOrFails)
{
    SshdServer sshd(quietSessions());
    auto client = await(SSHClient::connect(sshdSettings(sshd)));

    // The body ends while the command still runs: the session closes the channel.
    std::shared_ptr<runtime::Channel> echoChannel;
    std::string echoed;
    await(client->withExec("cat", {}, [&](TTYOutput output, TTYStdinWriter writer) {
        // Kept beyond the session, since the writer is handed only to the body and the test must
        // still see the channel close.
        echoChannel = writer.channel;
        // cat does not end while its input is open, so the body finishes after one echoed chunk
        // with the command still running.
        return writer.write(rendossh::ByteBuffer::fromString("ping\n"))
            .flatMap([output] { return output.next(); })
            .map([&echoed](const std::optional<ExecCommandOutput>& chunk) {
                if (chunk)
                    echoed = chunk->buffer().readableString();
            });
    }));
    EXPECT_EQ(echoed, "ping\n");
    EXPECT_NO_THROW(await(echoChannel->closeFuture()));

    // The command ended and the server closed the channel first: still a clean end.
    EXPECT_NO_THROW(await(client->withExec("true", {}, [&](TTYOutput output, TTYStdinWriter) {
        return runtime::spawn(client->eventLoop(), readAll(output)).map([](const std::string&) {});
    })));

    // A failing body: its error reaches the caller and the channel is closed all the same.
    std::shared_ptr<runtime::Channel> failedChannel;
    try {
        await(client->withExec("cat", {}, [&](TTYOutput, TTYStdinWriter writer) {
            failedChannel = writer.channel;
            // The body fails through the future it returns, not by throwing.
            return client->eventLoop().makeFailedFuture<void>(
                std::make_exception_ptr(std::runtime_error("body failed")));
        }));
        ADD_FAILURE() << "the body's error must reach the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "body failed");
    }
    // Stops the test here if the body never ran; the next lines would use a null channel.
    ASSERT_TRUE(failedChannel);
    EXPECT_NO_THROW(await(failedChannel->closeFuture()));
    EXPECT_FALSE(failedChannel->isActive());

    // The connection is still good for more.
    EXPECT_EQ(await(client->executeCommand("echo still", 100, false, false)).readableString(), "still\n");
    await(client->close());
}
