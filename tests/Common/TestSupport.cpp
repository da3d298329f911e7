/*
 * Runs programs and SSH servers for the tests. Commands with an end go through runProcess, which
 * serves the child's three pipes in one poll loop under a deadline; servers go through
 * BackgroundProcess, which logs to a file and is stopped as a process group. SshdServer builds on
 * both: it generates keys, writes a config, starts sshd and reads the log until the port is
 * confirmed. SshdVariant rewrites that config for a second server with the same keys. Generated
 * keys are kept on disk between processes and handed out by a per-process counter.
 */
#include "TestSupport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tavik::test {
namespace {

// A child that quits before it has read its input makes the write fail with EPIPE; the signal the
// write raises would otherwise end the whole test binary. It is raised for this thread only, so
// it is held back here and taken off again.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size)
{
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Blocked before the write, so that on EPIPE the signal stays pending on this thread instead
    // of being delivered.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const ssize_t written = write(fd, data, size);
    // Saved because the signal calls below may change errno, and the caller tells EPIPE from
    // EAGAIN by it.
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        // A zero time-out takes a pending SIGPIPE if there is one and returns at once if not. This
        // has to come before the old mask is restored, since unblocking would deliver the signal.
        const timespec none{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

// Appends the text of the current errno, so it has to be called before anything else changes it.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Environment of the parent with the given entries added or replaced, as "K=V" strings.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra)
{
    // The map leaves one entry per name and `extra` is written last: A=1 from the parent and A=2
    // from `extra` give just A=2. The split is at the first '=', so in A=b=c the value is b=c.
    std::map<std::string, std::string> all;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : extra)
        all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all)
        out.push_back(k + "=" + v);
    return out;
}

// Builds the null-terminated array that execvp and environ expect. The pointers lead into the
// given strings, so that vector has to outlive the result and stay unchanged until the exec.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Follows the shell's convention for signals: a child ended by SIGTERM (15) gives 128 + 15 = 143.
// A normal exit status passes through unchanged.
int decodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

std::string currentUser()
{
    if (const passwd* pw = getpwuid(getuid()))
        return pw->pw_name;
    throw std::runtime_error("no account for the current user");
}

// Returns the name for ssh-keygen's -t and appends the key size to `args` where the type has one:
// "ecdsa384" appends -b 384 and returns "ecdsa". The caller's -t has to be added separately.
std::string keygenType(const std::string& type, std::vector<std::string>& args)
{
    if (type == "ed25519")
        return "ed25519";
    if (type == "ecdsa" || type == "ecdsa256") {
        args.insert(args.end(), {"-b", "256"});
        return "ecdsa";
    }
    if (type == "ecdsa384") {
        args.insert(args.end(), {"-b", "384"});
        return "ecdsa";
    }
    if (type == "ecdsa521") {
        args.insert(args.end(), {"-b", "521"});
        return "ecdsa";
    }
    if (type == "rsa") {
        args.insert(args.end(), {"-b", "3072"});
        return "rsa";
    }
    throw std::invalid_argument("unknown key type " + type);
}

// Strips the end only, such as the newline that closes a .pub file, so that a key line can be
// joined with other text.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

TempDir::TempDir()
{
    // A TMPDIR that is set but empty counts as unset and leads to /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavik-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        fail("mkdtemp");
    path_ = buffer.data();
}

TempDir::~TempDir()
{
    // The calls below report failure through `ec` instead of throwing, since an exception leaving
    // a destructor would end the test binary.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Both is_directory and permissions follow symbolic links, so without the second test a
        // link could get a folder outside this tree changed.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& relative) const
{
    return path_ + "/" + relative;
}

// Returns the first of `programs` that no PATH folder holds as an executable, or an empty string
// when none is missing. An empty item in PATH, as in "/bin::/usr/bin", means the current folder.
std::string missingProgram(const std::vector<std::string>& programs)
{
    const char* path = std::getenv("PATH");
    std::vector<std::string> folders;
    std::stringstream list(path ? path : "");
    for (std::string folder; std::getline(list, folder, ':');)
        folders.push_back(folder.empty() ? "." : folder);
    for (const std::string& program : programs) {
        const bool found = std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
            return access((folder + "/" + program).c_str(), X_OK) == 0;
        });
        if (!found)
            return program;
    }
    return {};
}

