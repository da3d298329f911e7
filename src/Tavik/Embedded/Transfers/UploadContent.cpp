#include "Tavik/Embedded/Transfers/UploadContent.h"

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/Client/SFTPFile.h"
#include "Korvane/SFTP/SFTPMessageSerializer.h"
#include "Tavik/Embedded/SFTPTransferWorker.h"
#include "Tavik/Embedded/Transfers/LocalReader.h"
#include "Tavik/Embedded/Transfers/TransferIdioms.h"
#include "Tavik/Transport/TransportError.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

namespace tavik {

using korvane::SFTPFileAttributes;
using rendossh::ByteBuffer;
using transfer::expectWritten;

runtime::Task<UploadContent::Outcome> UploadContent::send(Run run, LocalReader& reader, std::string local,
                                                          Target target)
{
    const auto& file = target.file;
    const bool inPlace = target.inPlace;
    const std::uint64_t earlierSize = target.earlierSize;
    const ByteBuffer handle = file->handle();
    Outcome outcome;

    // Each piece is read into a buffer of its own with room for the WRITE's header in front, so
    // the request is made around the content where it was read.
    const std::size_t header = korvane::SFTPMessageSerializer::writeHeaderLength(handle.readableBytes());
    std::deque<runtime::Future<korvane::SFTPResponse>> pending;
    std::deque<std::size_t> inFlight; // the lengths of the pieces pending, oldest first
    std::uint64_t acknowledged = 0;   // bytes whose WRITE the server confirmed
    std::uint64_t reported = 0;
    // Progress is reported per chunk's worth of confirmed content, and at the end.
    auto confirmed = [&](std::size_t bytes, bool last) {
        acknowledged += bytes;
        if (acknowledged - reported >= SFTPTransferWorker::chunk || (last && acknowledged > reported)) {
            run->advance(acknowledged - reported);
            reported = acknowledged;
        }
    };
    // Written in place, the bytes past the target's end go first: they take the room the new content
    // needs beyond the earlier one's without touching it, and a server out of room refuses them while
    // the target is still whole (its length is then given back). Only then are its earlier bytes
    // written over. A server's room cannot be held otherwise (a room query need not be answered, and
    // its answer would not hold), and this costs no byte more on the wire.
    struct Range {
        std::uint64_t from;
        std::uint64_t to;
    };
    const std::vector<Range> ranges = inPlace
                                          ? std::vector<Range>{{earlierSize, UINT64_MAX}, {0, earlierSize}}
                                          : std::vector<Range>{{0, UINT64_MAX}};
    std::uint64_t& end = outcome.end;
    try {
        for (std::size_t part = 0; part < ranges.size(); ++part) {
            const Range range = ranges[part];
            if (part > 0) {
                // Every byte of the part before is confirmed before the earlier content is written over.
                while (!pending.empty()) {
                    const auto oldest = pending.front();
                    pending.pop_front();
                    expectWritten(co_await oldest);
                    confirmed(inFlight.front(), false);
                    inFlight.pop_front();
                }
            }
            if (part > 0 || range.from > 0)
                reader.seek(range.from, local);
            for (std::uint64_t offset = range.from; offset < range.to;) {
                if (run->isCut())
                    throw TransportError::notConnected();
                const std::size_t wanted = static_cast<std::size_t>(
                    std::min<std::uint64_t>(SFTPTransferWorker::writePiece, range.to - offset));
                ByteBuffer piece = ByteBuffer::withCapacity(header + wanted);
                piece.moveWriterIndex(header);
                piece.moveReaderIndex(header);
                const std::size_t got = reader.readInto(piece, wanted, local);
                if (got == 0)
                    break;
                korvane::SFTPMessage::WriteFile write{run->sftp->nextRequestId(), ByteBuffer(handle), offset,
                                                      std::move(piece)};
                if (inPlace) {
                    run->tries->sentInto(target.remote);
                    outcome.cut = outcome.cut || part > 0;
                }
                pending.push_back(run->sftp->sendRequest(std::move(write)));
                inFlight.push_back(got);
                offset += got;
                end = std::max(end, offset);
                while (pending.size() >= SFTPTransferWorker::writesInFlight) {
                    const auto oldest = pending.front();
                    pending.pop_front();
                    expectWritten(co_await oldest);
                    confirmed(inFlight.front(), false);
                    inFlight.pop_front();
                }
                if (got < wanted)
                    break;
            }
        }
        // Times and permissions, then the close, follow the last WRITE on the same handle at once: the
        // server takes one handle's requests in order, so they cost no round trip of their own. The
        // attributes are a courtesy whose answer the next file need not wait for. A file written in
        // place keeps its mode, as the owner set it, and loses what lay past the new content's end.
        std::optional<runtime::Future<void>> shortening;
        if (inPlace) {
            SFTPFileAttributes length;
            length.size = end;
            shortening = file->setAttributes(length);
        }
        SFTPFileAttributes carried;
        const auto modified = SFTPFileAttributes::Date(std::chrono::seconds(target.modificationTime));
        carried.accessModificationTime = SFTPFileAttributes::AccessModificationTime{modified, modified};
        carried.permissions = target.finalMode;
        run->settingAttributes.push_back(file->setAttributes(carried));
        const auto closing = file->close();
        if (inPlace && run->lastRequestSent)
            run->lastRequestSent();
        while (!pending.empty()) {
            const auto oldest = pending.front();
            pending.pop_front();
            expectWritten(co_await oldest);
            confirmed(inFlight.front(), pending.empty());
            inFlight.pop_front();
        }
        outcome.allConfirmed = true;
        if (shortening) {
            const runtime::Future<void> shortened = *shortening;
            co_await shortened;
        }
        outcome.newWhole = inPlace;
        co_await closing;
        outcome.whole = true;
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace tavik
