#pragma once

#include "Korvane/SFTP/SFTPFileAttributes.h"
#include "Korvane/SFTP/SFTPMessage.h"
#include "Korvane/SFTP/SFTPResponse.h"
#include "Runtime/Future.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

namespace korvane {
class SFTPFile;
} // namespace korvane

// The small steps every road of a transfer takes alike.
namespace tavik::transfer {

// The last part of a remote path: the name a listing gave it.
std::string lastPart(const std::string& path);
// The folder a remote path names its item in.
std::string parentOf(const std::string& path);
std::string joinLocal(const std::string& folder, const std::string& name);

// A WRITE reply: only a status of ok completes it.
void expectWritten(const korvane::SFTPResponse& response);

// The code of the server's refusal a failure is, if it is one.
std::optional<korvane::SFTPStatusCode> refusalCode(std::exception_ptr error);
// Whether a failure is the server's answer to one request, not a lost session.
bool isRefusal(std::exception_ptr error);
// Whether the server's refusal says the file or folder is no longer there.
bool isGone(std::exception_ptr error);

enum class EntryKind { file, folder, other };
// What a listed entry is: its permission bits say, else the first letter of its long name.
EntryKind kindOf(const korvane::SFTPPathComponent& entry);

std::int64_t seconds(korvane::SFTPFileAttributes::Date date);

// What a transfer reads of a local entry.
struct LocalAttributes {
    mode_t type = 0;
    std::uint64_t size = 0;
    std::int64_t modificationTime = 0;
    std::uint32_t permissions = 0;
};
// Not following a link (a folder's walk passes links over); or, for the one file the user chose,
// following it to the file it names, as `sftp put` sends it. Throws std::system_error.
LocalAttributes localAttributes(const std::string& path, bool followLink = false);

// The bits of a folder that a folder transfer carries over, as `sftp -r` does: read, write and execute
// for all, and the sticky bit, so that a shared folder keeps others from removing one another's
// files. The set-id bits stay behind.
inline constexpr std::uint32_t carriedFolderBits = 01777;

// The permission bits a folder made for a folder transfer gets: its source's carried bits, so that
// a private folder stays private (as `sftp -r` makes it), and all three for its owner, who fills it.
std::uint32_t madeFolderMode(std::uint32_t source);

// A local file of a folder upload that is gone since the folder was read.
struct LocalFileGone {};

// The target was removed to make room and the upload, whole, could not take its place: it stays
// under its temporary name.
struct WholeUnderTemporaryName {
    std::exception_ptr reason;
};

using OpenedFile = runtime::Future<std::shared_ptr<korvane::SFTPFile>>;

// An OPEN sent before the file is known to be read: closed unread unless taken.
class OpenSentAhead {
public:
    OpenSentAhead() = default;
    explicit OpenSentAhead(OpenedFile opening) : m_opening(std::move(opening)) {}
    OpenSentAhead(OpenSentAhead&& other) noexcept : m_opening(std::exchange(other.m_opening, std::nullopt)) {}
    OpenSentAhead& operator=(OpenSentAhead&&) = delete;
    OpenSentAhead(const OpenSentAhead&) = delete;
    OpenSentAhead& operator=(const OpenSentAhead&) = delete;
    ~OpenSentAhead();

    explicit operator bool() const { return m_opening.has_value(); }
    OpenedFile take() { return *std::exchange(m_opening, std::nullopt); }

private:
    std::optional<OpenedFile> m_opening;
};

} // namespace tavik::transfer
