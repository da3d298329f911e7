#include "Tavik/Embedded/LocalDownloadFile.h"

#include "Tavik/Embedded/ProcessUmask.h"
#include "Tavik/Embedded/TemporaryName.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tavik {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// The target opened for writing as it is: not truncated, and only when it proves to be a file (not a
// link put there since, nor a pipe that would hold the download waiting for a reader).
int openTarget(const std::string& target, struct stat& status)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail(target);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        fail(target);
    }
    return fd;
}

// Gives back every block the file holds past its end, leaving its content as it is. A hole punched
// past the end frees them where the file system honours it (tmpfs); ext4 ignores one there and frees
// them only when the file is cut to its own length. `untouched`: what the file was before the room
// was held, when nothing has been written into it since; its times and mode are put back (holding
// room moves the times on ext4, and may clear set-group-id). Else its modification time stays.
void releaseRoom(int fd, const struct stat* untouched)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return;
    constexpr off_t everything = std::numeric_limits<off_t>::max() / 2;
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, status.st_size, everything);
    if (::ftruncate(fd, status.st_size) != 0)
        return;
    if (untouched && (status.st_mode & 07777) != (untouched->st_mode & 07777))
        ::fchmod(fd, untouched->st_mode & 07777);
    const struct timespec times[2] = {untouched ? untouched->st_atim : timespec{0, UTIME_OMIT},
                                      untouched ? untouched->st_mtim : status.st_mtim};
    ::futimens(fd, times);
}

// Whether the file's times and mode can be put back exactly as `before` has them after room was held
// in it: setting a time asks for its owner (or root), and only root keeps a set-id bit that holding
// room may clear.
bool mayPutBack(const struct stat& before)
{
    const uid_t user = ::geteuid();
    return user == 0 || (before.st_uid == user && (before.st_mode & (S_ISUID | S_ISGID)) == 0);
}

// Holds room for the first `size` bytes of the file without changing its size or content, so that
// writing them over it cannot run out of room half-way; `before` is the file as it was, taken before.
// Where the file system holds nothing ahead, or holding room would leave the file changed in a way
// that cannot be put back (another's file: its times), its free room is the check. Returns whether
// room is held; throws, the file as it was, when the room is not there.
bool holdRoom(int fd, std::uint64_t size, const std::string& target, const struct stat& before)
{
    if (size == 0)
        return false;
    if (mayPutBack(before)) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0)
            return true;
        if (errno != EOPNOTSUPP && errno != ENOSYS) {
            // A reservation refused part-way keeps what it got until it is given back.
            const int refused = errno;
            releaseRoom(fd, &before);
            errno = refused;
            fail(target);
        }
    }
    struct statvfs room {};
    if (::fstatvfs(fd, &room) != 0)
        fail(target);
    const std::uint64_t held = static_cast<std::uint64_t>(before.st_blocks) * 512;
    const std::uint64_t free = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    if (size > held && size - held > free) {
        errno = ENOSPC;
        fail(target);
    }
    return false;
}

// What `path` leads to through its symbolic links, as opening it would follow them: the last path
// reached, which may not exist (a dangling link). A link is followed only where the system follows it
// for the user: one in a folder open to all that keeps names to their owners (sticky) must be the
// user's or the folder owner's. Throws std::system_error (ELOOP past the system's limit of links).
std::string followedLinks(std::string path)
{
    constexpr int longestChain = 40;
    for (int hop = 0;; ++hop) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return path;
        if (hop == longestChain) {
            errno = ELOOP;
            fail(path);
        }
        const auto slash = path.rfind('/');
        const std::string folder =
            slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
        struct stat holder {};
        if (::stat(folder.c_str(), &holder) != 0)
            fail(path);
        const bool guarded = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
        if (guarded && link.st_uid != ::geteuid() && link.st_uid != holder.st_uid) {
            errno = EACCES;
            fail(path);
        }
        std::vector<char> led(PATH_MAX + 1);
        const ssize_t length = ::readlink(path.c_str(), led.data(), led.size() - 1);
        if (length < 0)
            fail(path);
        std::string next(led.data(), static_cast<std::size_t>(length));
        if (!next.starts_with('/') && slash != std::string::npos)
            next = path.substr(0, slash + 1) + next;
        path = std::move(next);
    }
}

// Throws NotAFile when something other than a file, a folder or nothing is at `path`.
void refuseWhatIsNoFile(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) &&
        !S_ISLNK(status.st_mode))
        throw LocalDownloadFile::NotAFile(path);
}

void setModificationTime(int fd, std::optional<std::int64_t> modificationTime)
{
    if (!modificationTime)
        return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*modificationTime), 0}};
    ::futimens(fd, times);
}

} // namespace

