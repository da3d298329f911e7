#pragma once
// A server of the library on 127.0.0.1 with a fresh Ed25519 host key, one user who logs in with a
// generated key or a password, and the delegates the tests plug in: commands through /bin/sh, an
// echoing shell, and a file system rooted in a temporary folder.

#include "Common/TestSupport.h"
#include "FolderSFTPDelegate.h"
#include "Korvane/ClientLogger.h"
#include "Korvane/Exec/ExecDelegate.h"
#include "Korvane/SFTP/SFTPMessage.h"
#include "Korvane/SFTP/Server/SFTPDelegate.h"
#include "Korvane/Server/SSHServer.h"
#include "Korvane/Shell/Server/ShellDelegate.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

extern char** environ;

namespace korvane::test {

inline const std::string serverUser = "tester";
inline const std::string serverPassword = "open sesame";

class TestAuthDelegate final : public rendossh::RendoSSHServerUserAuthenticationDelegate {
public:
    explicit TestAuthDelegate(std::optional<rendossh::RendoSSHPublicKey> key) : key_(std::move(key)) {}
    rendossh::RendoSSHAvailableUserAuthenticationMethods supportedAuthenticationMethods() const override
    {
        return rendossh::RendoSSHAvailableUserAuthenticationMethods::publicKey() |
               rendossh::RendoSSHAvailableUserAuthenticationMethods::password();
    }
    void requestReceived(rendossh::RendoSSHUserAuthenticationRequest request,
                         runtime::Promise<rendossh::RendoSSHUserAuthenticationOutcome> promise) override
    {
        ++judged;
        bool ok = false;
        if (request.username == serverUser) {
            if (auto* p =
                    std::get_if<rendossh::RendoSSHUserAuthenticationRequest::Password>(&request.request))
                ok = p->password == serverPassword;
            if (auto* k =
                    std::get_if<rendossh::RendoSSHUserAuthenticationRequest::PublicKey>(&request.request))
                ok = key_ && k->publicKey == *key_;
        }
        promise.succeed(ok ? rendossh::RendoSSHUserAuthenticationOutcome::success()
                           : rendossh::RendoSSHUserAuthenticationOutcome::failure());
    }
    // As sshd reads authorized_keys before it checks a signature.
    void publicKeyAcceptable(const std::string& username, const rendossh::RendoSSHPublicKey& key,
                             runtime::Promise<bool> promise) override
    {
        ++keysAsked;
        promise.succeed(username == serverUser && key_ && key == *key_);
    }
    // Requests judged, and keys asked about before any signature was checked.
    std::atomic<int> judged{0};
    std::atomic<int> keysAsked{0};

private:
    std::optional<rendossh::RendoSSHPublicKey> key_;
};

// Runs each command with `shell` -c (/bin/sh unless told) on the output handler's pipes, and
// reports its end as sshd does: its exit status, or the signal that ended it.
class ShellCommandExecDelegate final : public ExecDelegate {
public:
    explicit ShellCommandExecDelegate(std::string shell = "/bin/sh") : shell_(std::move(shell)) {}
    ~ShellCommandExecDelegate() override
    {
        std::lock_guard lock(mutex_);
        for (auto& t : waiters_)
            t.join();
    }

