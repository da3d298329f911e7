// Preloaded into a test sshd's sftp-server: holds the server still at a chosen step, so that a
// session's close meets the transfer where the case wants it, every time. The folder named by
// TAVIK_SFTP_HOLDS holds the switches, each on while its file is there:
// - "hold-writes": a write into a file that already holds 1 MiB waits until the switch is off;
// - "hold-renames": the sixth and every later rename of a temporary upload file waits until it is off;
// - "hold-opens": the sixth and every later open of a file for reading waits until it is off;
// - "answer-removals-late": the removal of a temporary upload file is carried out at once, but
//   answered only once nobody reads the server's output (the connection is gone), as a slow server
//   answers a removal the client no longer waited for.
// Every other call is left alone.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool isOn(const char* name)
{
    const char* folder = std::getenv("TAVIK_SFTP_HOLDS");
    return folder != nullptr && ::access((std::string(folder) + "/" + name).c_str(), F_OK) == 0;
}

// Waits while the switch is on, within a bound no case comes near.
void waitWhileOn(const char* name)
{
    for (int waited = 0; waited < 60'000 && isOn(name); ++waited)
        ::usleep(10'000);
}

bool isTemporary(const char* path)
{
    return path != nullptr && std::strstr(path, ".tavik-part-") != nullptr;
}

// The n-th counted call passes; from the sixth on, each waits while the switch is on.
void countAndHold(int& count, const char* name)
{
    if (isOn(name) && ++count > 5)
        waitWhileOn(name);
}

int openedForReading = 0;
int renamed = 0;

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    using Real = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "write"));
    struct stat info {};
    if (fd > STDERR_FILENO && isOn("hold-writes") && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_size >= (1 << 20))
        waitWhileOn("hold-writes");
    return real(fd, data, size);
}

int rename(const char* from, const char* to)
{
    using Real = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "rename"));
    if (isTemporary(from))
        countAndHold(renamed, "hold-renames");
    return real(from, to);
}

int open(const char* path, int flags, ...)
{
    using Real = int (*)(const char*, int, ...);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "open"));
    va_list rest;
    va_start(rest, flags);
    const mode_t mode = (flags & O_CREAT) != 0 ? mode_t(va_arg(rest, int)) : 0;
    va_end(rest);
    struct stat info {};
    if ((flags & O_ACCMODE) == O_RDONLY && ::stat(path, &info) == 0 && S_ISREG(info.st_mode))
        countAndHold(openedForReading, "hold-opens");
    return real(path, flags, mode);
}

// The same call under its other name (the two are one on this platform).
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int unlink(const char* path)
{
    using Real = int (*)(const char*);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "unlink"));
    const int result = real(path);
    const int error = errno;
    if (isTemporary(path) && isOn("answer-removals-late")) {
        // Nobody reads the answer once the connection is gone: the output's reader has closed.
        pollfd output{STDOUT_FILENO, 0, 0};
        for (int waited = 0; waited < 600 && (output.revents & (POLLERR | POLLHUP)) == 0; ++waited)
            ::poll(&output, 1, 1000);
    }
    errno = error;
    return result;
}
}
