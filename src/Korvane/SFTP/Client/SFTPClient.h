#pragma once

#include "Korvane/SFTP/Client/SFTPRequestIdCounter.h"
#include "Korvane/SFTP/Client/SFTPResponses.h"
#include "Korvane/SFTP/SFTPFileAttributes.h"
#include "Korvane/SFTP/SFTPMessage.h"
#include "Korvane/SFTP/SFTPOpenFileFlags.h"
#include "Korvane/SFTP/SFTPRequest.h"
#include "Korvane/SFTP/SFTPResponse.h"
#include "Runtime/Channel.h"
#include "Runtime/Task.h"

#include <spdlog/logger.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvane {

class SFTPFile;

// The client side of one SFTP version 3 session over one channel. Every request gets its own
// number and its reply is matched to it by that number alone, so any number of tasks may use one
// client at once. Operations return futures of the channel's loop; a refused request fails with
// the server's SFTPMessage::Status itself.
class SFTPClient : public std::enable_shared_from_this<SFTPClient> {
public:
    using Logger = std::shared_ptr<spdlog::logger>;

    // How long an open waits for the channel, and then for the server's VERSION.
    static constexpr std::chrono::nanoseconds defaultReplyTimeout = std::chrono::seconds(15);
    // A server whose REALPATH answers keep changing is given up after this many rounds.
    static constexpr int maximumRealPathRounds = 32;
    // A listing of more entries, or one that takes more READDIR rounds, fails with
    // SFTPError::responseTooLarge.
    static constexpr std::size_t maximumListingEntries = 250'000;
    static constexpr std::size_t maximumListingRounds = 25'000;

    // Appends the SFTP stages to the end of `channel`'s pipeline, around `transportStages` (those
    // that turn the channel's own reads into byte buffers or runtime::Bytes and written byte
    // buffers into what the channel sends): an SFTPStartWatcher before them, the codec and the
    // router after. Makes the client. On the channel's loop.
    static std::shared_ptr<SFTPClient>
    setupChannelHandlers(const std::shared_ptr<runtime::Channel>& channel, Logger logger,
                         std::vector<std::shared_ptr<runtime::ChannelHandler>> transportStages = {});

    // Sends INIT and waits for VERSION. A server that has not answered within `versionTimeout` is
    // given up: the open fails with SFTPError::missingResponse and the channel is closed.
    static runtime::Future<std::shared_ptr<SFTPClient>>
    initialize(std::shared_ptr<SFTPClient> client,
               std::chrono::nanoseconds versionTimeout = defaultReplyTimeout);

    SFTPClient(const SFTPClient&) = delete;
    SFTPClient& operator=(const SFTPClient&) = delete;

    bool isActive() const { return channel_->isActive(); }
    runtime::EventLoop& eventLoop() const { return channel_->eventLoop(); }
    const Logger& logger() const { return logger_; }
    const std::shared_ptr<runtime::Channel>& channel() const { return channel_; }
    const std::shared_ptr<SFTPResponses>& responses() const { return responses_; }
    // Hands out the next request number (the first is 1).
    std::uint32_t nextRequestId() { return nextRequestId_.next(); }

    // Closes the channel in both directions and waits for it; everything still waiting fails with
    // SFTPError::connectionClosed.
    runtime::Future<void> close();

    runtime::Future<std::string> getRealPath(std::string path);
    // Sees each NAME reply of a listing as it arrives, before the next READDIR is sent; throwing ends
    // the listing with that error (the handle is still closed), so a caller can bound what it holds.
    using ListingReplyCheck = std::function<void(const SFTPMessage::Name&)>;

    // Resolves the path until the server's answer is stable, then reads the whole directory (within
    // maximumListingEntries and maximumListingRounds, and what `check` lets through).
    runtime::Future<std::vector<SFTPMessage::Name>> listDirectory(std::string path,
                                                                  ListingReplyCheck check = {});
    runtime::Future<SFTPFileAttributes> getAttributes(std::string path);
    // The attributes of the path itself, a link's own rather than its target's (LSTAT).
    runtime::Future<SFTPFileAttributes> getLinkAttributes(std::string path);
    runtime::Future<void> setAttributes(std::string path, SFTPFileAttributes attributes);
    runtime::Future<std::shared_ptr<SFTPFile>> openFile(std::string filePath, SFTPOpenFileFlags flags,
                                                        SFTPFileAttributes attributes);
    runtime::Future<void> createDirectory(std::string path, SFTPFileAttributes attributes);
    runtime::Future<void> remove(std::string path);
    runtime::Future<void> rmdir(std::string path);
    runtime::Future<void> rename(std::string oldPath, std::string newPath, std::uint32_t flags);
    // Whether the server named this extension, in this version, in its VERSION.
    bool offers(std::string_view extension, std::string_view version) const;
    // Renames over an existing file in one step ("posix-rename@openssh.com"); only for a server that
    // offers it.
    runtime::Future<void> posixRename(std::string oldPath, std::string newPath);

    // Opens the file, runs `body` (a function of the file returning a runtime::Future), closes the
    // file and gives the body's value. A failing close wins over the body's own failure.
    template <class Body>
    auto withFile(std::string filePath, SFTPOpenFileFlags flags, SFTPFileAttributes attributes, Body body)
        -> runtime::Future<typename std::invoke_result_t<Body, std::shared_ptr<SFTPFile>>::Value>;

    // Registers the reply, writes the request, and completes with the reply (or the write's error).
    // Requests made in one turn of the loop leave together, in one flush.
    runtime::Future<SFTPResponse> sendRequest(SFTPRequest request);

private:
    SFTPClient(std::shared_ptr<runtime::Channel> channel, std::shared_ptr<SFTPResponses> responses,
               Logger logger);

    static runtime::Task<std::vector<SFTPMessage::Name>>
    listDirectoryTask(std::shared_ptr<SFTPClient> self, std::string path, ListingReplyCheck check);
    static runtime::Task<std::string> resolve(std::shared_ptr<SFTPClient> self, std::string path);
    // The attributes an ATTRS reply carries.
    runtime::Future<SFTPFileAttributes> attributesOf(runtime::Future<SFTPResponse> reply) const;
    // A reply to a request that only an ok status completes (SETSTAT, FSETSTAT, WRITE, CLOSE).
    static void expectOk(const SFTPResponse& response);

    std::shared_ptr<runtime::Channel> channel_;
    SFTPRequestIdCounter nextRequestId_;
    std::shared_ptr<SFTPResponses> responses_;
    Logger logger_;
    // The extensions of the server's VERSION; set once, before the client is handed out.
    std::vector<std::pair<std::string, std::string>> extensions_;
    // On the loop only: a flush of the requests written so far is on its way.
    bool flushPending_ = false;

    friend class SFTPFile;
};

} // namespace korvane

#include "Korvane/SFTP/Client/RunThenClose.h"
#include "Korvane/SFTP/Client/SFTPFile.h"

namespace korvane {

template <class Body>
auto SFTPClient::withFile(std::string filePath, SFTPOpenFileFlags flags, SFTPFileAttributes attributes,
                          Body body)
    -> runtime::Future<typename std::invoke_result_t<Body, std::shared_ptr<SFTPFile>>::Value>
{
    using T = typename std::invoke_result_t<Body, std::shared_ptr<SFTPFile>>::Value;
    return runtime::spawn(
        eventLoop(),
        detail::runThenClose<T>(openFile(std::move(filePath), flags, std::move(attributes)), std::move(body),
                                [](const std::shared_ptr<SFTPFile>& f) { return f->close(); }));
}

} // namespace korvane