    std::shared_ptr<ExecCommandContext> start(const std::string& command,
                                              std::shared_ptr<ExecOutputHandler> handler) override
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, handler->stdinPipe().readEnd(), 0);
        posix_spawn_file_actions_adddup2(&actions, handler->stdoutPipe().writeEnd(), 1);
        posix_spawn_file_actions_adddup2(&actions, handler->stderrPipe().writeEnd(), 2);
        {
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            if (sigismember(&mask, SIGPIPE) == 1)
                ++startedWithPipeSignalBlocked;
        }
        std::string c = command, sh = shell_;
        char dashC[] = "-c";
        char* argv[] = {sh.data(), dashC, c.data(), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, sh.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        handler->stdinPipe().closeReadEnd();
        handler->stdoutPipe().closeWriteEnd();
        handler->stderrPipe().closeWriteEnd();
        if (rc != 0)
            throw std::system_error(rc, std::generic_category(), "posix_spawn");
        ++started;
        // The server asks to terminate every command whose channel closes, usually long after it
        // ended. Once reaped its pid is free, and on a busy machine soon belongs to another process
        // (another test's, anyone's), which a late SIGTERM would kill. So the child is reaped only
        // under the lock that terminate() takes, and terminate() leaves a reaped child alone.
        struct Child {
            std::mutex mutex;
            bool reaped = false;
        };
        auto child = std::make_shared<Child>();
        {
            std::lock_guard lock(mutex_);
            waiters_.emplace_back([pid, handler, child] {
                siginfo_t info{};
                // Wait for the end without reaping: the pid stays ours (a zombie) until the lock.
                while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
                }
                int status = 0;
                {
                    std::lock_guard childLock(child->mutex);
                    ::waitpid(pid, &status, 0);
                    child->reaped = true;
                }
                if (WIFSIGNALED(status))
                    handler->exitSignal(sigabbrev_np(WTERMSIG(status)), WCOREDUMP(status));
                else
                    handler->succeed(WEXITSTATUS(status));
            });
        }
        struct Running final : ExecCommandContext {
            pid_t pid;
            std::shared_ptr<Child> child;
            std::atomic<int>* inputClosedCount;
            void terminate() override
            {
                std::lock_guard lock(child->mutex);
                if (!child->reaped)
                    ::kill(pid, SIGTERM);
            }
            void inputClosed() override { ++*inputClosedCount; }
        };
        auto running = std::make_shared<Running>();
        running->pid = pid;
        running->child = child;
        running->inputClosedCount = &inputClosed;
        return running;
    }

    void setEnvironmentValue(const std::string& value, const std::string& name) override
    {
        std::lock_guard lock(mutex_);
        environment.emplace_back(name, value);
    }

    std::vector<std::pair<std::string, std::string>> environmentSeen()
    {
        std::lock_guard lock(mutex_);
        return environment;
    }

    std::atomic<int> started{0};
    std::atomic<int> inputClosed{0};
    // Commands started from a delegate thread that had SIGPIPE blocked.
    std::atomic<int> startedWithPipeSignalBlocked{0};

private:
    const std::string shell_;
    std::mutex mutex_;
    std::vector<std::thread> waiters_;
    std::vector<std::pair<std::string, std::string>> environment;
};

// Greets, answers every input message with "echo: " and the bytes, records window sizes, and ends
// (returning normally) after a message that holds "exit" followed by a line end.
class EchoShellDelegate final : public ShellDelegate {
public:
    void startShell(AsyncThrowingStream<ShellClientEvent> inbound, ShellOutboundWriter outbound,
                    SSHShellContext context) override
    {
        {
            std::lock_guard lock(mutex_);
            users.push_back(context.session.username.value_or("?"));
        }
        std::thread sizes([windowSize = context.windowSize, this] {
            for (;;) {
                auto size = windowSize.next().wait();
                if (!size)
                    return;
                std::lock_guard lock(mutex_);
                windowSizes.push_back(*size);
            }
        });
        outbound.write("welcome\n");
        for (;;) {
            auto event = inbound.next().wait();
            if (!event)
                break;
            auto text = std::get<ShellClientEvent::Stdin>(event->value).bytes.readableString();
            outbound.write("echo: " + text);
            if (text.find("exit\n") != std::string::npos || text.find("exit\r") != std::string::npos)
                break;
        }
        outbound.write("bye\n");
        context.windowSize.continuation().finish();
        sizes.join();
        ++ended;
    }

    std::vector<SSHShellContext::WindowSize> sizesSeen()
    {
        std::lock_guard lock(mutex_);
        return windowSizes;
    }

    std::atomic<int> ended{0};
    std::vector<std::string> users;

private:
    std::mutex mutex_;
    std::vector<SSHShellContext::WindowSize> windowSizes;
};

// A TCP client that connects and then does nothing an SSH server could act on: it sends at most
// its version line and never authenticates.
class IdleClient {
public:
    explicit IdleClient(int port, bool sendVersion = true)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::system_error(errno, std::generic_category(), "connect");
        if (sendVersion) {
            // A server that refuses the connection may have closed it already: not an error here.
            const char version[] = "SSH-2.0-IdleClient\r\n";
            (void)::send(fd_, version, sizeof version - 1, MSG_NOSIGNAL);
        }
    }
    ~IdleClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    IdleClient(const IdleClient&) = delete;
    IdleClient& operator=(const IdleClient&) = delete;

    // True once the server has closed the connection; reads (and drops) what the server sent
    // before, waiting at most `bound` for the close.
    bool closedByServer(std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (closed_)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0)
                return false;
            char buffer[4096];
            const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                closed_ = true;
        }
    }

