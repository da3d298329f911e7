#pragma once
// A file system rooted in one folder, served as OpenSSH's sftp-server serves a folder: client paths
// are taken relative to the root and none may leave it, STAT follows a final link and LSTAT does
// not, created files and folders keep the mode the client asked for (less the umask), attributes
// carry their times, SETSTAT and FSETSTAT apply size, owner, mode and times, a plain RENAME refuses
// a target that exists while posix-rename replaces it, and errno becomes the status sftp-server
// gives for it. A link may point only at a place inside the root, named relative to the link.

#include "Korvane/SFTP/SFTPMessage.h"
#include "Korvane/SFTP/SFTPRenameFlags.h"
#include "Korvane/SFTP/Server/SFTPDelegate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace korvane::test {

class FolderSFTPDelegate final : public SFTPDelegate {
public:
    explicit FolderSFTPDelegate(std::string root) : root_(std::filesystem::canonical(root).string()) {}

    std::string local(const std::string& path) const
    {
        std::filesystem::path normal = std::filesystem::path("/" + path).lexically_normal();
        auto rel = normal.relative_path();
        for (const auto& part : rel)
            if (part == "..")
                throw SFTPMessage::Status(0, SFTPStatusCode::permissionDenied, "outside the root", "EN");
        return (std::filesystem::path(root_) / rel).string();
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
        if (::stat(local(path).c_str(), &st) != 0)
            throw error(errno);
        return attributes(st);
    }
    SFTPFileAttributes lstat(const std::string& path, const SSHContext&) override
    {
        struct stat st {};
        if (::lstat(local(path).c_str(), &st) != 0)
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
        const int fd = ::open(local(path).c_str(), mode | O_CLOEXEC, permissions);
        if (fd < 0)
            throw error(errno);
        return std::make_shared<File>(fd);
    }
    SFTPStatusCode removeFile(const std::string& filename, const SSHContext&) override
    {
        if (::unlink(local(filename).c_str()) != 0)
            throw error(errno);
        return SFTPStatusCode::ok;
    }
    SFTPStatusCode createDir(const std::string& path, const SFTPFileAttributes& attributes,
                             const SSHContext&) override
    {
        const mode_t permissions = attributes.permissions ? (*attributes.permissions & 07777) : 0777;
        if (::mkdir(local(path).c_str(), permissions) != 0)
            throw error(errno);
        return SFTPStatusCode::ok;
    }
    SFTPStatusCode removeDir(const std::string& path, const SSHContext&) override
    {
        if (::rmdir(local(path).c_str()) != 0)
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
    class Directory final : public SFTPDirectoryHandle {
    public:
        explicit Directory(std::string path) : path_(std::move(path)) {}
        std::vector<SFTPFileListing> listing(const SSHContext&) override
        {
            SFTPFileListing batch;
            for (const auto& entry : std::filesystem::directory_iterator(path_)) {
                struct stat st {};
                ::lstat(entry.path().c_str(), &st);
                const auto name = entry.path().filename().string();
                batch.path.emplace_back(name, name, attributes(st));
            }
            return {batch};
        }

    private:
        std::string path_;
    };
    std::shared_ptr<SFTPDirectoryHandle> openDir(const std::string& path, const SSHContext&) override
    {
        const auto p = local(path);
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0)
            throw error(errno);
        if (!S_ISDIR(st.st_mode))
            throw error(ENOTDIR);
        return std::make_shared<Directory>(p);
    }
    SFTPStatusCode setStat(const SFTPFileAttributes& attributes, const std::string& path,
                           const SSHContext&) override
    {
        apply(attributes, local(path), -1);
        return SFTPStatusCode::ok;
    }
    SFTPStatusCode symlink(const std::string& targetPath, const std::string& linkPath,
                           const SSHContext&) override
    {
        const auto link = local(linkPath);
        // The link is followed by every later request: it must lead nowhere a path could not. An
        // absolute target would name a place outside the root.
        const std::filesystem::path target(targetPath);
        const auto inside =
            (std::filesystem::path(link).parent_path() / target).lexically_normal().lexically_relative(root_);
        if (target.is_absolute() || inside.empty() || *inside.begin() == "..")
            throw SFTPMessage::Status(0, SFTPStatusCode::permissionDenied, "outside the root", "EN");
        if (::symlink(targetPath.c_str(), link.c_str()) != 0)
            throw error(errno);
        return SFTPStatusCode::ok;
    }
    std::vector<SFTPPathComponent> readlink(const std::string& path, const SSHContext&) override
    {
        char target[PATH_MAX];
        const auto n = ::readlink(local(path).c_str(), target, sizeof target - 1);
        if (n < 0)
            throw error(errno);
        const std::string text(target, static_cast<std::size_t>(n));
        return {SFTPPathComponent(text, text, {})};
    }
    SFTPStatusCode rename(const std::string& oldPath, const std::string& newPath, std::uint32_t flags,
                          const SSHContext&) override
    {
        const auto from = local(oldPath), to = local(newPath);
        if ((flags & SFTPRenameFlags::overwrite) == 0) {
            // As sftp-server: a regular file moves by link and unlink, which fails on a target that
            // exists; anything else moves only when nothing has the new name.
            struct stat st {};
            if (::lstat(from.c_str(), &st) != 0)
                throw error(errno);
            if (S_ISREG(st.st_mode)) {
                if (::link(from.c_str(), to.c_str()) != 0)
                    throw error(errno);
                if (::unlink(from.c_str()) != 0) {
                    const int e = errno;
                    ::unlink(to.c_str());
                    throw error(e);
                }
                return SFTPStatusCode::ok;
            }
            if (::lstat(to.c_str(), &st) == 0)
                throw error(EEXIST);
        }
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw error(errno);
        return SFTPStatusCode::ok;
    }
    SFTPFileSystemStatistics fileSystemStatistics(const std::string& path, const SSHContext&) override
    {
        struct statvfs st {};
        if (::statvfs(local(path).c_str(), &st) != 0)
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
