#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace tavik {

// The local side of one download: a temporary file beside the target, which takes the target's
// place only through commit(). Dropped without a commit, it is removed and the target is left
// exactly as it was. Where the target's folder takes no new name but the target is a file, the bytes
// go straight into it instead, once the room they need is held. A target that is a symbolic link is
// written through, as `sftp get` writes: the download takes the place of the file it leads to (made
// where a dangling link leads), and the link stays. Paths are the file system's bytes.
class LocalDownloadFile {
public:
    // The target (or what its links lead to) is something other than a file or a folder: a pipe, a
    // socket or a device, which a download neither writes into nor replaces.
    struct NotAFile : std::system_error {
        explicit NotAFile(const std::string& path) : std::system_error(EINVAL, std::generic_category(), path)
        {}
    };

    // `expectedSize`: what the server says the file holds, the room held for a target written
    // straight into. Throws std::system_error when no temporary file can be made in the target's
    // folder and the target cannot be written into either, or when a link on the way may not be
    // followed (one in a folder open to all that keeps names to their owners, owned by neither the
    // user nor the folder's owner, as the system itself refuses); NotAFile as above. The target is
    // then as it was.
    explicit LocalDownloadFile(std::string target, std::optional<std::uint64_t> expectedSize = std::nullopt);
    ~LocalDownloadFile();
    LocalDownloadFile(const LocalDownloadFile&) = delete;
    LocalDownloadFile& operator=(const LocalDownloadFile&) = delete;

    // The path the download takes the place of: the target, or what its links lead to.
    const std::string& target() const { return m_target; }
    // Empty while the bytes go straight into the target.
    const std::string& temporaryPath() const { return m_temporary; }

    // Appends all bytes; throws std::system_error.
    void append(std::span<const std::uint8_t> bytes);
    // Gives the file its permission bits and modification time, each best effort, then renames it
    // over the target (throws on failure). A replaced file keeps its read, write and execute bits; a
    // new one gets those of the server's bits, or 0666, less the process's umask. Only a file that
    // nothing but its name tells from a new one is replaced: the user's own, of the group a new file
    // gets, with no other link, that its owner may write. Any other is written in place, keeping its
    // owner, group, mode and links, once the room for the whole download is held; a refusal
    // (std::system_error) before that leaves it as it was.
    void commit(std::optional<std::uint32_t> permissions, std::optional<std::int64_t> modificationTime);

    // The target no longer holds what it held and not yet the whole download: a write into it failed
    // or stopped part-way.
    bool leftCut() const { return m_cut; }

private:
    // Copies the whole temporary file into the target, opened for writing as it is, then removes it.
    void writeInPlace(std::optional<std::int64_t> modificationTime);
    // Writes all bytes into `fd`, marking the target cut first when `fd` is the target.
    void writeAll(int fd, std::span<const std::uint8_t> bytes);

    std::string m_target;
    std::string m_temporary;
    int m_fd = -1; // the temporary file, or the target written straight into
    bool m_direct = false;
    // The target written straight into as it was before anything touched it, and whether room is held
    // in it.
    struct stat m_before {};
    bool m_held = false;
    bool m_cut = false;
    std::uint64_t m_written = 0;
};

} // namespace tavik
