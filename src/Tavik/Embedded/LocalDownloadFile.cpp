#include "Tavik/Embedded/LocalDownloadFile.h"

#include "Tavik/Embedded/ProcessUmask.h"
#include "Tavik/Embedded/TemporaryName.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tavik {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

LocalDownloadFile::LocalDownloadFile(std::string target) : m_target(std::move(target))
{
    const auto slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : m_target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    // Hidden and unmistakable, so that a left-over after a crash is easy to recognise.
    std::string pattern = folder + (folder == "." ? "/" : "") + temporaryName(name, "XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    m_fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (m_fd < 0)
        fail(m_target);
    m_temporary.assign(buffer.data());
}

LocalDownloadFile::~LocalDownloadFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        ::unlink(m_temporary.c_str());
    }
}

void LocalDownloadFile::append(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(m_target);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void LocalDownloadFile::commit(std::optional<std::uint32_t> permissions,
                               std::optional<std::int64_t> modificationTime)
{
    struct stat existing {};
    const bool exists = ::lstat(m_target.c_str(), &existing) == 0;
    // The rename asks only the folder's leave, so it would put the user's own file in place of one they
    // may not write, and take a shared file from its owner and group. Only a new file, or a file of the
    // user's own that its owner may write, is replaced; another's file, or one its owner may not write,
    // is written in place, where the system judges the write. Links and anything but a file are
    // replaced as before: never followed, never written into.
    const bool inPlace = exists && S_ISREG(existing.st_mode) &&
                         (existing.st_uid != ::geteuid() || (existing.st_mode & S_IWUSR) == 0);
    if (inPlace) {
        writeInPlace(modificationTime);
        return;
    }
    mode_t mode = 0;
    if (permissions) {
        // The server's bits are a wish, not an order: never set-id or sticky bits, and only what
        // the user's umask lets any new file of theirs have.
        mode = static_cast<mode_t>(*permissions) & 0777 & ~ProcessUmask::current();
    } else {
        // A link's own bits mean nothing: a replaced link passes on the bits of what it led to.
        struct stat current {};
        if (::stat(m_target.c_str(), &current) == 0)
            mode = current.st_mode & 07777;
        else
            mode = 0666 & ~ProcessUmask::current();
    }
    ::fchmod(m_fd, mode);
    if (modificationTime) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modificationTime), 0}};
        ::futimens(m_fd, times);
    }
    if (::close(m_fd) != 0) {
        m_fd = -1;
        ::unlink(m_temporary.c_str());
        fail(m_target);
    }
    m_fd = -1;
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        const int error = errno;
        ::unlink(m_temporary.c_str());
        errno = error;
        fail(m_target);
    }
}

void LocalDownloadFile::writeInPlace(std::optional<std::int64_t> modificationTime)
{
    // The temporary file goes on every way out; the target is touched only once it opened for writing.
    struct Temporary {
        LocalDownloadFile& file;
        ~Temporary()
        {
            ::close(file.m_fd);
            file.m_fd = -1;
            ::unlink(file.m_temporary.c_str());
        }
    } temporary{*this};
    // Not truncated on opening: what opened must first prove to be a file (not a link put there
    // since, nor a pipe that would hold the download waiting for a reader).
    const int target = ::open(m_target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (target < 0)
        fail(m_target);
    struct Target {
        int fd;
        ~Target()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } opened{target};
    struct stat status {};
    if (::fstat(target, &status) != 0)
        fail(m_target);
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        fail(m_target);
    }
    if (::ftruncate(target, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
        fail(m_target);
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(m_target);
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written =
                ::write(target, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                fail(m_target);
            }
            done += written;
        }
    }
    // The mode stays the owner's; the time is carried where the file's owner allows it.
    if (modificationTime) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modificationTime), 0}};
        ::futimens(target, times);
    }
    opened.fd = -1;
    if (::close(target) != 0)
        fail(m_target);
}

} // namespace tavik
