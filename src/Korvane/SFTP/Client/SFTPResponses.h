#pragma once

#include "Korvane/SFTP/SFTPMessage.h"
#include "Korvane/SFTP/SFTPResponse.h"
#include "Runtime/Future.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace korvane {

// The pending replies of one SFTP channel, shared by the client and its inbound router: the
// VERSION the session waits for, and one promise per request number.
class SFTPResponses : public std::enable_shared_from_this<SFTPResponses> {
public:
    // The version promise lives on `loop` (the channel's); call watchVersion() once after making.
    static std::shared_ptr<SFTPResponses> make(runtime::EventLoop& loop);
    ~SFTPResponses();
    SFTPResponses(const SFTPResponses&) = delete;
    SFTPResponses& operator=(const SFTPResponses&) = delete;

    bool isInitialized() const;
    const runtime::Promise<SFTPMessage::Version>& sftpVersion() const { return sftpVersion_; }

    // Adds or replaces the entry for `requestId`.
    void insert(std::uint32_t requestId, runtime::Promise<SFTPResponse> promise);
    // Removes and returns the entry, if there is one.
    std::optional<runtime::Promise<SFTPResponse>> take(std::uint32_t requestId);
    std::size_t pendingCount() const;

    // Fails VERSION and every waiting request with SFTPError::connectionClosed.
    void close();

private:
    explicit SFTPResponses(runtime::EventLoop& loop);

    mutable std::mutex initializedMutex_;
    bool initialized_ = false;
    runtime::Promise<SFTPMessage::Version> sftpVersion_;
    mutable std::mutex responsesMutex_;
    std::map<std::uint32_t, runtime::Promise<SFTPResponse>> responses_;
};

} // namespace korvane
