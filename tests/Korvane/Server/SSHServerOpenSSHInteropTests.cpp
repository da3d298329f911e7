// OpenSSH's ssh and sftp against the library's server: commands with their output, standard error
// and exit status, a shell, and an SFTP session that puts, lists, renames, gets and removes files.
#include "Korvane/Algorithms/RSAPublicKey.h"
#include "Korvane/Algorithms/RSASignature.h"
#include "PipeSignalBit.h"
#include "ServerFixture.h"
#include "Support/SSHClientTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <sstream>

using namespace korvane;
using namespace korvane::test;
using tavik::test::ProcessOptions;
using tavik::test::runProcess;

namespace {

// OpenSSH's sftp running the batch file against the server.
tavik::test::ProcessResult runSftpBatch(const TestServer& t, const std::string& batch)
{
    auto args = t.sshArguments("sftp");
    args.insert(args.end(), {"-P", std::to_string(t.server->port()), "-b", batch, serverUser + "@127.0.0.1"});
    return runProcess(args);
}

TEST(SSHServerOpenSSHInterop, ExecRunsCommandsWithTheirOutputAndExitStatus)
{
    TestServer t;
    auto exec = std::make_shared<ShellCommandExecDelegate>();
    t.server->enableExec(exec);
    struct Case {
        const char* command;
        std::string input;
        std::string out;
        std::string err;
        int exitCode;
    };
    const std::vector<Case> cases{
        {"echo ok", "", "ok\n", "", 0},
        {"echo to-err >&2; echo to-out; exit 3", "", "to-out\n", "to-err\n", 3},
        {"exit 255", "", "", "", 255},
        // The client's end of file ends the command's input.
        {"cat; echo done", "first line\nsecond\n", "first line\nsecond\ndone\n", "", 0},
        {"head -c 300000 /dev/zero | tr '\\0' y", "", std::string(300000, 'y'), "", 0},
        // The command's bytes as sent, a Latin-1 one among them.
        {"printf %s caf\xe9 | od -An -tx1", "", " 63 61 66 e9\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ProcessOptions options;
        options.input = c.input;
        const auto r = runProcess(t.ssh({}, c.command), options);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(exec->started.load(), static_cast<int>(cases.size()));
}

// The delegate threads the server starts, and the commands they start, find SIGPIPE neither
// blocked nor ignored: a pipeline whose reader has gone ends its writer. bash, unlike dash, keeps
// the mask it was given for what it runs.
TEST(SSHServerOpenSSHInterop, CommandsMeetSIGPIPEAsAnyProgramDoes)
{
    TestServer t;
    auto exec = std::make_shared<ShellCommandExecDelegate>("/bin/bash");
    t.server->enableExec(exec);
    ProcessOptions options;
    options.timeout = std::chrono::seconds(30); // bounds a writer that never learns its reader left
    const auto status = runProcess(t.ssh({}, "grep -E '^Sig(Blk|Ign):' /proc/self/status"), options);
    ASSERT_EQ(status.exitCode, 0) << status.err;
    EXPECT_FALSE(pipeSignalBitSet(status.out, "SigBlk")) << status.out;
    EXPECT_FALSE(pipeSignalBitSet(status.out, "SigIgn")) << status.out;

    struct Case {
        const char* command;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"while :; do echo y; done 2>/dev/null | head -1", "y\n", ""},
        {"yes | head -1", "y\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto r = runProcess(t.ssh({}, c.command), options);
        EXPECT_EQ(r.exitCode, 0) << "the writer went on after its reader had gone";
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(exec->startedWithPipeSignalBlocked.load(), 0);
    EXPECT_EQ(exec->started.load(), 3);
}

TEST(SSHServerOpenSSHInterop, ACommandThatCannotStartEndsTheSessionAtOnce)
{
    struct Unstartable final : ExecDelegate {
        std::shared_ptr<ExecCommandContext> start(const std::string&,
                                                  std::shared_ptr<ExecOutputHandler>) override
        {
            throw std::runtime_error("no such program");
        }
        void setEnvironmentValue(const std::string&, const std::string&) override {}
    };
    TestServer t;
    t.server->enableExec(std::make_shared<Unstartable>());
    ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    const auto r = runProcess(t.ssh({}, "anything"), options);
    // ssh is told the request failed and the channel closes; it is not left waiting.
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.exitCode, 128 + SIGKILL) << "ssh had to be killed";
    EXPECT_EQ(r.out, "");
}

// With the library's full set the server offers every MAC once, and runs whichever cipher and MAC
// OpenSSH picks on its own from the offer (cipher first, then the client's first MAC the server
// has): aes256-ctr with hmac-sha1 included, which only aes128-ctr brings into the offer.
TEST(SSHServerOpenSSHInterop, EveryPairOpenSSHPicksFromTheOfferRuns)
{
    TestServer t(SSHAlgorithms::all());
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    struct Case {
        std::vector<std::string> options;
        std::string chosen; // ssh's "kex: server->client cipher: ..." words
    };
    const Case cases[] = {
        {{"-c", "aes256-ctr", "-m", "hmac-sha1,hmac-sha2-256"}, "cipher: aes256-ctr MAC: hmac-sha1"},
        {{"-c", "aes128-ctr", "-m", "hmac-sha2-512"}, "cipher: aes128-ctr MAC: hmac-sha2-512"},
        {{"-c", "aes256-gcm@openssh.com", "-m", "hmac-sha2-512-etm@openssh.com"},
         "cipher: aes256-gcm@openssh.com MAC: <implicit>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        auto options = c.options;
        options.push_back("-v"); // after LogLevel=ERROR, -v still raises the level
        // Several packets each way under the pair.
        const auto r = runProcess(t.ssh(options, "head -c 100000 /dev/zero | tr '\\0' x | wc -c"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "100000\n");
        EXPECT_NE(r.err.find("kex: server->client " + c.chosen), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Corrupted MAC"), std::string::npos) << r.err;
    }
    // What the server offers: each MAC once.
    const auto r = runProcess(t.ssh({"-vv"}, "true"));
    const auto at = r.err.find("peer server KEXINIT proposal");
    ASSERT_NE(at, std::string::npos) << r.err;
    const auto macs = r.err.find("MACs ctos: ", at);
    ASSERT_NE(macs, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(macs, r.err.find_first_of("\r\n", macs) - macs),
              "MACs ctos: hmac-sha2-256,hmac-sha2-512,hmac-sha1");
}

TEST(SSHServerOpenSSHInterop, EnvironmentRequestsReachTheDelegateValueFirst)
{
    TestServer t;
    auto exec = std::make_shared<ShellCommandExecDelegate>();
    t.server->enableExec(exec);
    const auto r = runProcess(t.ssh({"-o", "SetEnv=GREETING=hello"}, "echo ok"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
    const std::vector<std::pair<std::string, std::string>> expected{{"GREETING", "hello"}};
    EXPECT_TRUE(korvane::test::eventually([&] { return exec->environmentSeen() == expected; },
                                          std::chrono::seconds(10)));
}

TEST(SSHServerOpenSSHInterop, ServicesWithoutADelegateAreRefused)
{
    TestServer t;
    const auto exec = runProcess(t.ssh({}, "echo ok"));
    EXPECT_NE(exec.exitCode, 0);
    EXPECT_EQ(exec.out, "");
    ProcessOptions options;
    options.input = "hello\n";
    const auto shell = runProcess(t.ssh({"-T"}, ""), options);
    EXPECT_NE(shell.exitCode, 0);
    EXPECT_EQ(shell.out, "");
}

// OpenSSH 8.8 and later sign with an RSA key only under rsa-sha2-256 or rsa-sha2-512, which they
// use once the server names them in "server-sig-algs"; asyncssh asks whether the key would do under
// such a name before it signs. SHA-1 "ssh-rsa" signatures are refused, as sshd refuses them.
TEST(SSHServerOpenSSHInterop, RSAKeysSignInUnderTheSHA2Names)
{
    rendossh::RendoSSHAlgorithms::registerPublicKey<Insecure::RSA::PublicKey, Insecure::RSA::Signature>();
    for (const int bits : {2048, 4096}) {
        SCOPED_TRACE(bits);
        tavik::test::TempDir keys;
        const auto rsaKey = keys.file("id_rsa");
        tavik::test::generateKey("rsa", rsaKey, "", {"-b", std::to_string(bits)});
        TestServer t(SSHAlgorithms::all(), {}, {},
                     std::make_shared<TestAuthDelegate>(rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(
                         tavik::test::readFile(rsaKey + ".pub"))));
        t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
        auto args = t.ssh({}, "echo ok");
        std::replace(args.begin(), args.end(), t.keyPath(), rsaKey);
        const auto r = runProcess(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "ok\n");

        const auto peer = TAVIK_SOURCE_DIR "/tests/Korvane/Server/peers/key_login_client.py";
        const auto port = std::to_string(t.server->port());
        struct Case {
            std::vector<std::string> algorithms;
            std::string out;
        };
        const std::vector<Case> cases{
            {{}, "signed in\nok\n"},
            {{"rsa-sha2-256"}, "signed in\nok\n"},
            {{"ssh-rsa"}, "refused\n"},
        };
        for (const auto& c : cases) {
            std::vector<std::string> argv{"/usr/bin/python3", peer, port, serverUser, rsaKey};
            argv.insert(argv.end(), c.algorithms.begin(), c.algorithms.end());
            const auto a = runProcess(argv);
            EXPECT_EQ(a.exitCode, 0) << a.err;
            EXPECT_EQ(a.out, c.out) << (c.algorithms.empty() ? "server's choice" : c.algorithms[0]) << a.err;
        }
    }
}

// A shell hears the end of its input (ssh -T with input from /dev/null or a pipe), and the client
// learns how it ended: ssh exits with the status the shell reported, 0 when it reported none.
TEST(SSHServerOpenSSHInterop, ShellHearsTheEndOfItsInputAndEndsWithItsStatus)
{
    // Ends like the echoing shell, but reports status 3.
    struct FailingShell final : ShellDelegate {
        void startShell(AsyncThrowingStream<ShellClientEvent> inbound, ShellOutboundWriter outbound,
                        SSHShellContext) override
        {
            while (inbound.next().wait()) {
            }
            outbound.write("giving up\n");
            outbound.exit(3);
        }
    };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string input;
        bool fails;
        std::string out;
        int exitCode;
    };
    const std::vector<Case> cases{
        {"shell says exit", {}, "hello there\nexit\n", false, "welcome\necho: hello there\nexit\nbye\n", 0},
        {"input from /dev/null", {"-n"}, "", false, "welcome\nbye\n", 0},
        {"input from a pipe", {}, "hello\n", false, "welcome\necho: hello\nbye\n", 0},
        {"no input at all", {}, "", false, "welcome\nbye\n", 0},
        {"a shell that fails", {}, "hello\n", true, "giving up\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer t;
        auto shell = std::make_shared<EchoShellDelegate>();
        if (c.fails)
            t.server->enableShell(std::make_shared<FailingShell>());
        else
            t.server->enableShell(shell);
        ProcessOptions options;
        options.input = c.input;
        options.timeout = std::chrono::seconds(30); // bounds a shell that never hears the end
        auto extra = c.options;
        extra.push_back("-T");
        const auto r = runProcess(t.ssh(extra, ""), options);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(r.out, c.out);
        if (!c.fails) {
            EXPECT_EQ(shell->ended.load(), 1);
            ASSERT_EQ(shell->users.size(), 1u);
            EXPECT_EQ(shell->users[0], serverUser);
        }
    }
}

// A command or a shell ended by a signal is reported as such (exit-signal), not as a status.
TEST(SSHServerOpenSSHInterop, ASignalThatEndsACommandOrAShellReachesTheClient)
{
    struct HungUpShell final : ShellDelegate {
        void startShell(AsyncThrowingStream<ShellClientEvent>, ShellOutboundWriter outbound,
                        SSHShellContext) override
        {
            outbound.write("hanging up\n");
            outbound.exitSignal("HUP", false, "line dropped");
        }
    };
    TestServer t;
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    t.server->enableShell(std::make_shared<HungUpShell>());
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    const auto r = runProcess(
        {"/usr/bin/python3", TAVIK_SOURCE_DIR "/tests/Korvane/Server/peers/exit_report_client.py",
         std::to_string(t.server->port()), serverUser, serverPassword, "kill -TERM $$", "exit 7", "-"},
        options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "kill -TERM $$: signal TERM core False message ''\n"
                     "exit 7: status 7\n"
                     "-: signal HUP core False message 'line dropped'\n")
        << r.err;
}

// A shell holds a delegate thread for its life; one beyond them is refused at once.
TEST(SSHServerOpenSSHInterop, AShellBeyondTheThreadsIsRefusedAtOnce)
{
    struct HeldShell final : ShellDelegate {
        void startShell(AsyncThrowingStream<ShellClientEvent>, ShellOutboundWriter outbound,
                        SSHShellContext) override
        {
            ++started;
            outbound.write("held\n");
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return release; });
        }
        void letGo()
        {
            {
                std::lock_guard lock(mutex);
                release = true;
            }
            released.notify_all();
        }
        std::atomic<int> started{0};
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
    };
    SSHServerSettings settings;
    settings.delegateThreads = 3; // shells never take the last one: two at most
    TestServer t(settings);
    auto shell = std::make_shared<HeldShell>();
    t.server->enableShell(shell);
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    std::vector<std::thread> holders;
    std::vector<tavik::test::ProcessResult> held(2);
    for (int i = 0; i < 2; ++i)
        holders.emplace_back([&, i] { held[i] = runProcess(t.ssh({"-T"}, ""), options); });
    EXPECT_TRUE(
        korvane::test::eventually([&] { return shell->started.load() == 2; }, std::chrono::seconds(30)));
    options.timeout = std::chrono::seconds(30);
    const auto refused = runProcess(t.ssh({"-T", "-v"}, ""), options);
    shell->letGo();
    for (auto& holder : holders)
        holder.join();
    EXPECT_EQ(shell->started.load(), 2);
    EXPECT_EQ(refused.exitCode, 255) << refused.err;
    EXPECT_NE(refused.err.find("shell request failed on channel 0"), std::string::npos) << refused.err;
    for (const auto& r : held) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "held\n");
    }
}

TEST(SSHServerOpenSSHInterop, ATerminalIsGrantedToAShellAndRefusedToACommand)
{
    // ssh -tt asks for a terminal and then for the service, and matches the answers to the
    // requests by their order; -vv shows which request each answer was taken for.
    struct Case {
        const char* name;
        bool shell;
        std::string command;
        std::vector<std::string> told;
    };
    const std::vector<Case> cases{
        {"shell", true, "", {"PTY allocation request accepted", "shell request accepted"}},
        // A command runs on pipes; ssh -tt, told so, gives up on the session.
        {"command", false, "echo ok", {"PTY allocation request failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer t;
        auto shell = std::make_shared<EchoShellDelegate>();
        if (c.shell)
            t.server->enableShell(shell);
        else
            t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
        ProcessOptions options;
        options.input = "exit\n";
        options.timeout = std::chrono::seconds(30);
        const auto r = runProcess(t.ssh({"-tt", "-vv"}, c.command), options);
        EXPECT_NE(r.exitCode, 128 + SIGKILL) << "ssh waited for an answer that never came";
        for (const auto& line : c.told)
            EXPECT_NE(r.err.find(line + " on channel 0"), std::string::npos) << line << "\n" << r.err;
        if (c.shell) {
            EXPECT_NE(r.out.find("welcome"), std::string::npos) << r.out;
            EXPECT_EQ(shell->ended.load(), 1);
        }
    }

    // A client that waits for each answer before it asks the next question.
    TestServer t;
    auto shell = std::make_shared<EchoShellDelegate>();
    t.server->enableExec(std::make_shared<ShellCommandExecDelegate>());
    for (const bool withShell : {true, false}) {
        SCOPED_TRACE(withShell ? "paramiko, shell" : "paramiko, commands only");
        t.server->enableShell(withShell ? shell : nullptr);
        ProcessOptions options;
        options.timeout = std::chrono::seconds(30);
        const auto r = runProcess({"/usr/bin/python3",
                                   TAVIK_SOURCE_DIR "/tests/Korvane/Server/peers/terminal_session_client.py",
                                   std::to_string(t.server->port()), serverUser, serverPassword},
                                  options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, withShell ? "terminal granted\nshell started\nwelcome|echo: exit|bye|\ncommand: ok\n"
                                   : "terminal refused\nshell refused\ncommand: ok\n")
            << r.err;
    }
    // The granted terminal's size is the shell's first window size.
    EXPECT_EQ(shell->sizesSeen(), (std::vector<SSHShellContext::WindowSize>{{132, 50}}));
}

TEST(SSHServerOpenSSHInterop, SftpPutsListsRenamesGetsAndRemovesFiles)
{
    TestServer t;
    tavik::test::TempDir root;
    tavik::test::TempDir local;
    t.server->enableSFTP(std::make_shared<FolderSFTPDelegate>(root.path()));
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "line " + std::to_string(i) + "\n";
    tavik::test::writeFile(local.file("small.txt"), "small file\n");
    tavik::test::writeFile(local.file("big.txt"), big);
    const std::string batch = "put " + local.file("small.txt") + " small.txt\n" + //
                              "put " + local.file("big.txt") + " big.txt\n" +     //
                              "mkdir sub\n"                                       //
                              "ls -1\n"                                           //
                              "rename small.txt sub/renamed.txt\n"                //
                              "get sub/renamed.txt " +
                              local.file("back.txt") + "\n" +                      //
                              "get big.txt " + local.file("big-back.txt") + "\n" + //
                              "rm big.txt\n"                                       //
                              "ls -1\n";
    tavik::test::writeFile(local.file("batch"), batch);
    const auto r = runSftpBatch(t, local.file("batch"));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tavik::test::readFile(local.file("back.txt")), "small file\n");
    EXPECT_EQ(tavik::test::readFile(local.file("big-back.txt")), big);
    EXPECT_EQ(tavik::test::readFile(root.file("sub/renamed.txt")), "small file\n");
    EXPECT_FALSE(std::filesystem::exists(root.file("big.txt")));
    EXPECT_FALSE(std::filesystem::exists(root.file("small.txt")));
    // The first listing shows the three entries, the last only the folder.
    EXPECT_NE(r.out.find("big.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("small.txt"), std::string::npos) << r.out;
}

// Names are bytes: two Latin-1 names that differ in one byte are two files, each fetched by its own
// name; an empty folder lists as empty.
TEST(SSHServerOpenSSHInterop, SftpKeepsNamesThatAreNotUTF8AndListsAnEmptyFolder)
{
    TestServer t;
    tavik::test::TempDir root;
    tavik::test::TempDir local;
    t.server->enableSFTP(std::make_shared<FolderSFTPDelegate>(root.path()));
    const std::string first = "a\xe9.txt", second = "a\xe8.txt", resume = "r\xe9sum\xe9.txt";
    tavik::test::writeFile(local.file(first), "first\n");
    tavik::test::writeFile(local.file(second), "second\n");
    tavik::test::writeFile(root.file(resume), "resume\n");
    std::filesystem::create_directories(root.file("empty"));
    const std::string batch = "lcd " + local.path() + "\n" + //
                              "put a*.txt\n"                 //
                              "ls -1 empty\n"                //
                              "get " +
                              resume + " " + local.file("fetched.txt") + "\n";
    tavik::test::writeFile(local.file("batch"), batch);
    const auto r = runSftpBatch(t, local.file("batch"));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tavik::test::namesIn(root.path()), (std::vector<std::string>{second, first, "empty", resume}));
    EXPECT_EQ(tavik::test::readFile(root.file(first)), "first\n");
    EXPECT_EQ(tavik::test::readFile(root.file(second)), "second\n");
    EXPECT_EQ(tavik::test::readFile(local.file("fetched.txt")), "resume\n");
    EXPECT_EQ(r.err.find("Couldn't"), std::string::npos) << r.err;
}

TEST(SSHServerOpenSSHInterop, SftpCarriesOnAfterRequestsThatFail)
{
    TestServer t;
    tavik::test::TempDir root;
    tavik::test::TempDir local;
    t.server->enableSFTP(std::make_shared<FolderSFTPDelegate>(root.path()));
    tavik::test::writeFile(local.file("small.txt"), "small file\n");
    // Each failing command (a folder that exists, one that does not) is reported, and the session
    // serves the commands after it.
    const std::string batch = "mkdir sub\n"
                              "-mkdir sub\n"
                              "-rmdir missing\n"
                              "-get missing.txt " +
                              local.file("missing.txt") + "\n" + //
                              "put " + local.file("small.txt") + " sub/small.txt\n";
    tavik::test::writeFile(local.file("batch"), batch);
    const auto r = runSftpBatch(t, local.file("batch"));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tavik::test::readFile(root.file("sub/small.txt")), "small file\n");
}

TEST(SSHServerOpenSSHInterop, SftpListsAFolderTooLargeForOneReply)
{
    TestServer t;
    tavik::test::TempDir root;
    tavik::test::TempDir local;
    t.server->enableSFTP(std::make_shared<FolderSFTPDelegate>(root.path()));
    // About 1.3 MB of names, more than OpenSSH's sftp takes in one packet (256 KiB): the folder
    // comes over many READDIRs, every name once.
    std::set<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        const auto name = std::to_string(i) + std::string(200, 'n');
        names.insert(name);
        tavik::test::writeFile(root.file(name), "");
    }
    tavik::test::writeFile(local.file("batch"), "ls -1\n");
    const auto r = runSftpBatch(t, local.file("batch"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> listed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find(std::string(200, 'n')) != std::string::npos)
            listed.insert(line);
    EXPECT_EQ(listed, names);
}

// Nothing outside the delegate's root is read or written, whatever the path says and whoever made
// the links on the way: links made through sftp (one through another among them), links found on
// disk, absolute and relative, and ".." in requests. Links that stay inside still work.
TEST(SSHServerOpenSSHInterop, SftpRefusesPathsOutsideTheDelegatesRoot)
{
    namespace fs = std::filesystem;
    TestServer t;
    tavik::test::TempDir parent;
    const std::string root = parent.file("root");
    tavik::test::TempDir local;
    const std::string src = local.file("src"), stolen = local.file("stolen");
    fs::create_directories(root);
    t.server->enableSFTP(std::make_shared<FolderSFTPDelegate>(root));
    tavik::test::writeFile(src, "planted\n");
    struct Case {
        const char* name;
        std::string commands;
        // Links made on disk before, by someone other than the client: name in the root, target.
        std::vector<std::pair<std::string, std::string>> onDisk = {};
    };
    const std::vector<Case> cases{
        {"a link to the root, then a link to its parent through it",
         "ln -s . x\n-ln -s .. x/y\n-get x/y/secret.txt " + stolen + "\n-put " + src + " x/y/planted.txt"},
        {"\"..\" in requests",
         "-get ../secret.txt " + stolen + "\n-get dir/../../secret.txt " + stolen + "\n-put " + src +
             " ../planted.txt\n-mkdir ../made\n-rename inside.txt ../moved.txt\n-chmod 600 ../secret.txt"},
        {"relative links out", "-ln -s ../secret.txt rel\n-get rel " + stolen +
                                   "\n-ln -s ../.. dir/up\n-get dir/up/secret.txt " + stolen},
        {"absolute links", "-ln -s " + parent.file("secret.txt") + " abs\n-get abs " + stolen +
                               "\n-ln -s /etc/hostname host\n-get host " + stolen},
        {"links through links",
         "ln -s . p\nln -s p q\n-ln -s ../.. q/r\n-ln -s q/.. s\n-get s/secret.txt " + stolen},
        {"links found on disk",
         "-get up/secret.txt " + stolen + "\n-get abs/secret.txt " + stolen + "\n-get dir/deep " + stolen +
             "\n-get a/secret.txt " + stolen + "\n-put " + src + " up/planted.txt\n-put " + src +
             " a/planted.txt\n-mkdir up/made\n-rename up/secret.txt moved.txt\n-chmod 600 dir/deep\n-rm "
             "up/secret.txt\n-ln -s x up/planted-link",
         {{"up", ".."},
          {"abs", parent.path()},
          {"dir/deep", "../../secret.txt"},
          {"a", "b"},
          {"b", "c"},
          {"c", "dir/../.."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::create_directories(root + "/dir");
        tavik::test::writeFile(root + "/inside.txt", "inside\n", 0644);
        tavik::test::writeFile(parent.file("secret.txt"), "secret\n", 0644);
        const auto mode = fs::status(parent.file("secret.txt")).permissions();
        for (const auto& [name, target] : c.onDisk)
            fs::create_symlink(target, root + "/" + name);
        tavik::test::writeFile(local.file("batch"), c.commands + "\n");
        const auto r = runSftpBatch(t, local.file("batch"));
        // Every command ran (those that may fail are marked so).
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_FALSE(fs::exists(stolen)) << r.out << r.err;
        EXPECT_EQ(tavik::test::namesIn(parent.path()), (std::vector<std::string>{"root", "secret.txt"}));
        EXPECT_EQ(tavik::test::readFile(parent.file("secret.txt")), "secret\n");
        EXPECT_EQ(fs::status(parent.file("secret.txt")).permissions(), mode);
        EXPECT_EQ(tavik::test::readFile(root + "/inside.txt"), "inside\n");
    }

    // Links and ".." that stay inside the root work as with sftp-server.
    fs::remove_all(root);
    fs::create_directories(root + "/dir");
    tavik::test::writeFile(root + "/inside.txt", "inside\n", 0644);
    fs::create_symlink("../inside.txt", root + "/dir/back");
    tavik::test::writeFile(local.file("batch"),
                           "ln -s dir d\nput " + src + " d/ok.txt\nget dir/../inside.txt " +
                               local.file("fetched") + "\nget d/back " + local.file("fetched-back") +
                               "\nln -s ../inside.txt dir/again\n");
    const auto r = runSftpBatch(t, local.file("batch"));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(tavik::test::readFile(root + "/dir/ok.txt"), "planted\n");
    EXPECT_EQ(tavik::test::readFile(local.file("fetched")), "inside\n");
    EXPECT_EQ(tavik::test::readFile(local.file("fetched-back")), "inside\n");
    EXPECT_EQ(fs::read_symlink(root + "/dir/again"), "../inside.txt");
}

} // namespace
