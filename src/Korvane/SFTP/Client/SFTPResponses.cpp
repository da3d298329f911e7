/*
 * Holds the promises that inbound SFTP traffic settles, under two separate locks: one for the
 * initialized flag, one for the request table. The flag follows the version promise's success and
 * is cleared by close(). Request promises leave the table before they are settled, so no callback
 * runs under its lock.
 */
#include "Korvane/SFTP/Client/SFTPResponses.h"

#include "Korvane/SFTP/SFTPError.h"

namespace korvane {

SFTPResponses::SFTPResponses(runtime::EventLoop& loop) : sftpVersion_(loop) {}

std::shared_ptr<SFTPResponses> SFTPResponses::make(runtime::EventLoop& loop)
{
    // The constructor is private, which rules out make_shared. The callback holds a weak pointer
    // because the table owns the promise, and a strong one would form a cycle.
    std::shared_ptr<SFTPResponses> table(new SFTPResponses(loop));
    std::weak_ptr<SFTPResponses> weak = table;
    table->sftpVersion_.future().whenSuccess([weak](const SFTPMessage::Version&) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->initializedMutex_);
            self->initialized_ = true;
        }
    });
    return table;
}

SFTPResponses::~SFTPResponses()
{
    close();
}

bool SFTPResponses::isInitialized() const
{
    std::lock_guard lock(initializedMutex_);
    return initialized_;
}

void SFTPResponses::insert(std::uint32_t requestId, runtime::Promise<SFTPResponse> promise)
{
    std::lock_guard lock(responsesMutex_);
    responses_.insert_or_assign(requestId, std::move(promise));
}

std::optional<runtime::Promise<SFTPResponse>> SFTPResponses::take(std::uint32_t requestId)
{
    std::lock_guard lock(responsesMutex_);
    auto it = responses_.find(requestId);
    if (it == responses_.end())
        return std::nullopt;
    auto promise = std::move(it->second);
    responses_.erase(it);
    return promise;
}

std::size_t SFTPResponses::pendingCount() const
{
    std::lock_guard lock(responsesMutex_);
    return responses_.size();
}

void SFTPResponses::close()
{
    {
        std::lock_guard lock(initializedMutex_);
        initialized_ = false;
    }
    sftpVersion_.fail(SFTPError::connectionClosed());
    std::map<std::uint32_t, runtime::Promise<SFTPResponse>> waiting;
    {
        std::lock_guard lock(responsesMutex_);
        // Swapping empties the table under the lock, so callbacks of the failed promises can call
        // insert() or take() without deadlock.
        waiting.swap(responses_);
    }
    for (auto& [id, promise] : waiting)
        promise.fail(SFTPError::connectionClosed());
}

} // namespace korvane