// Feeds the input to the child while collecting both outputs, until the pipes are closed or time
// runs out, then reaps it. One loop has to serve them all: writing the whole input first could
// deadlock with a child that is itself blocked on a full output pipe.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    if (argv.empty())
        throw std::invalid_argument("runProcess: empty argv");
    int in[2], out[2], err[2];
    // Close-on-exec keeps these descriptors out of the program started here and out of those other
    // threads start meanwhile; a stray copy of a write end would hold back the end-of-file the
    // loop waits for. The copies that dup2 makes do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        fail("pipe2");

    // Built before the fork, because allocating memory in the child of a process with several
    // threads can hang on a lock that another thread held at that moment.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(options.env);
    auto argp = pointers(args);
    auto envp = pointers(env);

    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // 126 stands for a folder that cannot be entered and 127 for a program that cannot be
        // executed, so both reach the caller as exit codes. _exit leaves out the exit handlers and
        // buffered output that the child inherited from the parent.
        if (options.cwd && chdir(options.cwd->c_str()) != 0)
            _exit(126);
        environ = envp.data();
        execvp(argp[0], argp.data());
        _exit(127);
    }
    // The parent gives up its copies of the child's ends. While it still held a write end of `out`
    // or `err`, read would not report end-of-file and the loop would run into the deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    ProcessResult result;
    size_t written = 0;
    int inFd = in[1];
    // Without input the child's stdin is closed right away, so a program that reads it sees
    // end-of-file instead of waiting.
    if (options.input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        // poll reports the pipe writable as soon as it has some room; a blocking write of more
        // than that would stall the loop and with it the deadline.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    bool outOpen = true, errOpen = true;
    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool killed = false;
    // End-of-file on both outputs ends the loop, not the child's exit, so text still in the pipes
    // after the child is gone is read too.
    while (outOpen || errOpen || inFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outOpen)
            fds[n++] = {out[0], POLLIN, 0};
        if (errOpen)
            fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // Waits at most a second per round and then works out the time left again: with 2500 ms
        // left, quiet rounds wait about 1000, 1000 and 500 ms.
        int r = poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (r < 0 && errno != EINTR)
            fail("poll");
        for (int i = 0; i < n && r > 0; ++i) {
            // Any event counts, not only the requested one: POLLHUP and POLLERR arrive unasked,
            // and the read or write that follows turns them into end-of-file or an error.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == inFd) {
                ssize_t w =
                    writeWithoutSigpipe(inFd, options.input.data() + written, options.input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                // Another error, such as EPIPE, means the child takes no more input. Counting the
                // rest as written makes the next test close the pipe, while the loop goes on
                // collecting output.
                if (w < 0 && errno != EAGAIN && errno != EINTR)
                    written = options.input.size();
                if (written >= options.input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[65536];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            bool isOut = fds[i].fd == out[0];
            // A read of 0 is end-of-file and retires this stream from the loop condition, as does
            // an error other than an interruption or an empty pipe.
            if (got > 0) {
                (isOut ? result.out : result.err).append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                (isOut ? outOpen : errOpen) = false;
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    // Needed after a kill as well, or the child would stay behind as a zombie. Only an interrupted
    // wait is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = decodeStatus(status);
    if (killed)
        result.err += "\n[runProcess] killed after time-out";
    return result;
}

void writeFile(const std::string& path, const std::string& content, mode_t mode)
{
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        if (!f)
            throw std::runtime_error("cannot write " + path);
        f << content;
    }
    // The block above has closed the stream, so the content is written out before the mode
    // changes. chmod applies the mode without the umask, and also to a file that existed before.
    chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order; sorting lets tests compare the result
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// The process's resident memory in bytes: "VmRSS" now, "VmHWM" its peak since the last reset.
std::size_t residentBytes(const char* field)
{
    // The kernel gives these sizes in kB: "VmRSS:    2048 kB" becomes 2048 × 1024 = 2097152 bytes.
    // stoull skips the blanks in front and stops at the unit. A field that is not listed gives 0.
    std::istringstream status(readFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(std::string(field) + ":"))
            return std::stoull(line.substr(std::strlen(field) + 1)) * 1024;
    return 0;
}

} // namespace

bool pipeSignalBlockedHere()
{
    sigset_t mask;
    // With no new set given, the call changes nothing and only reads the calling thread's mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

// The block stays in place after the return, and threads started from this one afterwards inherit
// it.
void blockPipeSignalHere()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

PeakMemory::PeakMemory()
{
    // Writing 5 here resets VmHWM to the current resident size, so growth() sees only peaks
    // reached from now on. The temporary stream is closed at the end of the statement, before the
    // baseline is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    before_ = residentBytes("VmRSS");
}

// Counts the highest rise over the baseline, even if the memory has been given back since. The
// sizes are unsigned, so without the comparison a peak below the baseline would wrap round to a
// huge number.
std::size_t PeakMemory::growth() const
{
    const std::size_t peak = residentBytes("VmHWM");
    return peak > before_ ? peak - before_ : 0;
}

// Counts only what is still resident: with 50 MB at the start, a peak of 80 and 60 now, growth()
// gives 30 and this gives 10.
std::size_t PeakMemory::kept() const
{
    const std::size_t now = residentBytes("VmRSS");
    return now > before_ ? now - before_ : 0;
}

// Binding to port 0 lets the system choose, and getsockname reads the choice back. The socket is
// closed so that the caller's server can bind the port, which nothing reserves from then on.
int freeTcpPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        fail("bind");
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Waits for a program to report its port in a log line such as "ready 40123", whose number starts
// at offset 6. The log is opened anew each round, so it need not exist at first. 0 means that time
// ran out.
int waitForReadyPort(const std::string& logPath, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream log(logPath);
        for (std::string line; std::getline(log, line);) {
            if (line.rfind("ready ", 0) == 0) {
                const int port = std::atoi(line.c_str() + 6);
                if (port > 0)
                    return port;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// True as soon as a connection succeeds, whoever it is that listens on the port; the probe
// connection is closed at once.
bool waitForTcpPort(int port, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try takes a new socket, since POSIX leaves the state of one whose connect failed
        // unspecified.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Returns after the fork without waiting for the exec. A program that cannot be executed is
// therefore no exception here but a child that exits with 127, which running() notices later.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath,
                                     const std::map<std::string, std::string>& envExtra)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(envExtra);
    auto argp = pointers(args);
    auto envp = pointers(env);
    // Opened before the fork, so that a log that cannot be written is reported here as an
    // exception.
    int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0)
        fail("open " + logPath);
    pid_ = fork();
    if (pid_ < 0)
        fail("fork");
    if (pid_ == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        // The new group takes the child's pid as its number, which is why stop() can address it as
        // -pid_.
        setpgid(0, 0);
        environ = envp.data();
        execvp(argp[0], argp.data());
        _exit(127);
    }
    close(logFd);
}

BackgroundProcess::~BackgroundProcess()
{
    stop();
}

// Also reaps the child: with WNOHANG, waitpid gives 0 while it lives and its pid once it has
// ended. pid_ is then cleared, because the system may reuse the number and a later stop() must not
// signal a stranger.
bool BackgroundProcess::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void BackgroundProcess::stop()
{
    if (pid_ <= 0)
        return;
    // The child leads its own process group, so its helpers (sshd's per-connection children) go too.
    kill(-pid_, SIGTERM);
    // 100 rounds of 20 ms give the child about 2 seconds to end after SIGTERM before the group is
    // killed.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            kill(-pid_, SIGKILL); // stragglers left in the group
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid_, SIGKILL);
    int status = 0;
    // This wait may block, since SIGKILL can be neither caught nor ignored.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

namespace {

// A stable name for what ssh-keygen is asked to make (type, passphrase, options).
std::string keyRecipeName(const std::vector<std::string>& args)
{
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const auto& arg : args) {
        // The zero byte added to each argument is hashed too and marks its end, so {"ab", "c"} and
        // {"a", "bc"} feed different bytes into the hash.
        for (const unsigned char c : arg + '\0')
            hash = (hash ^ c) * 1099511628211ull;
    }
    std::ostringstream name;
    name << std::hex << hash;
    return name.str();
}

// Keys that ssh-keygen made for earlier processes of this build, next to the test executables.
// Making an RSA key costs ssh-keygen most of a second of CPU, and every sshd a case starts wants
// two. A process takes each kept key at most once, in order, so the keys one case holds still
// differ from one another, as freshly made ones would; a key not kept yet is made and then kept.
std::filesystem::path keptKeysFolder()
{
    // An unreadable link gives an empty path, which turns keeping off: nextKeptKey passes it on,
    // and generateKey then makes its key without storing it.
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path() / "test-keys";
}

// The kept key to use for the next key of `recipe` this process makes.
std::filesystem::path nextKeptKey(const std::string& recipe)
{
    static std::mutex mutex;
    // Counts per recipe from 0, so the first two keys of one recipe in this process get names
    // ending in -0 and -1. The map is shared between threads, hence the lock.
    static std::map<std::string, int> taken;
    const auto folder = keptKeysFolder();
    if (folder.empty())
        return {};
    std::lock_guard lock(mutex);
    return folder / (recipe + "-" + std::to_string(taken[recipe]++));
}

void copyKey(const std::filesystem::path& from, const std::string& to)
{
    std::filesystem::copy_file(from / "key", to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(from / "key.pub", to + ".pub",
                               std::filesystem::copy_options::overwrite_existing);
    // Set explicitly, because ssh refuses a private key that other users can read.
    std::filesystem::permissions(to, std::filesystem::perms(0600));
    std::filesystem::permissions(to + ".pub", std::filesystem::perms(0644));
}

// Keeps the key at `path` as `kept`, whole or not at all: another process may keep one there at
// the same moment, and the first to arrive stays.
void keepKey(const std::string& path, const std::filesystem::path& kept)
{
    std::error_code error;
    std::filesystem::create_directories(kept.parent_path(), error);
    // The pair is copied into a folder named after this process and then renamed into place, so
    // whoever finds `kept` finds both files complete. The removal clears what an earlier process
    // with the same pid may have left.
    const std::filesystem::path partial =
        kept.parent_path() / (".partial-" + std::to_string(getpid()) + "-" + kept.filename().string());
    std::filesystem::remove_all(partial, error);
    if (!std::filesystem::create_directory(partial, error))
        return;
    std::filesystem::copy_file(path, partial / "key", error);
    if (!error)
        std::filesystem::copy_file(path + ".pub", partial / "key.pub", error);
    // Renaming onto a folder that is not empty fails, and the loser deletes its own copy. Failing
    // to keep a key is not reported, since the caller already has it at `path`.
    if (error || std::rename(partial.c_str(), kept.c_str()) != 0)
        std::filesystem::remove_all(partial, error);
}

} // namespace

void generateKey(const std::string& type, const std::string& path, const std::string& passphrase,
                 const std::vector<std::string>& extraArgs)
{
    std::vector<std::string> args{"ssh-keygen", "-q"};
    std::string t = keygenType(type, args);
    args.insert(args.end(), {"-t", t, "-N", passphrase, "-C", "tavik-test-" + type});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // ssh-keygen asks before it overwrites a file, so an old pair has to go first.
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".pub");
    // The recipe is taken before -f is added: the target path differs from test to test, and with
    // it in the name a kept key would hardly ever be found again.
    const std::filesystem::path kept = nextKeptKey(keyRecipeName(args));
    if (!kept.empty() && std::filesystem::exists(kept / "key")) {
        copyKey(kept, path);
        return;
    }
    args.insert(args.end(), {"-f", path});
    ProcessResult r = runProcess(args);
    if (r.exitCode != 0)
        throw std::runtime_error("ssh-keygen failed: " + r.err);
    if (!kept.empty())
        keepKey(path, kept);
}

// Returns once sshd has logged that it listens. It throws when sshd refuses the config or after
// the fifth port is lost. Keys, authorized_keys and the session home are made once; between tries
// only the port changes.
SshdServer::SshdServer(SshdOptions options) : user_(currentUser())
{
    if (getuid() == 0) {
        // Privilege separation needs its empty folder; a fresh machine may not have it yet.
        mkdir("/run/sshd", 0755);
    }
    std::filesystem::create_directories(dir_.file("host"));
    std::filesystem::create_directories(dir_.file("client"));
    std::ostringstream config;
    config << "ListenAddress 127.0.0.1\n";
    for (const auto& type : options.hostKeyTypes) {
        std::string path = hostKeyPath(type);
        generateKey(type, path);
        config << "HostKey " << path << "\n";
    }
    // Holds the public half of each requested client key, so runSsh can log in with any of them.
    std::string authorized;
    for (const auto& type : options.clientKeyTypes) {
        generateKey(type, clientKeyPath(type));
        authorized += clientPublicKeyLine(type) + "\n";
    }
    writeFile(dir_.file("authorized_keys"), authorized, 0600);
    writeSessionHome();
    config << "AuthorizedKeysFile " << dir_.file("authorized_keys") << "\n"
           << "PidFile " << dir_.file("sshd.pid") << "\n"
           << "StrictModes no\n"
           << "UsePAM no\n"
           << "PermitRootLogin yes\n"
           << "PasswordAuthentication no\n"
           << "KbdInteractiveAuthentication no\n"
           << "PubkeyAuthentication yes\n"
           << "LogLevel DEBUG1\n"
           << "Subsystem sftp /usr/lib/openssh/sftp-server\n";
    if (!options.banner.empty()) {
        writeFile(dir_.file("banner"), options.banner);
        config << "Banner " << dir_.file("banner") << "\n";
    }
    // Sessions get a home of the test's own, so the machine's start-up files (a slow ~/.bashrc, a
    // version manager's init waiting on a lock) cannot delay or eat what a test types. sshd keeps
    // only the first SetEnv line that applies (a Match block's replaces it), so every SetEnv line
    // carries HOME too.
    const std::string homeSetting = " HOME=" + home();
    bool topLevelSetEnv = false;
    // Lines after the first Match belong to a block and apply only where it matches, so a SetEnv
    // there does not make up for a missing one at the top level.
    for (const auto& line : options.extraConfig) {
        if (line.starts_with("Match "))
            break;
        topLevelSetEnv = topLevelSetEnv || line.starts_with("SetEnv ");
    }
    // Written ahead of the extra lines, because after a Match among them it would become part of
    // that block.
    if (!topLevelSetEnv)
        config << "SetEnv" << homeSetting << "\n";
    // "SetEnv A=1" thus becomes "SetEnv A=1 HOME=" followed by the test's home.
    for (const auto& line : options.extraConfig)
        config << line << (line.starts_with("SetEnv ") ? homeSetting : "") << "\n";
    // A free port can be taken by anyone between our look and sshd's bind, another test's server
    // among them; connecting to the port would then find that one. So sshd's own report that it
    // listens on the port is awaited, and a port it could not bind is given up for another.
    for (int attempt = 0;; ++attempt) {
        port_ = freeTcpPort();
        // The port goes on top for the same reason: below a Match line it would fall into the
        // block.
        writeFile(configPath(), "Port " + std::to_string(port_) + "\n" + config.str(), 0600);
        std::filesystem::remove(dir_.file("sshd.log"));
        // -D keeps sshd in the foreground, so it remains the child that BackgroundProcess watches,
        // and -e sends its messages to stderr and so into the log file.
        process_.emplace(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", configPath()},
                         dir_.file("sshd.log"));
        // The full stop belongs to the match: without it, port 4022 would also be found in a line
        // about port 40221.
        const std::string listening = " port " + std::to_string(port_) + ".";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool listens = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string log = logText();
            if (log.find("Server listening on ") != std::string::npos &&
                log.find(listening) != std::string::npos) {
                listens = true;
                break;
            }
            // An sshd that has already ended will not log anything more, so the rest of the 20
            // seconds is not waited out.
            if (!process_->running())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (listens)
            return;
        process_.reset();
        // Asked only once a start failed (a check before every start cost a process per server):
        // sshd's own check names what it refuses in its config; a config it takes lost its port.
        ProcessResult check = runProcess({"/usr/sbin/sshd", "-t", "-f", configPath()});
        if (check.exitCode != 0)
            throw std::runtime_error("sshd rejects its test config: " + check.err);
        if (attempt == 4)
            throw std::runtime_error("sshd did not start: " + logText());
    }
}

SshdServer::~SshdServer()
{
    // Ends sshd while the members still exist, so its files are not removed from under it,
    // whatever the order of the members.
    if (process_)
        process_->stop();
}

void SshdServer::writeSessionHome() const
{
    std::filesystem::create_directories(home());
    // bash reads .bashrc for commands sshd starts and, through .bash_profile, for login shells.
    const std::string rc = "PS1='" + std::string(shellPrompt) + "'\nunset PROMPT_COMMAND\n";
    writeFile(home() + "/.bashrc", rc);
    writeFile(home() + "/.bash_profile", ". \"$HOME/.bashrc\"\n");
    writeFile(home() + "/.profile", rc);
    writeFile(home() + "/.hushlogin", "");
}

std::string SshdServer::clientKeyPath(const std::string& type) const
{
    return dir_.file("client/id_" + type);
}

std::string SshdServer::clientPublicKeyLine(const std::string& type) const
{
    return trimmed(readFile(clientKeyPath(type) + ".pub"));
}

std::string SshdServer::hostKeyPath(const std::string& type) const
{
    return dir_.file("host/ssh_host_" + type + "_key");
}

std::string SshdServer::hostPublicKeyLine(const std::string& type) const
{
    return trimmed(readFile(hostKeyPath(type) + ".pub"));
}

std::string SshdServer::knownHostsText() const
{
    std::string out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file("host"))) {
        const std::string p = entry.path().string();
        // The private halves lie in the same folder; only names ending in ".pub" are read.
        if (p.size() > 4 && p.compare(p.size() - 4, 4, ".pub") == 0) {
            std::string line = trimmed(readFile(p));
            // Drop the comment: known_hosts needs only type and key.
            std::istringstream fields(line);
            std::string type, key;
            fields >> type >> key;
            out += "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + key + "\n";
        }
    }
    return out;
}

// A log that cannot be read counts as empty, so the start loop can ask for it from the first
// moment on.
std::string SshdServer::logText() const
{
    try {
        return readFile(dir_.file("sshd.log"));
    } catch (const std::exception&) {
        return {};
    }
}

// Takes over the base server's config line by line, with a port, PidFile and Subsystem line of its
// own. The host keys and authorized_keys still lie in the base server's folder, so `base` has to
// outlive this server.
SshdVariant::SshdVariant(const SshdServer& base, const std::string& subsystemLine,
                         const std::vector<std::string>& extraLines)
    : port_(freeTcpPort())
{
    std::istringstream lines(readFile(base.configPath()));
    std::string config;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Subsystem "))
            line = subsystemLine;
        else if (line.starts_with("Port "))
            line = "Port " + std::to_string(port_);
        else if (line.starts_with("PidFile "))
            line = "PidFile " + dir_.file("sshd.pid");
        config += line + "\n";
    }
    // sshd keeps the first value it reads for most keywords, so a line added here can set
    // something new but seldom replaces one copied above.
    for (const auto& line : extraLines)
        config += line + "\n";
    writeFile(dir_.file("sshd_config"), config, 0600);
    process_.emplace(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", dir_.file("sshd_config")},
                     dir_.file("sshd.log"));
    if (!waitForTcpPort(port_, std::chrono::seconds(60)))
        throw std::runtime_error("sshd did not start: " + logText());
}

std::string SshdVariant::logText() const
{
    try {
        return readFile(dir_.file("sshd.log"));
    } catch (const std::exception&) {
        return {};
    }
}

ProcessResult SshdServer::runSsh(const std::string& keyType, const std::string& command,
                                 const std::vector<std::string>& extraOptions) const
{
    // Written anew for each call from the host keys and the current port, because strict checking
    // refuses a host without a matching entry.
    writeFile(dir_.file("known_hosts"), knownHostsText(), 0600);
    // The empty config file keeps the user's own ssh settings out, IdentitiesOnly keeps an agent's
    // other keys from being offered, and BatchMode makes ssh fail where it would otherwise ask and
    // wait.
    std::vector<std::string> args{"ssh",
                                  "-F",
                                  "/dev/null",
                                  "-i",
                                  clientKeyPath(keyType),
                                  "-p",
                                  std::to_string(port_),
                                  "-o",
                                  "IdentitiesOnly=yes",
                                  "-o",
                                  "BatchMode=yes",
                                  "-o",
                                  "UserKnownHostsFile=" + dir_.file("known_hosts"),
                                  "-o",
                                  "StrictHostKeyChecking=yes"};
    // ssh takes the first value given for an option, so `extraOptions` can add to the -o settings
    // above but not replace them.
    args.insert(args.end(), extraOptions.begin(), extraOptions.end());
    args.push_back(user_ + "@127.0.0.1");
    // The command travels as one string and is parsed by the shell on the server side, so it needs
    // quoting for that shell.
    args.push_back(command);
    return runProcess(args);
}

} // namespace tavik::test
