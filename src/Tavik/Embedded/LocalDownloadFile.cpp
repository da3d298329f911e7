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
    mode_t mode = 0;
    if (permissions) {
        // The server's bits are a wish, not an order: never set-id or sticky bits, and only what
        // the user's umask lets any new file of theirs have.
        mode = static_cast<mode_t>(*permissions) & 0777 & ~ProcessUmask::current();
    } else {
        struct stat existing {};
        if (::stat(m_target.c_str(), &existing) == 0)
            mode = existing.st_mode & 07777;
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

} // namespace tavik
