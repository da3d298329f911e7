/*
 * Runs a private sshd out of one temporary folder that holds its keys, configuration and log. The
 * constructor makes the folder, picks a port, generates both key pairs, writes the configuration,
 * forks the server and returns once the port accepts a connection. stop() undoes this and serves
 * both the destructor and the constructor's failure paths.
 */
#include "Support/OwnSshd.h"

#include "Support/ReadFile.h"
#include "Support/RunProgram.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace peers {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back; the socket
// is then closed so that sshd can bind the number itself.
int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace

OwnSshd::OwnSshd(const std::string& clientKeyType, const std::string& home)
{
    char pattern[] = "/tmp/bench-sshd-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("no temporary folder for sshd");
    dir_ = pattern;
    port_ = freePort();
    if (runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir_ + "/host"}) != 0 ||
        runProgram({"ssh-keygen", "-q", "-t", clientKeyType, "-N", "", "-f", dir_ + "/client"}) != 0) {
        // A constructor that throws gets no destructor call, so the folder has to be removed here.
        stop();
        throw std::runtime_error("ssh-keygen failed");
    }
    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // sshd starts.
    std::ofstream(dir_ + "/authorized_keys") << readFile(dir_ + "/client.pub");
    std::ofstream config(dir_ + "/sshd_config");
    config << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << dir_ << "/host\n"
           << "AuthorizedKeysFile " << dir_ << "/authorized_keys\nPidFile " << dir_ << "/sshd.pid\n"
           << "StrictModes no\nUsePAM no\nPermitRootLogin yes\nPasswordAuthentication no\n"
           << "KbdInteractiveAuthentication no\n"
           << "Subsystem sftp /usr/lib/openssh/sftp-server" << (home.empty() ? std::string() : " -d " + home)
           << "\nLogLevel ERROR\nSetEnv SHLVL=5" << (home.empty() ? std::string() : " HOME=" + home) << "\n";
    // Flushes the configuration before the fork; the child reads it by path.
    config.close();
    // sshd started as root expects this folder for privilege separation; the result is ignored, as
    // it may already exist.
    if (getuid() == 0)
        mkdir("/run/sshd", 0755);
    pid_ = fork();
    if (pid_ == 0) {
        int sink = ::open((dir_ + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(sink, 2);
        // -D keeps sshd in the foreground, so pid_ stays the server's own process, and -e sends
        // its log to standard error, which now leads to sshd.log.
        execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (dir_ + "/sshd_config").c_str(), nullptr);
        // Reached only if execl fails; _exit leaves without running the parent's exit handlers in
        // the child.
        _exit(127);
    }
    // Up to 200 tries 50 ms apart, about 10 seconds in all.
    for (int i = 0; i < 200 && !listening(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!listening()) {
        // Read first, because stop() deletes the folder with the log in it.
        const auto log = readFile(dir_ + "/sshd.log");
        stop();
        throw std::runtime_error("sshd did not start: " + log);
    }
}

OwnSshd::~OwnSshd()
{
    stop();
}

void OwnSshd::stop()
{
    // The test also keeps -1 away from kill, where it would address every process the user may
    // signal. Resetting pid_ and dir_ makes a second call do nothing.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    std::error_code ignored;
    if (!dir_.empty())
        std::filesystem::remove_all(dir_, ignored);
    dir_.clear();
}

bool OwnSshd::listening() const
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    auto a = loopback(port_);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

} // namespace peers
