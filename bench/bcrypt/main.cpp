// Times bcrypt_pbkdf as an encrypted aes256-ctr key file uses it (48 bytes of output) at 16 and 64
// rounds, and python3-bcrypt's kdf on the same inputs in the same run, and prints the ratio.
#include "Korvane/CKorvaneBcrypt/CKorvaneBcrypt.h"
#include "Korvane/Keys/SHA512Hook.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr size_t keyLength = 48;
const std::string passphrase = "correct horse battery staple";
const std::string salt = "0123456789abcdef";

// Returns the mean over all calls; the output buffer is allocated before the clock starts, so only
// the derivations are timed.
double oursSecondsPerCall(uint32_t rounds, int calls)
{
    std::vector<uint8_t> out(keyLength);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        korvane_bcrypt_pbkdf(reinterpret_cast<const uint8_t*>(passphrase.data()), passphrase.size(),
                             reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), out.data(),
                             out.size(), rounds);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / calls;
}

// python3-bcrypt times itself, so interpreter start-up is not counted against it.
double pythonSecondsPerCall(uint32_t rounds, int calls)
{
    // One call runs before the clock starts, so first-use costs stay out of the mean. With -c,
    // sys.argv[1] to [4] are the passphrase, salt, rounds and calls. The 48 in the script has to
    // match keyLength, and the final True silences bcrypt's warning about few rounds.
    const std::string script = "import sys, time, bcrypt\n"
                               "p, s, r, n = sys.argv[1].encode(), sys.argv[2].encode(), int(sys.argv[3]), "
                               "int(sys.argv[4])\n"
                               "bcrypt.kdf(p, s, 48, r, True)\n"
                               "t = time.perf_counter()\n"
                               "for _ in range(n): bcrypt.kdf(p, s, 48, r, True)\n"
                               "print((time.perf_counter() - t) / n)\n";
    std::vector<std::string> argv{
        "/usr/bin/python3",   "-W", "ignore", "-c", script, passphrase, salt, std::to_string(rounds),
        std::to_string(calls)};
    // The pointers lead into the strings of argv, which must stay unchanged until the spawn; the
    // list ends with a null.
    std::vector<char*> cargv;
    for (auto& a : argv) {
        cargv.push_back(a.data());
    }
    cargv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and the read end is closed in the
    // child.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    // posix_spawn returns an error number directly, and rc guards both the reading and the waiting
    // below.
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end, or the read loop would never see end of
    // file.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    // Drains the pipe before waiting, so the child cannot block on a full pipe while the parent
    // waits for it.
    while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return std::stod(out);
}

} // namespace

int main()
{
    korvane::SHA512Hook::didInit();
    oursSecondsPerCall(1, 1); // warm-up, and the one-time Blowfish table
    std::printf("bcrypt_pbkdf, %zu-byte output (aes256-ctr key and IV)\n", keyLength);
    std::printf("%-8s %14s %14s %8s\n", "rounds", "ours ms/call", "python3 ms", "ratio");
    int status = 0;
    for (uint32_t rounds : {16u, 64u}) {
        // Fewer calls at the higher cost keep the two rows about equally long: 20 * 16 = 320
        // rounds against 6 * 64 = 384.
        const int calls = rounds == 16 ? 20 : 6;
        const double ours = oursSecondsPerCall(rounds, calls);
        const double python = pythonSecondsPerCall(rounds, calls);
        // -1 marks a failed Python run; our own figure is still printed, the loop goes on to the
        // next row and the program ends with status 1.
        if (python <= 0) {
            std::printf("%-8u %14.2f %14s %8s\n", rounds, ours * 1e3, "unavailable", "-");
            status = 1;
            continue;
        }
        std::printf("%-8u %14.2f %14.2f %8.2f\n", rounds, ours * 1e3, python * 1e3, ours / python);
    }
    std::printf("ratio = ours / python3-bcrypt time; goal: at most 1.00\n");
    return status;
}
