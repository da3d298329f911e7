#pragma once

#include "Korvane/SFTP/SFTPFileAttributes.h"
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
// its own, may block, and may throw; a throw is answered with STATUS failure (or, where noted by the server,
// by closing the channel).
class SFTPDelegate {
public:
    virtual ~SFTPDelegate() = default;
    virtual SFTPFileAttributes stat(const std::string& path, const SSHContext& context) = 0;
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
    virtual SFTPStatusCode symlink(const std::string& linkPath, const std::string& targetPath,
                                   const SSHContext& context) = 0;
    virtual std::vector<SFTPPathComponent> readlink(const std::string& path, const SSHContext& context) = 0;
    virtual SFTPStatusCode rename(const std::string& oldPath, const std::string& newPath, std::uint32_t flags,
                                  const SSHContext& context) = 0;
};

} // namespace korvane
