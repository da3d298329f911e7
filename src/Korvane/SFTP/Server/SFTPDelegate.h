#pragma once

#include "Korvane/SFTP/SFTPFileAttributes.h"
#include "Korvane/SFTP/SFTPFileSystemStatistics.h"
#include "Korvane/SFTP/SFTPMessage.h"
#include "Korvane/SFTP/SFTPOpenFileFlags.h"
#include "Korvane/SFTP/SFTPPathComponent.h"
#include "Korvane/SFTP/SFTPStatusCode.h"
#include "Korvane/SFTP/Server/SFTPDirectoryHandle.h"
#include "Korvane/SFTP/Server/SFTPFileHandle.h"
#include "Korvane/Server/SSHContext.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

// The file system an SFTP server exposes. Every path a client sends reaches only this delegate,
// which decides what it may name; it gets the exact bytes the client sent (a name need not be
// UTF-8), and never one that holds a NUL byte (such a request is refused). Each operation runs on a thread of
// its own, may block, and may throw; a thrown SFTPMessage::Status is answered with its code and message
// (the client's reason: no such file, permission denied), any other throw with STATUS failure.
class SFTPDelegate {
public:
    virtual ~SFTPDelegate() = default;
    // STAT: the attributes of what `path` names, a final symbolic link followed (a dangling one is
    // no such file), as stat(2) gives them.
    virtual SFTPFileAttributes stat(const std::string& path, const SSHContext& context) = 0;
    // LSTAT: the same with a final symbolic link not followed, as lstat(2): the link itself. Clients
    // list folders and walk trees with it. The default answers as stat, right only for a file
    // system without links.
    virtual SFTPFileAttributes lstat(const std::string& path, const SSHContext& context)
    {
        return stat(path, context);
    }
    virtual std::shared_ptr<SFTPFileHandle> openFile(const std::string& path,
                                                     const SFTPFileAttributes& attributes,
                                                     SFTPOpenFileFlags flags, const SSHContext& context) = 0;
    virtual SFTPStatusCode removeFile(const std::string& filename, const SSHContext& context) = 0;
    virtual SFTPStatusCode createDir(const std::string& path, const SFTPFileAttributes& attributes,
                                     const SSHContext& context) = 0;
    virtual SFTPStatusCode removeDir(const std::string& path, const SSHContext& context) = 0;
    virtual std::vector<SFTPPathComponent> realPath(const std::string& path, const SSHContext& context) = 0;
    virtual std::shared_ptr<SFTPDirectoryHandle> openDir(const std::string& path,
                                                         const SSHContext& context) = 0;
    virtual SFTPStatusCode setStat(const SFTPFileAttributes& attributes, const std::string& path,
                                   const SSHContext& context) = 0;
    // SYMLINK: makes `linkPath` a symbolic link that points at `targetPath` (`ln -s targetPath
    // linkPath`). The target comes first, as OpenSSH's sftp sends it; it is kept as given, relative
    // or not, and need not exist.
    virtual SFTPStatusCode symlink(const std::string& targetPath, const std::string& linkPath,
                                   const SSHContext& context) = 0;
    virtual std::vector<SFTPPathComponent> readlink(const std::string& path, const SSHContext& context) = 0;
    // RENAME and OpenSSH's posix-rename. Without SFTPRenameFlags::overwrite in `flags` (a plain RENAME)
    // a `newPath` that exists must be refused and left as it was; with it (posix-rename) it is
    // replaced, as rename(2) does.
    virtual SFTPStatusCode rename(const std::string& oldPath, const std::string& newPath, std::uint32_t flags,
                                  const SSHContext& context) = 0;
    // statvfs@openssh.com (`sftp df`): the file system that holds `path`. The default refuses it as
    // unsupported.
    virtual SFTPFileSystemStatistics fileSystemStatistics(const std::string& path, const SSHContext& context)
    {
        (void)path;
        (void)context;
        throw SFTPMessage::Status(0, SFTPStatusCode::unsupportedOperation, "Operation unsupported", "en");
    }
};

} // namespace korvane
