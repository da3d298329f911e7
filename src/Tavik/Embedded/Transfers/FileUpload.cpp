#include "Tavik/Embedded/Transfers/FileUpload.h"

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Korvane/SFTP/Client/SFTPFile.h"
#include "Korvane/SFTP/SFTPOpenFileFlags.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/PathSentence.h"
#include "Tavik/Embedded/TemporaryName.h"
#include "Tavik/Embedded/TemporaryNamesInUse.h"
#include "Tavik/Embedded/TransferTurns.h"
#include "Tavik/Embedded/Transfers/InPlaceWrite.h"
#include "Tavik/Embedded/Transfers/LocalReader.h"
#include "Tavik/Embedded/Transfers/RemoteListings.h"
#include "Tavik/Embedded/Transfers/UploadContent.h"
#include "Tavik/Transport/LocalPathBytes.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>
#include <QUuid>

namespace tavik {

using korvane::SFTPFileAttributes;
using korvane::SFTPOpenFileFlags;
using transfer::isGone;
using transfer::LocalAttributes;
using transfer::localAttributes;
using transfer::LocalFileGone;
using transfer::parentOf;
using transfer::refusalCode;
using transfer::WholeUnderTemporaryName;

runtime::Task<void> FileUpload::uploadFile(Run run, std::string local, std::string remote)
{
    const auto clearing = runtime::spawn(run->sftp->eventLoop(), removeEarlierTemporaries(run));
    co_await clearing;
    const LocalAttributes attributes = localAttributes(local, true);
    run->totalBytes = attributes.size;
    // Awaited futures are named locals: GCC 12 can destroy temporaries of a co_await twice.
    const auto copying = runtime::spawn(run->sftp->eventLoop(), copy(run, local, remote, attributes));
    co_await copying;
    const auto settling = runtime::spawn(run->sftp->eventLoop(), settleAttributes(run));
    co_await settling;
}

runtime::Task<void> FileUpload::copy(Run run, std::string local, std::string remote,
                                     transfer::LocalAttributes localAttributes)
{
    LocalReader reader(local);
    if (!reader.isOpen()) {
        const int reason = errno;
        if (const auto shown = run->shownInFolder(remote)) {
            if (reason == ENOENT)
                throw LocalFileGone{};
            throw TransportError::commandFailed(
                QCoreApplication::translate("Tavik", "읽을 수 없습니다: %1 — %2")
                    .arg(*shown, localReason(reason)));
        }
        throw TransportError::commandFailed(pathSentence("읽을 수 없습니다: ", local));
    }
    // The content goes to a temporary name beside the target (see temporaryName), made only where
    // nothing has it, and takes the target's place once whole: a transfer cut short leaves the
    // earlier file as it was. What the target is comes back in the same turn.
    const auto slash = remote.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string tail = QUuid::createUuid().toString(QUuid::Id128).left(8).toUpper().toStdString();
    const std::string temporaryLeaf = temporaryName(remote.substr(nameStart), tail);
    const std::string temporary = remote.substr(0, nameStart) + temporaryLeaf;
    const auto inUse =
        run->temporaries ? run->temporaries->hold(run->codec.decode(QByteArray::fromStdString(temporaryLeaf)))
                         : TemporaryNamesInUse::Hold();
    SFTPFileAttributes creation;
    // Never open to more than the finished file will be.
    creation.permissions = (localAttributes.permissions & 0077) | 0600;
    const auto creating = run->sftp->openFile(
        temporary, SFTPOpenFileFlags::write | SFTPOpenFileFlags::create | SFTPOpenFileFlags::forceCreate,
        creation);
    const auto looking = run->sftp->getLinkAttributes(remote);
    // Asked after the OPEN in the same turn, the temporary file's own attributes tell whose a new file
    // there is (a server that takes one session's requests in order answers it once the file is made),
    // so a file over an earlier one costs no round trip more than a new one.
    const auto made = run->sftp->getLinkAttributes(temporary);
    made.whenFailure([](std::exception_ptr) {});
    std::shared_ptr<korvane::SFTPFile> file;
    std::exception_ptr refused;
    try {
        file = co_await creating;
    } catch (...) {
        refused = std::current_exception();
    }
    std::optional<SFTPFileAttributes> existing;
    try {
        existing = co_await looking;
    } catch (...) {
        // Not there, or not to be looked at: nothing to keep either way.
    }
    if (refused && !refusalCode(refused)) {
        // No answer to the OPEN (the session went, or was closed, between small files): the server
        // may have made the temporary file all the same. It is removed while the session answers, else
        // left to a later try to remove.
        const auto removing = runtime::spawn(run->sftp->eventLoop(), removeWhileAnswered(run, temporary));
        if (!co_await removing) {
            run->tries->leftTemporary(temporary);
            // A stopped transfer says what may be left; a lost one is tried again, which removes it.
            if (run->isCut())
                run->left.leftTemporaryPaths.push_back(run->shownName(temporary));
        }
        std::rethrow_exception(refused);
    }
    if (refused && refusalCode(refused) != korvane::SFTPStatusCode::permissionDenied)
        std::rethrow_exception(refused);
    // The rename asks only the folder's leave, so it would put the account's own file in place of one
    // it may not write, and take a shared file from its owner and group. Only a new file, or a file of
    // this account's own that its owner may write, is replaced; anything else (another's file, a
    // link, one whose owner or mode is not told) is written in place, where the server judges the
    // write as it always did. A folder that refuses the temporary name may still let its file be
    // written, in place too.
    bool replaceable = !existing;
    if (file && existing && existing->uidgid && existing->permissions &&
        (*existing->permissions & 0xF000) == 0x8000 && (*existing->permissions & 0200) != 0) {
        // A new file is the account's and of the group the folder gives it (the temporary file just
        // made says which); one of another group, or with another name, would be parted from it.
        std::optional<SFTPFileAttributes::UserGroupId> owner;
        try {
            const SFTPFileAttributes temporaryFile = co_await made;
            owner = temporaryFile.uidgid;
        } catch (...) {
            // Not there yet for a server that answered out of order: its handle is asked.
        }
        if (!owner) {
            const auto account = runtime::spawn(run->sftp->eventLoop(), newFileOwner(file));
            owner = co_await account;
        }
        replaceable =
            owner && owner->userId == existing->uidgid->userId && owner->groupId == existing->uidgid->groupId;
        if (replaceable) {
            const auto counting =
                runtime::spawn(run->sftp->eventLoop(), RemoteListings::linkCount(run, remote));
            const std::optional<std::uint32_t> links = co_await counting;
            replaceable = links == 1u;
        }
    }
    // A target an earlier try of this transfer began writing in place is finished (or given back) so.
    const bool inPlace = refused || !replaceable || run->tries->writesInPlace(remote);
    if (inPlace) {
        // The temporary file goes while the target is written: its removal's answer is seen after the
        // write, which a server answers after it, so it costs no round trip. One the session ended
        // before it was answered may be left, and is named.
        std::optional<runtime::Future<bool>> removing;
        if (file) {
            file->close().whenFailure([](std::exception_ptr) {});
            removing = runtime::spawn(run->sftp->eventLoop(), removeWhileAnswered(run, temporary));
        }
        std::exception_ptr failure;
        try {
            const auto writing =
                runtime::spawn(run->sftp->eventLoop(),
                               InPlaceWrite::write(run, reader, local, remote,
                                                   localAttributes.modificationTime, existing.has_value()));
            co_await writing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (removing) {
            const runtime::Future<bool> removal = *removing;
            if (!co_await removal && failure) {
                run->tries->leftTemporary(temporary);
                run->left.leftTemporary.add(run->shownLeft(temporary));
                run->left.leftTemporaryPaths.push_back(run->shownName(temporary));
            }
        }
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    // The file that takes the target's place has the permission bits the target had, as a write over
    // it would leave them (and as `sftp put` does); a new file has the local file's. Set-id bits are
    // never carried: a write by the file's owner clears them. Narrowed before any content goes, so
    // the temporary file is never open to more than the finished one.
    const std::uint32_t finalMode =
        (existing && existing->permissions ? *existing->permissions : localAttributes.permissions) & 0777;
    if ((*creation.permissions & ~finalMode) != 0) {
        SFTPFileAttributes narrowed;
        narrowed.permissions = finalMode;
        run->settingAttributes.push_back(file->setAttributes(narrowed));
    }
    UploadContent::Target target{file, remote, false, 0, finalMode, localAttributes.modificationTime};
    const auto sending =
        runtime::spawn(run->sftp->eventLoop(), UploadContent::send(run, reader, local, target));
    const UploadContent::Outcome sent = co_await sending;
    std::exception_ptr failure = sent.failure;
    const bool whole = sent.whole;
    if (!failure) {
        // The rename waits for every answer: it names a path, not the handle, and a server carries it
        // out whatever became of the WRITEs before it, so sent with them it would put a file the server
        // refused to finish (a full disk) in the target's place.
        try {
            const auto replacing = runtime::spawn(
                run->sftp->eventLoop(), replaceTarget(run, temporary, remote, existing.has_value()));
            co_await replacing;
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
    }

    // Ended before the file was in place. What is left on the server is named, or removed.
    try {
        std::rethrow_exception(failure);
    } catch (const WholeUnderTemporaryName& kept) {
        throw TransportError::commandFailed(
            QCoreApplication::translate("Tavik",
                                        "올린 파일을 제자리에 놓지 못해 임시 이름으로 남겼습니다: %1 — %2")
                .arg(run->shownLeft(temporary), EmbeddedSSHTransport::describe(kept.reason)));
    } catch (...) {
    }
    // A stopped transfer's session answers until this is done, within the close's bound.
    const auto removing = runtime::spawn(run->sftp->eventLoop(), removeWhileAnswered(run, temporary));
    const bool removed = co_await removing;
    if (!removed) {
        // A try after this one, on a new session, removes it.
        run->tries->leftTemporary(temporary);
        run->left.leftTemporary.add(run->shownLeft(temporary));
        (whole ? run->left.leftWholePaths : run->left.leftTemporaryPaths)
            .push_back(run->shownName(temporary));
    }
    // An ordinary failure leaves the folder to whoever made it; once stopped, nobody else can.
    if (run->ownFolder && run->isCut()) {
        bool folderRemoved = false;
        if (removed && run->sftp->isActive()) {
            try {
                const auto removing = run->sftp->rmdir(parentOf(remote));
                co_await removing;
                folderRemoved = true;
            } catch (...) {
            }
        }
        if (!folderRemoved)
            run->left.leftFolderPaths.push_back(run->shownName(parentOf(remote)));
    }
    std::rethrow_exception(failure);
}

runtime::Task<bool> FileUpload::removeWhileAnswered(Run run, std::string temporary)
{
    if (!run->sftp->isActive())
        co_return false;
    try {
        const auto removing = run->sftp->remove(temporary);
        co_await removing;
    } catch (...) {
        co_return isGone(std::current_exception());
    }
    co_return true;
}

runtime::Task<std::optional<SFTPFileAttributes::UserGroupId>>
FileUpload::newFileOwner(std::shared_ptr<korvane::SFTPFile> made)
{
    // Each folder may give its new files a group of its own (set-group-id), so it is read each time.
    try {
        const auto reading = made->readAttributes();
        const SFTPFileAttributes attributes = co_await reading;
        co_return attributes.uidgid;
    } catch (...) {
        // Not told: the account owns nothing as far as the upload knows.
    }
    co_return std::nullopt;
}

runtime::Task<void> FileUpload::replaceTarget(Run run, std::string temporary, std::string target,
                                              bool targetExists)
{
    const auto& sftp = run->sftp;
    // Once the transport is closed nothing takes the target's place; a replacement already asked
    // for is let finish, so the close knows whether the file arrived.
    const std::optional<TransferTurns::Commit> commit = run->turns ? run->turns->commit() : std::nullopt;
    if (run->turns && !commit)
        throw TransportError::notConnected();
    if (sftp->offers("posix-rename@openssh.com", "1")) {
        const auto renaming = sftp->posixRename(temporary, target);
        if (run->lastRequestSent)
            run->lastRequestSent();
        co_await renaming;
        co_return;
    }
    std::exception_ptr refused;
    try {
        const auto renaming = sftp->rename(temporary, target, 0);
        co_await renaming;
        co_return;
    } catch (...) {
        refused = std::current_exception();
    }
    // A plain RENAME is refused over an existing file by most servers: the target goes first. Its
    // refusal leaves the target as it was.
    if (!targetExists || !refusalCode(refused))
        std::rethrow_exception(refused);
    const auto removing = sftp->remove(target);
    co_await removing;
    try {
        const auto renaming = sftp->rename(temporary, target, 0);
        co_await renaming;
    } catch (...) {
        throw WholeUnderTemporaryName{std::current_exception()};
    }
}

runtime::Task<void> FileUpload::removeEarlierTemporaries(Run run)
{
    for (const std::string& temporary : run->tries->takeTemporaries()) {
        std::exception_ptr refused;
        try {
            const auto removing = run->sftp->remove(temporary);
            co_await removing;
        } catch (...) {
            refused = std::current_exception();
        }
        // Still there: named with whatever this try leaves, and left to the next try.
        if (refused && !isGone(refused)) {
            run->tries->leftTemporary(temporary);
            run->left.leftTemporary.add(run->shownLeft(temporary));
            run->left.leftTemporaryPaths.push_back(run->shownName(temporary));
        }
    }
}

runtime::Task<void> FileUpload::settleAttributes(Run run)
{
    auto pending = std::exchange(run->settingAttributes, {});
    for (const auto& setting : pending) {
        try {
            co_await setting;
        } catch (...) {
            // A refusal changes nothing about the copy.
        }
    }
}

} // namespace tavik
