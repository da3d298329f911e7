#include "Tavik/Embedded/Transfers/FileDownload.h"

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/Client/SFTPFile.h"
#include "Korvane/SFTP/SFTPOpenFileFlags.h"
#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Embedded/LocalDownloadFile.h"
#include "Tavik/Embedded/LocalNameClaims.h"
#include "Tavik/Embedded/PathSentence.h"
#include "Tavik/Embedded/SFTPTransferWorker.h"
#include "Tavik/Embedded/Transfers/RemoteListings.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>

#include <algorithm>
#include <deque>

namespace tavik {

using korvane::SFTPFileAttributes;
using korvane::SFTPOpenFileFlags;
using rendossh::ByteBuffer;
using transfer::lastPart;
using transfer::OpenedFile;
using transfer::OpenSentAhead;
using transfer::seconds;

runtime::Task<void> FileDownload::downloadFile(Run run, std::string remote, std::string local)
{
    // The OPEN goes out with the STAT, so a small file costs one round trip fewer; what turns out
    // not to be read is closed unread.
    const auto stat = run->sftp->getAttributes(remote);
    OpenSentAhead opened(run->sftp->openFile(remote, SFTPOpenFileFlags::read, SFTPFileAttributes::none));
    const SFTPFileAttributes attributes = co_await stat;
    // A link to a folder reads as a folder: it cannot become one local file.
    if (attributes.permissions && (*attributes.permissions & 0xF000) == 0x4000)
        throw EmbeddedTransportError::failed(
            QCoreApplication::translate(
                "Tavik", "폴더라서 파일로 받을 수 없습니다 (폴더를 가리키는 링크일 수 있습니다): ") +
            run->shownName(remote));
    const auto claiming = runtime::spawn(run->sftp->eventLoop(), claimOrRefuse(run, remote, local));
    co_await claiming;
    run->totalBytes = attributes.size.value_or(0);
    const auto copying =
        runtime::spawn(run->sftp->eventLoop(), copy(run, remote, local, attributes, std::move(opened)));
    co_await copying;
}

runtime::Task<void> FileDownload::copy(Run run, std::string remote, std::string local,
                                       SFTPFileAttributes remoteAttributes, transfer::OpenSentAhead sentAhead)
{
    // A local refusal names the file, as its row shows it, with the system's reason.
    auto refusedHere = [&](const std::system_error& refused) {
        const QString shown = run->shownInFolder(remote).value_or(shownLocalPath(local));
        if (dynamic_cast<const LocalDownloadFile::NotAFile*>(&refused))
            return TransportError::commandFailed(
                QCoreApplication::translate(
                    "Tavik", "그 자리에 파일이 아닌 것(파이프, 소켓, 장치)이 있어 받지 않았습니다: %1")
                    .arg(shown));
        return TransportError::commandFailed(QCoreApplication::translate("Tavik", "쓸 수 없습니다: %1 — %2")
                                                 .arg(shown, localReason(refused.code().value())));
    };
    std::optional<LocalDownloadFile> target;
    try {
        target.emplace(local, remoteAttributes.size);
    } catch (const std::system_error& refused) {
        throw refusedHere(refused);
    }
    // Whatever ends the copy once the target itself was being written leaves it cut, and says so.
    std::exception_ptr failure;
    try {
        const auto copying = runtime::spawn(
            run->sftp->eventLoop(), copyInto(run, remote, *target, remoteAttributes, std::move(sentAhead)));
        co_await copying;
    } catch (const std::system_error& refused) {
        failure = std::make_exception_ptr(refusedHere(refused));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (target->leftCut()) {
        run->left.leftCutHere.add(run->shownInFolder(remote).value_or(shownLocalPath(local)));
        run->left.leftCutHerePaths.push_back(shownLocalPath(local));
    }
    std::rethrow_exception(failure);
}

runtime::Task<void> FileDownload::copyInto(Run run, std::string remote, LocalDownloadFile& target,
                                           SFTPFileAttributes remoteAttributes,
                                           transfer::OpenSentAhead sentAhead)
{
    auto open = [&] {
        return run->sftp->openFile(remote, SFTPOpenFileFlags::read, SFTPFileAttributes::none);
    };
    const OpenedFile opening = sentAhead ? sentAhead.take() : open();
    std::shared_ptr<korvane::SFTPFile> file = co_await opening;

    const std::optional<std::uint64_t> size = remoteAttributes.size;
    struct Pending {
        std::uint64_t offset;
        std::uint32_t length;
        runtime::Future<ByteBuffer> reply;
    };
    std::deque<Pending> pending;
    std::uint64_t requested = 0; // the end of the requested range
    std::uint32_t length = SFTPTransferWorker::chunk;
    auto request = [&](std::uint64_t offset, std::uint32_t bytes) {
        return Pending{offset, bytes, file->read(offset, bytes)};
    };
    auto refill = [&] {
        while (pending.size() < SFTPTransferWorker::readsInFlight && (!size || requested < *size)) {
            const auto bytes = static_cast<std::uint32_t>(
                size ? std::min<std::uint64_t>(length, *size - requested) : length);
            pending.push_back(request(requested, bytes));
            requested += bytes;
        }
    };
    // Once every byte is asked for in pieces any server answers whole, the CLOSE follows the READs
    // at once: the server takes one handle's requests in order, so it costs no round trip of its own.
    std::optional<runtime::Future<void>> closing;
    auto closeWhenAllAsked = [&] {
        if (closing || !size || requested < *size)
            return;
        for (const auto& piece : pending)
            if (piece.length > SFTPTransferWorker::readServedWhole)
                return;
        closing = file->close();
    };
    refill();
    closeWhenAllAsked();
    // Replies are taken in file order, so the bytes are appended as they come.
    while (!pending.empty()) {
        if (run->isCut())
            throw TransportError::notConnected();
        const auto head = pending.front();
        pending.pop_front();
        const ByteBuffer bytes = co_await head.reply;
        const auto view = bytes.readableBytesView();
        if (view.empty())
            break; // the end of the file, wherever it turned out to be
        const auto got = static_cast<std::uint32_t>(std::min<std::size_t>(view.size(), head.length));
        target.append(view.first(got));
        run->advance(got);
        if (got < head.length) {
            // A server that sends less than asked has a limit of its own: ask for that much from
            // now on, and for the rest of this piece before anything else.
            length = std::max<std::uint32_t>(got, 1);
            if (closing) {
                // Closed too soon after all: the rest is read through the file opened again.
                std::exchange(closing, std::nullopt)->whenFailure([](std::exception_ptr) {});
                const OpenedFile reopening = open();
                file = co_await reopening;
            }
            pending.push_front(request(head.offset + got, head.length - got));
        }
        refill();
        closeWhenAllAsked();
    }
    if (!closing)
        closing = file->close();
    const runtime::Future<void> closed = *closing;
    co_await closed;

    const std::optional<std::uint32_t> permissions = remoteAttributes.permissions;
    std::optional<std::int64_t> modified;
    if (remoteAttributes.accessModificationTime)
        modified = seconds(remoteAttributes.accessModificationTime->modificationTime);
    // The local file may still refuse the download (not the user's to write, no room, no file at all).
    target.commit(permissions, modified);
}

runtime::Task<void> FileDownload::claimOrRefuse(Run run, std::string remote, std::string local)
{
    const std::string name = lastPart(remote);
    auto twins = LocalNameClaims::Twins::unknown;
    // A file already there may be an earlier session's, written from another name of the folder.
    if (run->claims->hangsOnTwins(local, name, run->codec)) {
        const auto looking = runtime::spawn(run->sftp->eventLoop(), RemoteListings::hasTwin(run, remote));
        const bool found = co_await looking;
        twins = found ? LocalNameClaims::Twins::some : LocalNameClaims::Twins::none;
    }
    if (!run->claims->claim(local, name, run->codec, twins))
        throw TransportError::commandFailed(
            QCoreApplication::translate("Tavik", "로컬 이름이 다른 파일과 겹쳐 받지 않았습니다: ") +
            run->shownName(name));
}

} // namespace tavik