private:
    int fd_ = -1;
    bool closed_ = false;
};

// OpenSSH's ssh or sftp (`program`) against `sshd`, with `extra` options; the destination comes last.
inline std::vector<std::string> sshdClientArguments(const tavik::test::SshdServer& sshd,
                                                    const std::string& program,
                                                    std::vector<std::string> extra = {})
{
    std::vector<std::string> args{program,
                                  "-F",
                                  "/dev/null",
                                  "-i",
                                  sshd.clientKeyPath("ed25519"),
                                  program == "sftp" ? "-P" : "-p",
                                  std::to_string(sshd.port()),
                                  "-o",
                                  "IdentitiesOnly=yes",
                                  "-o",
                                  "BatchMode=yes",
                                  "-o",
                                  "StrictHostKeyChecking=no",
                                  "-o",
                                  "UserKnownHostsFile=/dev/null",
                                  "-o",
                                  "LogLevel=ERROR"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(sshd.user() + "@127.0.0.1");
    return args;
}

// A delegate pool for handlers tested without a server.
inline std::shared_ptr<DelegatePool> testPool(std::size_t threads = 8, std::size_t queueLength = 64)
{
    return std::make_shared<DelegatePool>(threads, queueLength);
}

// The server with a generated client key (for OpenSSH's ssh and sftp) on its own loop group.
struct TestServer {
    explicit TestServer(
        SSHAlgorithms algorithms = {},
        std::unordered_set<SSHProtocolOption, SSHProtocolOptionHash> options = {},
        SSHServerSettings settings = {},
        std::shared_ptr<rendossh::RendoSSHServerUserAuthenticationDelegate> authentication = nullptr)
    {
        tavik::test::generateKey("ed25519", keyPath());
        auto key =
            rendossh::RendoSSHPublicKey::fromOpenSSHPublicKey(tavik::test::readFile(keyPath() + ".pub"));
        server = SSHServer::host("127.0.0.1", 0,
                                 {rendossh::RendoSSHPrivateKey(rendossh::Ed25519PrivateKey::generate())},
                                 std::move(algorithms), std::move(options), logger(),
                                 authentication ? authentication : std::make_shared<TestAuthDelegate>(key),
                                 group, settings)
                     .wait();
    }
    explicit TestServer(SSHServerSettings settings) : TestServer({}, {}, settings) {}
    ~TestServer()
    {
        try {
            server->close().wait();
        } catch (...) {
        }
        // No delegate thread may outlive the loops it reports to.
        server->delegate()->pool->waitUntilIdle(std::chrono::seconds(10));
    }

    static std::shared_ptr<spdlog::logger> logger();
    std::string keyPath() const { return dir.file("id_ed25519"); }

    // OpenSSH's ssh against this server.
    std::vector<std::string> sshArguments(const std::string& program) const
    {
        return {program,
                "-i",
                keyPath(),
                "-o",
                "StrictHostKeyChecking=no",
                "-o",
                "UserKnownHostsFile=/dev/null",
                "-o",
                "BatchMode=yes",
                "-o",
                "IdentitiesOnly=yes",
                "-o",
                "LogLevel=ERROR",
                "-F",
                "/dev/null"};
    }
    std::vector<std::string> ssh(std::vector<std::string> extra, const std::string& command) const
    {
        auto args = sshArguments("ssh");
        args.insert(args.end(), {"-p", std::to_string(server->port())});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(serverUser + "@127.0.0.1");
        if (!command.empty())
            args.push_back(command);
        return args;
    }

    tavik::test::TempDir dir;
    // The process-wide group outlives every delegate thread that may still report to it.
    runtime::EventLoopGroup& group = runtime::EventLoopGroup::shared();
    std::shared_ptr<SSHServer> server;
};

inline std::shared_ptr<spdlog::logger> TestServer::logger()
{
    return clientLogger("io.tavik.server-tests");
}

} // namespace korvane::test
