/*
 * Implements the operations on one open remote file. Each operation first checks isActive_, then
 * builds requests from the stored handle bytes and a fresh request number and sends them through
 * the client. Single requests map the reply to a result, while write and readAll run as coroutines
 * on the client's event loop and send one request at a time. close() clears isActive_ before it
 * sends anything, which bars every operation started later.
 */
#include "Korvane/SFTP/Client/SFTPFile.h"

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/SFTPError.h"
#include "Korvane/SFTP/SFTPHandleDebugDescription.h"

#include <algorithm>

namespace korvane {

namespace {

constexpr const char* badReadResponse =
    "SFTP server returned bad response to read file request, this is a protocol error";

} // namespace

SFTPFile::SFTPFile(std::shared_ptr<SFTPClient> client, rendossh::ByteBuffer handle, std::string path)
    : handle_(handle.readableBytesVector()), path_(std::move(path)), client_(std::move(client))
{}

// Sends no CLOSE, so the owner must call close() before dropping the last reference. The warning
// is left out when the client itself is no longer active.
SFTPFile::~SFTPFile()
{
    if (isActive_ && client_->isActive())
        client_->logger()->warn("SFTPFile deallocated without being closed first");
}

std::string SFTPFile::handleText() const
{
    return sftpHandleDebugDescription(handleBuffer());
}

// The failure is delivered through a future on the client's loop, so callers handle a closed file
// the same way as a failed request.
template <class T> runtime::Future<T> SFTPFile::inactive() const
{
    return client_->eventLoop().makeFailedFuture<T>(std::make_exception_ptr(SFTPError::fileHandleInvalid()));
}

// The result may be shorter than length, since whatever data the server sent is returned as it is.
// The callback holds self so that the file outlives the request even if the caller drops it.
runtime::Future<rendossh::ByteBuffer> SFTPFile::read(std::uint64_t offset, std::uint32_t length)
{
    if (!isActive_)
        return inactive<rendossh::ByteBuffer>();
    auto self = shared_from_this();
    return client_
        ->sendRequest(SFTPMessage::ReadFile{client_->nextRequestId(), handleBuffer(), offset, length})
        .map([self](const SFTPResponse& response) {
            const auto& logger = self->client_->logger();
            if (const auto* data = std::get_if<SFTPMessage::FileData>(&response.payload)) {
                if (logger->should_log(spdlog::level::debug))
                    logger->debug("SFTP read {} bytes from file {}", data->data.readableBytes(),
                                  self->handleText());
                return data->data;
            }
            // Only eof means an empty result. Any other payload that gets this far, an ok status
            // included, is no valid answer to a READ.
            if (const auto* status = std::get_if<SFTPMessage::Status>(&response.payload);
                status && status->errorCode == SFTPStatusCode::eof)
                return rendossh::ByteBuffer();
            logger->warn(badReadResponse);
            throw SFTPError::invalidResponse();
        });
}

runtime::Future<SFTPFileAttributes> SFTPFile::readAttributes()
{
    if (!isActive_)
        return inactive<SFTPFileAttributes>();
    // The callback needs just the logger, so it captures that and does not keep the file alive.
    auto logger = client_->logger();
    return client_->sendRequest(SFTPMessage::FileStat{client_->nextRequestId(), handleBuffer()})
        .map([logger](const SFTPResponse& response) {
            const auto* attributes = std::get_if<SFTPMessage::Attributes>(&response.payload);
            if (!attributes) {
                logger->warn(badReadResponse);
                throw SFTPError::invalidResponse();
            }
            return attributes->attributes;
        });
}

runtime::Future<void> SFTPFile::setAttributes(SFTPFileAttributes attributes)
{
    if (!isActive_)
        return inactive<void>();
    return client_
        ->sendRequest(
            SFTPMessage::FileSetStat{client_->nextRequestId(), handleBuffer(), std::move(attributes)})
        .map([](const SFTPResponse& response) { SFTPClient::expectOk(response); });
}

runtime::Future<void> SFTPFile::close()
{
    if (!isActive_)
        return client_->eventLoop().makeSucceededVoidFuture();
    const auto& logger = client_->logger();
    if (logger->should_log(spdlog::level::debug))
        logger->debug("SFTP closing and invalidating file {}", handleText());
    // Cleared before the request goes out, so a second close() succeeds without sending another
    // CLOSE. The file stays inactive even if the server answers with an error.
    isActive_ = false;
    auto self = shared_from_this();
    return client_->sendRequest(SFTPMessage::CloseFile{client_->nextRequestId(), handleBuffer()})
        .map([self](const SFTPResponse& response) {
            SFTPClient::expectOk(response);
            const auto& logger = self->client_->logger();
            if (logger->should_log(spdlog::level::debug))
                logger->debug("SFTP closed file {}", self->handleText());
        });
}

// The active check happens once, here. The bytes are copied into a vector that the coroutine owns,
// so they stay valid across its suspensions.
runtime::Future<void> SFTPFile::write(rendossh::ByteBuffer data, std::uint64_t offset)
{
    if (!isActive_)
        return inactive<void>();
    return runtime::spawn(client_->eventLoop(),
                          writeTask(shared_from_this(), data.readableBytesVector(), offset));
}

runtime::Task<void> SFTPFile::writeTask(std::shared_ptr<SFTPFile> self, std::vector<std::uint8_t> data,
                                        std::uint64_t offset)
{
    const auto& client = self->client_;
    const auto& logger = client->logger();
    std::size_t sent = 0;
    // For 70000 bytes at offset 100 this sends 32000 at 100, 32000 at 32100 and 6000 at 64100.
    // Empty data sends nothing and still succeeds.
    while (sent < data.size()) {
        const std::size_t length = std::min(data.size() - sent, writeChunkSize);
        const std::uint64_t pieceOffset = offset + sent;
        rendossh::ByteBuffer piece(std::span<const std::uint8_t>(data.data() + sent, length));
        // Awaited futures are named locals: GCC 12 can destroy temporaries of a co_await twice.
        const auto writing = client->sendRequest(SFTPMessage::WriteFile{
            client->nextRequestId(), self->handleBuffer(), pieceOffset, std::move(piece)});
        // Waiting here keeps one WRITE outstanding at a time. If a piece fails, the coroutine ends
        // and the pieces acknowledged before it remain written.
        auto reply = co_await writing;
        SFTPClient::expectOk(reply);
        if (logger->should_log(spdlog::level::debug))
            logger->debug("SFTP wrote {} @ {} to file {}", length, pieceOffset, self->handleText());
        sent += length;
    }
    if (logger->should_log(spdlog::level::debug))
        logger->debug("SFTP finished writing {} bytes @ {} to file {}", sent, offset, self->handleText());
}

runtime::Future<rendossh::ByteBuffer> SFTPFile::readAll(std::uint64_t limit)
{
    if (!isActive_)
        return inactive<rendossh::ByteBuffer>();
    return runtime::spawn(client_->eventLoop(), readAllTask(shared_from_this(), limit));
}

// The FSTAT is awaited outside the try block, so its failure goes straight to the caller, an eof
// status included.
runtime::Task<rendossh::ByteBuffer> SFTPFile::readAllTask(std::shared_ptr<SFTPFile> self, std::uint64_t limit)
{
    constexpr std::uint32_t largestRead = 0xFFFFFFFF;
    const auto asking = self->readAttributes();
    const auto attributes = co_await asking;
    const auto& logger = self->client_->logger();
    if (logger->should_log(spdlog::level::debug))
        logger->debug("SFTP starting chunked read operation on file {}", self->handleText());

    rendossh::ByteBuffer result;
    std::uint64_t collected = 0;
    // Without an announced size the loop runs until a read brings no data. An announced size of 0
    // sends no READ and gives an empty buffer.
    std::optional<std::uint64_t> remaining = attributes.size;
    std::exception_ptr failure;
    try {
        while (!remaining || *remaining > 0) {
            // A READ length has 32 bits, so a larger remainder is capped before the cast, which
            // would otherwise cut off its high bits.
            const auto ask =
                remaining ? static_cast<std::uint32_t>(std::min<std::uint64_t>(*remaining, largestRead))
                          : largestRead;
            // Reading at collected makes short replies harmless: with 10 bytes announced and
            // chunks of 4, 4 and 2, the offsets are 0, 4 and 8.
            const auto reading = self->read(collected, ask);
            auto chunk = co_await reading;
            const auto got = chunk.readableBytes();
            // No data before the announced size: the file shrank meanwhile; keep what there is.
            if (got == 0)
                break;
            // collected never exceeds limit, so the subtraction cannot wrap, whereas collected +
            // got might. With limit 10 and 8 collected, a chunk of 2 fits and one of 3 fails.
            if (got > limit - collected)
                throw SFTPError::responseTooLarge();
            result.writeBuffer(chunk);
            collected += got;
            // A server may send more than was asked; the min stops the unsigned remainder from
            // wrapping to a huge value.
            if (remaining)
                *remaining -= std::min<std::uint64_t>(*remaining, got);
        }
    } catch (const SFTPMessage::Status& status) {
        // An eof can arrive as a bare Status or wrapped in an SFTPError. Both end the loop
        // normally and keep the bytes collected so far.
        if (status.errorCode != SFTPStatusCode::eof)
            failure = std::current_exception();
    } catch (const SFTPError& error) {
        if (!(error.kind() == SFTPError::Kind::errorStatus && error.status() &&
              error.status()->errorCode == SFTPStatusCode::eof))
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Any failure other than eof discards the partial result.
    if (failure)
        std::rethrow_exception(failure);
    if (logger->should_log(spdlog::level::debug))
        logger->debug("SFTP completed chunked read operation on file {}", self->handleText());
    co_return result;
}

} // namespace korvane
