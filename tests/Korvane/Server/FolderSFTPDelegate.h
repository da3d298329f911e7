#pragma once
// A file system rooted in one folder, served as OpenSSH's sftp-server serves a folder: client paths
// are taken relative to the root and none may leave it, STAT follows a final link and LSTAT does
// not, created files and folders keep the mode the client asked for (less the umask), attributes
// carry their times, SETSTAT and FSETSTAT apply size, owner, mode and times, a plain RENAME refuses
// a target that exists while posix-rename replaces it, and errno becomes the status sftp-server
// gives for it. A link may point only at a place inside the root, named relative to the link.
// Every path is resolved on disk beneath the root, a component at a time: a link is read and walked
// in its place, and whatever would lead above the root (a "..", a link, an absolute link, a link
// reached through other links) is refused, so nothing outside the root is read or written, whoever
// made the links.

#include "Korvane/SFTP/SFTPMessage.h"
#include "Korvane/SFTP/SFTPRenameFlags.h"
#include "Korvane/SFTP/Server/SFTPDelegate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <utility>
#include <vector>

namespace korvane::test {

class FolderSFTPDelegate final : public SFTPDelegate {
public:
    explicit FolderSFTPDelegate(std::string root) : root_(std::filesystem::canonical(root).string()) {}

    // An open descriptor, closed with its owner.
    struct Fd {
        int fd = -1;
        Fd() = default;
        explicit Fd(int f) : fd(f) {}
        Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
        Fd& operator=(Fd&& o) noexcept
        {
            std::swap(fd, o.fd);
            return *this;
        }
        ~Fd()
        {
            if (fd >= 0)
                ::close(fd);
        }
        // The path through which the kernel reaches exactly this file, whatever has moved since.
        std::string procPath() const { return "/proc/self/fd/" + std::to_string(fd); }
    };

    static SFTPMessage::Status outside()
    {
        return SFTPMessage::Status(0, SFTPStatusCode::permissionDenied, "outside the root", "EN");
    }

