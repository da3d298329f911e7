#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <span>
#include <string>
#include <system_error>
#include <unistd.h>

namespace tavik {

// A local file open for reading, closed on every way out.
class LocalReader {
public:
    explicit LocalReader(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~LocalReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LocalReader(const LocalReader&) = delete;
    LocalReader& operator=(const LocalReader&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Reads on from `offset` (past the end, nothing more is read). Throws std::system_error.
    void seek(std::uint64_t offset, const std::string& path)
    {
        if (::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0)
            throw std::system_error(errno, std::generic_category(), path);
    }
    // Appends up to `length` bytes to `into`, read straight into its storage; fewer only at the
    // end of the file. Throws std::system_error.
    std::size_t readInto(rendossh::ByteBuffer& into, std::size_t length, const std::string& path)
    {
        return into.writeWith(length, [&](std::span<std::uint8_t> room) {
            std::size_t filled = 0;
            while (filled < room.size()) {
                const ssize_t got = ::read(m_fd, room.data() + filled, room.size() - filled);
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    throw std::system_error(errno, std::generic_category(), path);
                }
                if (got == 0)
                    break;
                filled += static_cast<std::size_t>(got);
            }
            return filled;
        });
    }

private:
    int m_fd;
};

} // namespace tavik