LocalDownloadFile::LocalDownloadFile(std::string target, std::optional<std::uint64_t> expectedSize)
    : m_target(followedLinks(std::move(target)))
{
    refuseWhatIsNoFile(m_target);
    const auto slash = m_target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : m_target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    // Hidden and unmistakable, so that a left-over after a crash is easy to recognise.
    std::string pattern = folder + (folder == "." ? "/" : "") + temporaryName(name, "XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    m_fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (m_fd >= 0) {
        m_temporary.assign(buffer.data());
        return;
    }
    // A folder that takes no new name may still let its file be written: straight into it, as nothing
    // else could take its place anyway.
    const int refused = errno;
    struct stat existing {};
    if (::lstat(m_target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) {
        errno = refused;
        fail(m_target);
    }
    m_fd = openTarget(m_target, m_before);
    m_direct = true;
    try {
        m_held = holdRoom(m_fd, expectedSize.value_or(0), m_target, m_before);
    } catch (...) {
        ::close(m_fd);
        m_fd = -1;
        throw;
    }
}

LocalDownloadFile::~LocalDownloadFile()
{
    if (m_fd < 0)
        return;
    if (m_direct) {
        // Not written into: as it was, times and mode too.
        if (m_cut || m_held)
            releaseRoom(m_fd, m_cut ? nullptr : &m_before);
        ::close(m_fd);
        return;
    }
    ::close(m_fd);
    ::unlink(m_temporary.c_str());
}

void LocalDownloadFile::writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    if (fd != m_fd || m_direct)
        m_cut = m_cut || !bytes.empty();
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(m_target);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

void LocalDownloadFile::append(std::span<const std::uint8_t> bytes)
{
    writeAll(m_fd, bytes);
    m_written += bytes.size();
}

void LocalDownloadFile::commit(std::optional<std::uint32_t> permissions,
                               std::optional<std::int64_t> modificationTime)
{
    if (m_direct) {
        // Written from its start: what lay beyond the download's end goes, and its mode stays.
        if (::ftruncate(m_fd, static_cast<off_t>(m_written)) != 0)
            fail(m_target);
        m_cut = false;
        releaseRoom(m_fd, nullptr);
        setModificationTime(m_fd, modificationTime);
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            fail(m_target);
        return;
    }
    // Made since the download began: a pipe is not replaced either.
    refuseWhatIsNoFile(m_target);
    struct stat existing {};
    struct stat fresh {};
    const bool exists = ::lstat(m_target.c_str(), &existing) == 0;
    if (::fstat(m_fd, &fresh) != 0)
        fail(m_target);
    // The rename asks only the folder's leave, so it would put the user's own file in place of one they
    // may not write, take a shared file from its owner and group, and part it from its other names.
    // Only a new file, or one a new file could not be told from (the user's own, of the group a new
    // file gets, with no other name, that its owner may write), is replaced; any other file is written
    // in place, where the system judges the write. A link put here since the download began is
    // replaced, never followed: what the user chose was what it led to then.
    const bool inPlace = exists && S_ISREG(existing.st_mode) &&
                         (existing.st_uid != fresh.st_uid || existing.st_gid != fresh.st_gid ||
                          existing.st_nlink != 1 || (existing.st_mode & S_IWUSR) == 0);
    if (inPlace) {
        writeInPlace(modificationTime);
        return;
    }
    mode_t mode = 0;
    struct stat current {};
    if (exists && ::stat(m_target.c_str(), &current) == 0 && S_ISREG(current.st_mode)) {
        // A file put in another's place keeps its permission bits, as a write over it would leave them
        // (and as `sftp get` does): a private file stays private. Set-id bits, which such a write
        // clears, are not kept. A link's own bits mean nothing: it passes on those of what it led to.
        mode = current.st_mode & 0777;
    } else if (permissions) {
        // The server's bits are a wish, not an order: never set-id or sticky bits, and only what
        // the user's umask lets any new file of theirs have.
        mode = static_cast<mode_t>(*permissions) & 0777 & ~ProcessUmask::current();
    } else {
        mode = 0666 & ~ProcessUmask::current();
    }
    ::fchmod(m_fd, mode);
    setModificationTime(m_fd, modificationTime);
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
    // The temporary file goes on every way out; the target is touched only once it opened for writing
    // and the room for the whole download is held in it.
    struct Temporary {
        LocalDownloadFile& file;
        ~Temporary()
        {
            ::close(file.m_fd);
            file.m_fd = -1;
            ::unlink(file.m_temporary.c_str());
        }
    } temporary{*this};
    struct Target {
        LocalDownloadFile& file;
        struct stat before {};
        int fd = -1;
        bool held = false;
        ~Target()
        {
            if (fd < 0)
                return;
            if (file.m_cut || held)
                releaseRoom(fd, file.m_cut ? nullptr : &before);
            ::close(fd);
        }
    } opened{*this};
    opened.fd = openTarget(m_target, opened.before);
    opened.held = holdRoom(opened.fd, m_written, m_target, opened.before);
    if (::lseek(m_fd, 0, SEEK_SET) != 0)
        fail(m_target);
    std::vector<std::uint8_t> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(m_target);
        }
        if (got == 0)
            break;
        writeAll(opened.fd, std::span(buffer).first(static_cast<std::size_t>(got)));
    }
    // Written over from its start: what lay beyond the download's end goes.
    if (::ftruncate(opened.fd, static_cast<off_t>(m_written)) != 0)
        fail(m_target);
    m_cut = false;
    // The mode stays the owner's; the time is carried where the file's owner allows it.
    releaseRoom(opened.fd, nullptr);
    setModificationTime(opened.fd, modificationTime);
    const int fd = std::exchange(opened.fd, -1);
    if (::close(fd) != 0)
        fail(m_target);
}

} // namespace tavik