    // The folders from the root down to where a walk stands, each open; the root is the first,
    // opened by its path for each walk (its owner may put a new folder there).
    class Walk {
    public:
        explicit Walk(const std::string& root)
        {
            stack_.emplace_back(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (stack_.back().fd < 0)
                throw error(errno);
        }
        int fd() const { return stack_.back().fd; }
        Fd take() { return std::move(stack_.back()); }

        // Walks the components of `path` from here. A link among them is read and its text walked
        // in its place (the last one only when `followLast`); ".." goes back one folder and never
        // above the root, an absolute link is refused. With `dangling`, a missing component ends
        // the walk there and the rest is judged by its text alone (a new link may point at what does
        // not exist yet); otherwise it is ENOENT.
        void walk(const std::string& path, bool followLast, bool dangling = false)
        {
            std::deque<std::string> todo = components(path);
            int links = 0;
            while (!todo.empty()) {
                const std::string name = std::move(todo.front());
                todo.pop_front();
                if (name == "..") {
                    if (stack_.size() == 1)
                        throw outside();
                    stack_.pop_back();
                    continue;
                }
                const bool last = todo.empty();
                Fd next(::openat(fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
                if (next.fd < 0) {
                    if (errno == ENOENT && dangling) {
                        todo.push_front(name);
                        judgeByText(todo);
                        return;
                    }
                    throw error(errno);
                }
                struct stat st {};
                if (::fstat(next.fd, &st) != 0)
                    throw error(errno);
                if (S_ISLNK(st.st_mode) && (!last || followLast)) {
                    if (++links > 40)
                        throw error(ELOOP);
                    const std::string target = linkText(next.fd);
                    if (target.empty() || target.front() == '/')
                        throw outside();
                    auto parts = components(target);
                    todo.insert(todo.begin(), parts.begin(), parts.end());
                    continue;
                }
                if (!last && !S_ISDIR(st.st_mode))
                    throw error(ENOTDIR);
                stack_.push_back(std::move(next));
            }
        }

    private:
        // What is left of a path whose next component does not exist: it may not climb above the
        // root by its "..".
        void judgeByText(const std::deque<std::string>& rest) const
        {
            std::ptrdiff_t depth = static_cast<std::ptrdiff_t>(stack_.size()) - 1;
            for (const auto& name : rest) {
                if (name != "..")
                    ++depth;
                else if (--depth < 0)
                    throw outside();
            }
        }
        std::vector<Fd> stack_;
    };

    static std::deque<std::string> components(const std::string& path)
    {
        std::deque<std::string> out;
        std::size_t from = 0;
        while (from <= path.size()) {
            const auto slash = std::min(path.find('/', from), path.size());
            const auto part = path.substr(from, slash - from);
            if (!part.empty() && part != ".")
                out.push_back(part);
            from = slash + 1;
        }
        return out;
    }
    static std::string linkText(int fd, const char* name = "")
    {
        char target[PATH_MAX];
        const auto n = ::readlinkat(fd, name, target, sizeof target - 1);
        if (n < 0)
            throw error(errno);
        return std::string(target, static_cast<std::size_t>(n));
    }

    // The file a client path names, resolved beneath the root (opened O_PATH).
    Fd resolve(const std::string& path, bool followLast) const
    {
        Walk w(root_);
        w.walk(path, followLast);
        return w.take();
    }
    // The folder that holds what a client path names, resolved beneath the root, and the name in
    // it; for operations on that name itself (create, remove, rename, link).
    struct Entry {
        Fd dir;
        std::string name;
    };
    Entry entry(const std::string& path) const
    {
        const auto parts = components(path);
        if (parts.empty() || parts.back() == "..")
            throw error(EINVAL);
        return Entry{folderOf(path).take(), parts.back()};
    }
    // A walk standing in the folder that holds what `path` names.
    Walk folderOf(const std::string& path) const
    {
        auto parts = components(path);
        if (!parts.empty())
            parts.pop_back();
        std::string parent;
        for (const auto& part : parts)
            parent += part + "/";
        Walk w(root_);
        w.walk(parent, true);
        return w;
    }
    // As sftp-server turns errno into a status.
    static SFTPMessage::Status error(int e)
    {
        SFTPStatusCode code = SFTPStatusCode::failure;
        if (e == ENOENT || e == ENOTDIR || e == EBADF || e == ELOOP)
            code = SFTPStatusCode::noSuchFile;
        else if (e == EPERM || e == EACCES || e == EFAULT)
            code = SFTPStatusCode::permissionDenied;
        else if (e == ENAMETOOLONG || e == EINVAL)
            code = SFTPStatusCode::badMessage;
        else if (e == ENOSYS)
            code = SFTPStatusCode::unsupportedOperation;
        return SFTPMessage::Status(0, code, std::strerror(e), "EN");
    }
    static SFTPFileAttributes attributes(const struct stat& st)
    {
        SFTPFileAttributes a;
        a.size = static_cast<std::uint64_t>(st.st_size);
        a.uidgid = SFTPFileAttributes::UserGroupId{static_cast<std::uint32_t>(st.st_uid),
                                                   static_cast<std::uint32_t>(st.st_gid)};
        a.permissions = static_cast<std::uint32_t>(st.st_mode);
        a.accessModificationTime =
            SFTPFileAttributes::AccessModificationTime{std::chrono::system_clock::from_time_t(st.st_atime),
                                                       std::chrono::system_clock::from_time_t(st.st_mtime)};
        return a;
    }
    static timeval toTimeval(SFTPFileAttributes::Date date)
    {
        return timeval{std::chrono::system_clock::to_time_t(date), 0};
    }
    // What SETSTAT and FSETSTAT change, in sftp-server's order; `fd` when the file is open.
    static void apply(const SFTPFileAttributes& a, const std::string& path, int fd)
    {
        if (a.size && (fd >= 0 ? ::ftruncate(fd, static_cast<off_t>(*a.size))
                               : ::truncate(path.c_str(), static_cast<off_t>(*a.size))) != 0)
            throw error(errno);
        if (a.permissions && (fd >= 0 ? ::fchmod(fd, *a.permissions & 07777)
                                      : ::chmod(path.c_str(), *a.permissions & 07777)) != 0)
            throw error(errno);
        if (a.accessModificationTime) {
            const timeval times[2] = {toTimeval(a.accessModificationTime->accessTime),
                                      toTimeval(a.accessModificationTime->modificationTime)};
            if ((fd >= 0 ? ::futimes(fd, times) : ::utimes(path.c_str(), times)) != 0)
                throw error(errno);
        }
        if (a.uidgid && (fd >= 0 ? ::fchown(fd, a.uidgid->userId, a.uidgid->groupId)
                                 : ::chown(path.c_str(), a.uidgid->userId, a.uidgid->groupId)) != 0)
            throw error(errno);
    }

    SFTPFileAttributes stat(const std::string& path, const SSHContext&) override
    {
        struct stat st {};
        if (::fstat(resolve(path, true).fd, &st) != 0)
            throw error(errno);
        return attributes(st);
    }
    SFTPFileAttributes lstat(const std::string& path, const SSHContext&) override
    {
        struct stat st {};
        if (::fstat(resolve(path, false).fd, &st) != 0)
            throw error(errno);
        return attributes(st);
    }

    class File final : public SFTPFileHandle {
    public:
        explicit File(int fd) : fd_(fd) {}
        ~File() override
        {
            if (fd_ >= 0)
                ::close(fd_);
        }
        std::vector<std::uint8_t> readFile(std::uint64_t offset, std::uint32_t length) override
        {
            std::vector<std::uint8_t> out(std::min<std::uint32_t>(length, 256 * 1024));
            const auto n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
            if (n < 0)
                throw error(errno);
            out.resize(static_cast<std::size_t>(n));
            return out;
        }
        SFTPStatusCode writeFile(std::vector<std::uint8_t> data, std::uint64_t offset) override
        {
            const auto n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
            if (n < 0)
                throw error(errno);
            return n == static_cast<ssize_t>(data.size()) ? SFTPStatusCode::ok : SFTPStatusCode::failure;
        }
        SFTPStatusCode closeFile() override
        {
            const int rc = fd_ >= 0 ? ::close(fd_) : 0;
            fd_ = -1;
            if (rc != 0)
                throw error(errno);
            return SFTPStatusCode::ok;
        }
        SFTPFileAttributes fileStat() override
        {
            struct stat st {};
            if (::fstat(fd_, &st) != 0)
                throw error(errno);
            return attributes(st);
        }
        void fileSetStat(SFTPFileAttributes a) override { apply(a, {}, fd_); }

    private:
        int fd_;
    };

    std::shared_ptr<SFTPFileHandle> openFile(const std::string& path, const SFTPFileAttributes& attributes,
                                             SFTPOpenFileFlags flags, const SSHContext&) override
    {
        int mode = 0;
        const bool r = flags.contains(SFTPOpenFileFlags::read), w = flags.contains(SFTPOpenFileFlags::write);
        mode = r && w ? O_RDWR : w ? O_WRONLY : O_RDONLY;
        if (flags.contains(SFTPOpenFileFlags::create))
            mode |= O_CREAT;
        if (flags.contains(SFTPOpenFileFlags::truncate))
            mode |= O_TRUNC;
        if (flags.contains(SFTPOpenFileFlags::append))
            mode |= O_APPEND;
        if (flags.contains(SFTPOpenFileFlags::forceCreate))
            mode |= O_EXCL;
        const mode_t permissions = attributes.permissions ? (*attributes.permissions & 07777) : 0666;
        // What exists is opened again through its resolved descriptor; what is created is created
        // in its resolved folder, never through a link.
        int fd = -1;
        if ((mode & O_EXCL) == 0) {
            try {
                const auto found = resolve(path, true);
                fd = ::open(found.procPath().c_str(), (mode & ~O_CREAT) | O_CLOEXEC);
                if (fd < 0)
                    throw error(errno);
                return std::make_shared<File>(fd);
            } catch (const SFTPMessage::Status& missing) {
                if ((mode & O_CREAT) == 0 || missing.errorCode != SFTPStatusCode::noSuchFile)
                    throw;
            }
        }
        const auto e = entry(path);
        fd = ::openat(e.dir.fd, e.name.c_str(), mode | O_NOFOLLOW | O_CLOEXEC, permissions);
        if (fd < 0)
            throw error(errno);
        return std::make_shared<File>(fd);
    }
    SFTPStatusCode removeFile(const std::string& filename, const SSHContext&) override
    {
        const auto e = entry(filename);
        if (::unlinkat(e.dir.fd, e.name.c_str(), 0) != 0)
            throw error(errno);
        return SFTPStatusCode::ok;
    }
    SFTPStatusCode createDir(const std::string& path, const SFTPFileAttributes& attributes,
                             const SSHContext&) override
    {
        const mode_t permissions = attributes.permissions ? (*attributes.permissions & 07777) : 0777;
        const auto e = entry(path);
        if (::mkdirat(e.dir.fd, e.name.c_str(), permissions) != 0)
            throw error(errno);
        return SFTPStatusCode::ok;
    }
    SFTPStatusCode removeDir(const std::string& path, const SSHContext&) override
    {
        const auto e = entry(path);
        if (::unlinkat(e.dir.fd, e.name.c_str(), AT_REMOVEDIR) != 0)
            throw error(errno);
        return SFTPStatusCode::ok;
    }
    std::vector<SFTPPathComponent> realPath(const std::string& path, const SSHContext&) override
    {
        auto normal = std::filesystem::path("/" + path).lexically_normal().string();
        if (normal.size() > 1 && normal.back() == '/')
            normal.pop_back();
        return {SFTPPathComponent(normal, normal, {})};
    }
    // Read as sftp-server reads a folder: up to 100 entries per READDIR, each with its LSTAT.
    class Directory final : public SFTPDirectoryHandle {
    public:
        explicit Directory(DIR* dir) : dir_(dir) {}
        ~Directory() override { ::closedir(dir_); }
        Directory(const Directory&) = delete;
        Directory& operator=(const Directory&) = delete;
        std::optional<SFTPFileListing> nextBatch(const SSHContext&) override
        {
            SFTPFileListing batch;
            while (batch.path.size() < 100) {
                errno = 0;
                const dirent* entry = ::readdir(dir_);
                if (!entry) {
                    if (errno != 0)
                        throw error(errno);
                    break;
                }
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                struct stat st {};
                if (::fstatat(::dirfd(dir_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                batch.path.emplace_back(name, name, attributes(st));
            }
            if (batch.path.empty())
                return std::nullopt;
            return batch;
        }

    private:
        DIR* dir_;
    };
    std::shared_ptr<SFTPDirectoryHandle> openDir(const std::string& path, const SSHContext&) override
    {
        const auto found = resolve(path, true);
        const int fd = ::open(found.procPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throw error(errno);
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            const int e = errno;
            ::close(fd);
            throw error(e);
        }
        return std::make_shared<Directory>(dir);
    }
    SFTPStatusCode setStat(const SFTPFileAttributes& attributes, const std::string& path,
                           const SSHContext&) override
    {
        apply(attributes, resolve(path, true).procPath(), -1);
        return SFTPStatusCode::ok;
    }
    SFTPStatusCode symlink(const std::string& targetPath, const std::string& linkPath,
                           const SSHContext&) override
    {
        // The link is followed by every later request: it must lead nowhere a path could not,
        // judged from where it is made, on disk. An absolute target would name a place outside.
        const auto e = entry(linkPath);
        if (targetPath.empty() || targetPath.front() == '/')
            throw outside();
        Walk from = folderOf(linkPath);
        from.walk(targetPath, true, true);
        if (::symlinkat(targetPath.c_str(), e.dir.fd, e.name.c_str()) != 0)
            throw error(errno);
        return SFTPStatusCode::ok;
    }
    std::vector<SFTPPathComponent> readlink(const std::string& path, const SSHContext&) override
    {
        const auto e = entry(path);
        const std::string text = linkText(e.dir.fd, e.name.c_str());
        return {SFTPPathComponent(text, text, {})};
    }
    SFTPStatusCode rename(const std::string& oldPath, const std::string& newPath, std::uint32_t flags,
                          const SSHContext&) override
    {
        const auto from = entry(oldPath), to = entry(newPath);
        const char *fromName = from.name.c_str(), *toName = to.name.c_str();
        if ((flags & SFTPRenameFlags::overwrite) == 0) {
            // As sftp-server: a regular file moves by link and unlink, which fails on a target that
            // exists; anything else moves only when nothing has the new name.
            struct stat st {};
            if (::fstatat(from.dir.fd, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0)
                throw error(errno);
            if (S_ISREG(st.st_mode)) {
                if (::linkat(from.dir.fd, fromName, to.dir.fd, toName, 0) != 0)
                    throw error(errno);
                if (::unlinkat(from.dir.fd, fromName, 0) != 0) {
                    const int e = errno;
                    ::unlinkat(to.dir.fd, toName, 0);
                    throw error(e);
                }
                return SFTPStatusCode::ok;
            }
            if (::fstatat(to.dir.fd, toName, &st, AT_SYMLINK_NOFOLLOW) == 0)
                throw error(EEXIST);
        }
        if (::renameat(from.dir.fd, fromName, to.dir.fd, toName) != 0)
            throw error(errno);
        return SFTPStatusCode::ok;
    }
    SFTPFileSystemStatistics fileSystemStatistics(const std::string& path, const SSHContext&) override
    {
        struct statvfs st {};
        if (::fstatvfs(resolve(path, true).fd, &st) != 0)
            throw error(errno);
        SFTPFileSystemStatistics s;
        s.blockSize = st.f_bsize;
        s.fragmentSize = st.f_frsize;
        s.blocks = st.f_blocks;
        s.freeBlocks = st.f_bfree;
        s.availableBlocks = st.f_bavail;
        s.files = st.f_files;
        s.freeFiles = st.f_ffree;
        s.availableFiles = st.f_favail;
        s.fileSystemID = st.f_fsid;
        s.flag = ((st.f_flag & ST_RDONLY) ? SFTPFileSystemStatistics::readOnly : 0) |
                 ((st.f_flag & ST_NOSUID) ? SFTPFileSystemStatistics::noSetUID : 0);
        s.maximumNameLength = st.f_namemax;
        return s;
    }

private:
    std::string root_;
};

} // namespace korvane::test
