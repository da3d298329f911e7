#pragma once
// Helpers shared by every test: temporary folders, child processes and real peers started on
// loopback. No Qt, no project code, so any test executable may link them.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavik::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string file(const std::string& relative) const;

private:
    std::string path_;
};

struct ProcessResult {
    int exitCode = -1; // 128 + signal number when the child was killed by a signal
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string input;                          // written to the child's standard input
    std::map<std::string, std::string> env;     // added to (or replacing in) the environment
    std::optional<std::string> cwd;             // working folder of the child
    std::chrono::milliseconds timeout{120'000}; // the child is killed after this long
};

// Runs argv[0] (searched on PATH) to completion and collects both output streams.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The first of `programs` that no folder on PATH holds as an executable; empty when all are there.
// A test that starts programs asks this first, so a machine without one fails at once, naming it.
std::string missingProgram(const std::vector<std::string>& programs);

// Writes a file (creating or truncating it) with the given permission bits.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string readFile(const std::string& path);
// The names of the entries directly in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder);

// Whether the calling thread has SIGPIPE blocked, and blocking it there (as a caller that chose
// to handle broken pipes itself would).
bool pipeSignalBlockedHere();
void blockPipeSignalHere();

// How far this process's resident memory peaks above where it stood when the meter was made; the
// kernel's record of the peak is reset then, so each meter sees its own.
class PeakMemory {
public:
    PeakMemory();
    std::size_t growth() const;
    // Resident memory now, above where it stood when the meter was made (0 below it).
    std::size_t kept() const;

private:
    std::size_t before_ = 0;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();
// Waits until something accepts connections on 127.0.0.1:port.
bool waitForTcpPort(int port, std::chrono::milliseconds timeout);
// For a peer started on port 0 that writes "ready PORT" to its log once it listens: that port, or
// 0 when the line did not come within the timeout or the process ended first.
int waitForReadyPort(const std::string& logPath, std::chrono::milliseconds timeout);

// A child process that runs until destroyed (SIGTERM, then SIGKILL).
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath,
                      const std::map<std::string, std::string>& env = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void stop();

private:
    pid_t pid_ = -1;
};

struct SshdOptions {
    // Host key types sshd offers: any of "ed25519", "ecdsa" (P-256), "ecdsa384", "ecdsa521", "rsa".
    std::vector<std::string> hostKeyTypes{"ed25519", "ecdsa", "rsa"};
    // Client key types generated and listed in authorized_keys (same names as above).
    std::vector<std::string> clientKeyTypes{"ed25519", "ecdsa", "rsa"};
    // Lines appended to sshd_config, e.g. "Ciphers aes128-gcm@openssh.com" or "RekeyLimit 64K".
    std::vector<std::string> extraConfig;
    // Text of a pre-authentication banner; empty means none.
    std::string banner;
};

// OpenSSH sshd on 127.0.0.1 at a free port, with its own config, host keys, authorized_keys and
// client keys in a temporary folder. The login user is the one running the tests; its sessions see
// HOME as a folder of the server's own, whose start-up files only set the prompt (the working
// folder stays the account's home, as SFTP sees it).
class SshdServer {
public:
    // The prompt of an interactive shell: type into a shell only once it has shown this.
    static constexpr const char* shellPrompt = "tavik-test> ";

    explicit SshdServer(SshdOptions options = {});
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    std::string host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const TempDir& dir() const { return dir_; }

    // Private key file of a generated client key (unencrypted OpenSSH format), and its .pub line.
    std::string clientKeyPath(const std::string& type) const;
    std::string clientPublicKeyLine(const std::string& type) const;
    // Host key files and their public lines (e.g. for a known_hosts entry).
    std::string hostKeyPath(const std::string& type) const;
    std::string hostPublicKeyLine(const std::string& type) const;
    // "[127.0.0.1]:PORT ssh-ed25519 AAAA…" lines, one per host key.
    std::string knownHostsText() const;
    std::string logText() const;
    std::string configPath() const { return dir_.file("sshd_config"); }
    // HOME of the server's sessions.
    std::string home() const { return dir_.file("home"); }

    // Runs OpenSSH's own ssh client against this server with the given key and remote command.
    ProcessResult runSsh(const std::string& keyType, const std::string& command,
                         const std::vector<std::string>& extraOptions = {}) const;

private:
    void writeSessionHome() const;

    TempDir dir_;
    int port_ = 0;
    std::string user_;
    std::optional<BackgroundProcess> process_;
};

// A second sshd beside `base`, sharing its keys, accounts and settings, on a port of its own: its
// "Subsystem" line replaced by `subsystemLine` (empty: no SFTP at all) and `extraLines` appended
// (after the base's own, so inside a Match block the base ends with).
class SshdVariant {
public:
    SshdVariant(const SshdServer& base, const std::string& subsystemLine,
                const std::vector<std::string>& extraLines = {});
    int port() const { return port_; }
    std::string logText() const;

private:
    TempDir dir_;
    int port_;
    std::optional<BackgroundProcess> process_;
};

// Generates a key with ssh-keygen: type as in SshdOptions; passphrase empty for none.
void generateKey(const std::string& type, const std::string& path, const std::string& passphrase = "",
                 const std::vector<std::string>& extraArgs = {});

} // namespace tavik::test
