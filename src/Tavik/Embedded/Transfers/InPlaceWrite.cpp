#include "Tavik/Embedded/Transfers/InPlaceWrite.h"

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/Client/SFTPFile.h"
#include "Korvane/SFTP/SFTPOpenFileFlags.h"
#include "Tavik/Embedded/Transfers/TransferIdioms.h"
#include "Tavik/Embedded/Transfers/UploadContent.h"
#include "Tavik/Transport/TransportError.h"

namespace tavik {

using korvane::SFTPFileAttributes;
using korvane::SFTPOpenFileFlags;

runtime::Task<void> InPlaceWrite::write(Run run, LocalReader& reader, std::string local, std::string remote,
                                        std::int64_t modificationTime, bool existed)
{
    // Stopped before the target was opened: it is still whole.
    if (run->isCut())
        throw TransportError::notConnected();
    // What it was is what it was before this transfer's first try: bytes an earlier try sent past its
    // end are not its content.
    const auto opening = run->sftp->openFile(remote, SFTPOpenFileFlags::write | SFTPOpenFileFlags::create,
                                             SFTPFileAttributes::none);
    const std::shared_ptr<korvane::SFTPFile> file = co_await opening;
    const auto reading = file->readAttributes();
    const SFTPFileAttributes opened = co_await reading;
    const EarlierTries::Before before = run->tries->before(remote, {existed, opened.size.value_or(0)});
    const std::uint64_t earlierSize = before.size;

    UploadContent::Target target{file, remote, true, earlierSize, std::nullopt, modificationTime};
    const auto sending =
        runtime::spawn(run->sftp->eventLoop(), UploadContent::send(run, reader, local, target));
    const UploadContent::Outcome sent = co_await sending;
    const std::exception_ptr failure = sent.failure;
    if (!failure)
        co_return;

    // No earlier byte is left past the new content's end: it is whole, its length aside.
    const bool newWhole = sent.newWhole || (sent.allConfirmed && sent.end >= earlierSize);
    // Every byte and the length confirmed, the session went before the close was answered: the
    // server closes the file with it, and the file arrived.
    if (newWhole && !transfer::isRefusal(failure))
        co_return;
    // Refused before its earlier content was written over: the target gets its length back, or a
    // file made for this goes, and it is as it was.
    bool restored = !sent.cut && !newWhole && run->sftp->isActive();
    if (restored) {
        try {
            if (before.existed) {
                SFTPFileAttributes length;
                length.size = earlierSize;
                const auto restoring = file->setAttributes(length);
                co_await restoring;
            } else {
                const auto removing = run->sftp->remove(remote);
                co_await removing;
            }
        } catch (...) {
            restored = false;
        }
    }
    file->close().whenFailure([](std::exception_ptr) {});
    // What is there is told: the new content, its earlier content cut, or its earlier content whole
    // with new bytes after it; a target as it was needs no word.
    TransferLeftovers& left = run->left;
    const auto tell = [&](TransferLeftovers::Tally& tally, std::vector<QString>& paths) {
        tally.add(run->shownLeft(remote));
        paths.push_back(run->shownName(remote));
    };
    if (newWhole)
        tell(left.leftNew, left.leftNewPaths);
    else if (sent.cut)
        tell(left.leftInPlace, left.leftInPlacePaths);
    else if (!restored && run->tries->wasSentInto(remote))
        tell(left.leftTailed, left.leftTailedPaths);
    std::rethrow_exception(failure);
}

} // namespace tavik
