#pragma once

#include "Korvane/SFTP/SFTPFileAttributes.h"
#include "RendoSSH/ByteBuffer.h"
#include "Runtime/Future.h"
#include "Runtime/Task.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

class SFTPClient;

// One remote file opened through an SFTPClient: the server's handle and the per-handle requests.
// Used by one task at a time. Once close() has begun the file is inactive for good and every other
// operation fails with SFTPError::fileHandleInvalid without sending anything.
class SFTPFile : public std::enable_shared_from_this<SFTPFile> {
public:
    // Largest piece of one WRITE request.
    static constexpr std::size_t writeChunkSize = 32000;
    // readAll() gives up (SFTPError::responseTooLarge) rather than hold more than this.
    static constexpr std::uint64_t defaultReadAllLimit = std::uint64_t{1} << 30;

    SFTPFile(std::shared_ptr<SFTPClient> client, rendossh::ByteBuffer handle, std::string path);
    ~SFTPFile();
    SFTPFile(const SFTPFile&) = delete;
    SFTPFile& operator=(const SFTPFile&) = delete;

    bool isActive() const { return isActive_; }
    // A copy of the server's handle.
    rendossh::ByteBuffer handle() const { return rendossh::ByteBuffer(handle_); }
    const std::string& path() const { return path_; }
    const std::shared_ptr<SFTPClient>& client() const { return client_; }

    // One READ; an empty buffer at end of file.
    runtime::Future<rendossh::ByteBuffer> read(std::uint64_t offset, std::uint32_t length);
    // FSTAT, then READs until the size is reached or the server has no more.
    runtime::Future<rendossh::ByteBuffer> readAll(std::uint64_t limit = defaultReadAllLimit);
    // WRITE requests of at most writeChunkSize bytes, each acknowledged before the next.
    runtime::Future<void> write(rendossh::ByteBuffer data, std::uint64_t offset);
    runtime::Future<SFTPFileAttributes> readAttributes();
    runtime::Future<void> setAttributes(SFTPFileAttributes attributes);
    // CLOSE while active; nothing on an inactive file.
    runtime::Future<void> close();

private:
    rendossh::ByteBuffer handleBuffer() const { return rendossh::ByteBuffer(handle_); }
    std::string handleText() const;
    template <class T> runtime::Future<T> inactive() const;

    static runtime::Task<void> writeTask(std::shared_ptr<SFTPFile> self, std::vector<std::uint8_t> data,
                                         std::uint64_t offset);
    static runtime::Task<rendossh::ByteBuffer> readAllTask(std::shared_ptr<SFTPFile> self,
                                                           std::uint64_t limit);

    std::atomic<bool> isActive_{true};
    // Kept as plain bytes: requests are built on the caller's thread and the loop's alike.
    std::vector<std::uint8_t> handle_;
    std::string path_;
    std::shared_ptr<SFTPClient> client_;
};

} // namespace korvane
