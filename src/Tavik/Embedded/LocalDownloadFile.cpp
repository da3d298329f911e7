#include "Tavik/Embedded/LocalDownloadFile.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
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

// Read without changing it: setting the mask to learn it would race other threads' file creation.
mode_t currentUmask()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

} // namespace

LocalDownloadFile::LocalDownloadFile(std::string target) : m_target(std::move(target))
{
    const auto slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : m_target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    // Hidden and unmistakable, so that a left-over after a crash is easy to recognise.
    std::string pattern = folder + (folder == "." ? "/" : "") + "." + name + ".tavik-part-XXXXXX";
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
    if (!permissions) {
        struct stat existing {};
        if (::stat(m_target.c_str(), &existing) == 0) {
            permissions = existing.st_mode & 07777;
        } else {
            // A new file gets what the user's umask allows, as any other program's would.
            permissions = 0666 & ~currentUmask();
        }
    }
    ::fchmod(m_fd, static_cast<mode_t>(*permissions & 07777));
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
