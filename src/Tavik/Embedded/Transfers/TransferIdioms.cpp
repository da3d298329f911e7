/*
 * Stateless helpers that split and join paths, check WRITE replies, sort failures and read local
 * file attributes. Sorting rests on refusalCode, which isRefusal and isGone both ask, so a new
 * kind of refusal has to be taught there alone. The destructor at the end closes a handle that was
 * opened early and never taken.
 */
#include "Tavik/Embedded/Transfers/TransferIdioms.h"

#include "Korvane/SFTP/Client/SFTPFile.h"
#include "Korvane/SFTP/SFTPError.h"

#include <cerrno>
#include <chrono>
#include <sys/stat.h>
#include <system_error>

namespace tavik::transfer {

std::string lastPart(const std::string& path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so "a.txt" comes back whole;
    // "dir/" gives an empty name.
    return path.substr(path.rfind('/') + 1);
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A slash at 0 would leave an empty parent, so "/etc" gives "/", while "/a/b" gives "/a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joinLocal(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

void expectWritten(const korvane::SFTPResponse& response)
{
    const auto* status = std::get_if<korvane::SFTPMessage::Status>(&response.payload);
    if (!status)
        throw korvane::SFTPError::invalidResponse();
    if (status->errorCode != korvane::SFTPStatusCode::ok)
        throw korvane::SFTPError::errorStatus(*status);
}

std::optional<korvane::SFTPStatusCode> refusalCode(std::exception_ptr error)
{
    // An exception_ptr shows its type only when rethrown. It must not be null: rethrowing a null
    // one is undefined.
    try {
        std::rethrow_exception(error);
    } catch (const korvane::SFTPMessage::Status& refused) {
        return refused.errorCode;
    } catch (const korvane::SFTPError& refused) {
        // An SFTPError without a status falls through to the empty result, like any unrelated
        // exception.
        if (refused.status())
            return refused.status()->errorCode;
    } catch (...) {
    }
    return std::nullopt;
}

bool isRefusal(std::exception_ptr error)
{
    return refusalCode(error).has_value();
}

bool isGone(std::exception_ptr error)
{
    // An empty optional equals no code, so a failure that is no refusal never counts as gone.
    return refusalCode(error) == korvane::SFTPStatusCode::noSuchFile;
}

EntryKind kindOf(const korvane::SFTPPathComponent& entry)
{
    if (entry.attributes.permissions) {
        // The mask keeps the type bits alone: 0x41ED becomes 0x4000, a folder. Once permissions
        // are present the long name is not consulted, even if the type bits are zero.
        const std::uint32_t type = *entry.attributes.permissions & 0xF000;
        return type == 0x8000 ? EntryKind::file : type == 0x4000 ? EntryKind::folder : EntryKind::other;
    }
    if (entry.longname.starts_with('-'))
        return EntryKind::file;
    return entry.longname.starts_with('d') ? EntryKind::folder : EntryKind::other;
}

std::int64_t seconds(korvane::SFTPFileAttributes::Date date)
{
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

LocalAttributes localAttributes(const std::string& path, bool followLink)
{
    struct stat info {};
    if ((followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        throw std::system_error(errno, std::generic_category(), path);
    return LocalAttributes{info.st_mode & S_IFMT, static_cast<std::uint64_t>(info.st_size),
                           static_cast<std::int64_t>(info.st_mtim.tv_sec),
                           static_cast<std::uint32_t>(info.st_mode & 07777)};
}

std::uint32_t madeFolderMode(std::uint32_t source)
{
    // For example 02550 loses its set-id bit to become 0550, and the owner's bits make it 0750.
    return (source & carriedFolderBits) | 0700;
}

OpenSentAhead::~OpenSentAhead()
{
    // Empty after take() or a move, so the handle is closed by one owner only.
    if (!m_opening)
        return;
    // Nobody waits for the handle to go back; a failure to close it changes nothing.
    m_opening->whenComplete([](const runtime::Result<std::shared_ptr<korvane::SFTPFile>>& opened) {
        if (opened.ok())
            opened.value()->close().whenFailure([](std::exception_ptr) {});
    });
}

} // namespace tavik::transfer
