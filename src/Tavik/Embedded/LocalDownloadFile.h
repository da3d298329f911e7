#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavik {

// The local side of one download: a temporary file beside the target, which takes the target's
// place only through commit(). Dropped without a commit, it is removed and the target is left
// exactly as it was. Paths are the file system's bytes.
class LocalDownloadFile {
public:
    // Throws std::system_error when no temporary file can be made in the target's folder.
    explicit LocalDownloadFile(std::string target);
    ~LocalDownloadFile();
    LocalDownloadFile(const LocalDownloadFile&) = delete;
    LocalDownloadFile& operator=(const LocalDownloadFile&) = delete;

    const std::string& target() const { return m_target; }
    const std::string& temporaryPath() const { return m_temporary; }

    // Appends all bytes; throws std::system_error.
    void append(std::span<const std::uint8_t> bytes);
    // Gives the file its permission bits and modification time, each best effort, then renames it
    // over the target (throws on failure). Bits from the server keep only read, write and execute,
    // less the process's umask; without them a replaced file keeps its own bits and a new one gets
    // 0666 less the umask. An existing file that is another's, or that its owner may not write, is
    // not replaced: its content is written in place, keeping its owner, group, mode and links, and a
    // refusal (std::system_error) leaves it as it was.
    void commit(std::optional<std::uint32_t> permissions, std::optional<std::int64_t> modificationTime);

private:
    // Copies the whole temporary file into the target, opened for writing as it is, then removes it.
    void writeInPlace(std::optional<std::int64_t> modificationTime);

    std::string m_target;
    std::string m_temporary;
    int m_fd = -1;
};

} // namespace tavik
