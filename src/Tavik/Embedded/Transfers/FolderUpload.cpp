#include "Tavik/Embedded/Transfers/FolderUpload.h"

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Tavik/Embedded/FolderWalkBudget.h"
#include "Tavik/Embedded/PathSentence.h"
#include "Tavik/Embedded/SFTPTransferWorker.h"
#include "Tavik/Embedded/Transfers/FileUpload.h"
#include "Tavik/Embedded/Transfers/TransferIdioms.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>

#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavik {

using korvane::SFTPFileAttributes;
using transfer::LocalAttributes;
using transfer::localAttributes;
using transfer::LocalFileGone;
using transfer::madeFolderMode;
using transfer::parentOf;

namespace {

// A file of the tree, read before anything is sent.
struct UploadEntry {
    std::string local;
    std::string remote;
    LocalAttributes attributes;
};

// Why a local folder will not open for reading; 0 when it does.
int folderRefusal(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

} // namespace

runtime::Task<void> FolderUpload::uploadDirectory(Run run, std::string local, std::string remote)
{
    const auto clearing = runtime::spawn(run->sftp->eventLoop(), FileUpload::removeEarlierTemporaries(run));
    co_await clearing;
    run->folder = remote;
    run->left.uploading = true;
    // Its files' replacements are not its last requests.
    run->lastRequestSent = nullptr;
    std::vector<std::string> folders{remote};
    // The permission bits of the local folder each remote one is made from.
    std::map<std::string, std::uint32_t> folderModes;
    if (struct stat root{}; ::stat(local.c_str(), &root) == 0)
        folderModes.emplace(remote, root.st_mode & 07777);
    std::vector<UploadEntry> files;
    FolderWalkBudget budget(run->shownName(remote));
    // The whole tree is read before anything is sent.
    {
        std::error_code error;
        const std::filesystem::path root(local);
        std::filesystem::recursive_directory_iterator walk(root, error);
        if (error)
            throw TransportError::commandFailed(pathSentence("폴더를 읽지 못했습니다: ", local));
        // A folder below that cannot be read is named by its path in the one sent, with the reason.
        auto shown = [&root, &local](const std::filesystem::path& folder) {
            const std::string relative = folder.lexically_relative(root).generic_string();
            return shownLocalPath(relative == "." ? local : relative);
        };
        auto unreadable = [&shown](const std::filesystem::path& folder, int reason) {
            return TransportError::commandFailed(
                QCoreApplication::translate("Tavik", "폴더를 읽지 못했습니다: %1 — %2")
                    .arg(shown(folder), localReason(reason)));
        };
        for (const std::filesystem::recursive_directory_iterator end; walk != end;) {
            const std::filesystem::path path = walk->path();
            const std::string relative = run->remoteNameFor(path.lexically_relative(root).generic_string());
            LocalAttributes attributes;
            int refusal = 0;
            try {
                attributes = localAttributes(path.string());
            } catch (const std::system_error& failure) {
                refusal = failure.code().value();
            }
            if (refusal) {
                // Listed, but not to be looked at: its folder may be read and not entered. Below the
                // chosen folder, that folder is passed over with what it holds, and not made there.
                if (walk.depth() == 0)
                    throw unreadable(path.parent_path(), refusal);
                run->left.unreadFolders.add(shown(path.parent_path()), localReason(refusal));
                if (folders.back() == parentOf(remote + "/" + relative))
                    folders.pop_back();
                walk.pop(error);
                if (error)
                    throw unreadable(path.parent_path().parent_path(), error.value());
                continue;
            }
            if (attributes.type == S_IFDIR) {
                // One that will not open is passed over with what it holds; the rest still goes.
                if (const int refused = folderRefusal(path.string())) {
                    run->left.unreadFolders.add(shown(path), localReason(refused));
                    walk.disable_recursion_pending();
                } else {
                    folders.push_back(remote + "/" + relative);
                    folderModes.emplace(folders.back(), attributes.permissions);
                }
            } else if (attributes.type == S_IFREG) {
                files.push_back(UploadEntry{path.string(), remote + "/" + relative, attributes});
                run->totalBytes += attributes.size;
            } else {
                // Links are not followed and pipes and devices are not read, as a download passes
                // them over: the transfer says how many and names the first few.
                run->keepNamed(run->left.skipped, run->left.skippedCount, relative, budget);
            }
            walk.increment(error);
            if (error)
                throw unreadable(attributes.type == S_IFDIR ? path : path.parent_path(), error.value());
        }
    }
    // Every folder is asked for at once and every answer awaited before the first file opens.
    std::vector<runtime::Future<void>> making;
    making.reserve(folders.size());
    for (const auto& folder : folders) {
        SFTPFileAttributes made;
        if (const auto mode = folderModes.find(folder); mode != folderModes.end())
            made.permissions = madeFolderMode(mode->second);
        making.push_back(run->sftp->createDirectory(folder, made));
    }
    // The folders made here, by their place in `folders`.
    std::vector<bool> made(folders.size(), false);
    for (std::size_t index = 0; index < making.size(); ++index) {
        try {
            const runtime::Future<void>& folder = making[index];
            co_await folder;
            made[index] = true;
        } catch (...) {
            // An existing folder is fine; one that could not be made fails its first file.
        }
    }
    // Several files are on their way at once, so small files do not each wait for their open,
    // write and close in turn. Copies are awaited in file order: the failure reported is the
    // first file's that failed, the files before it are complete, and no copy is left running.
    std::deque<std::pair<runtime::Future<void>, const UploadEntry*>> copies;
    std::exception_ptr failure;
    // A file removed here since the folder was read is passed over; any other failure ends the upload.
    auto settled = [&](const UploadEntry& file, std::exception_ptr error) {
        if (!error) {
            ++run->left.filesArrived;
            return;
        }
        try {
            std::rethrow_exception(error);
        } catch (const LocalFileGone&) {
            run->left.goneFiles.add(run->shownLeft(file.remote), localReason(ENOENT));
        } catch (...) {
            // Refused while the session goes on (a folder there that takes no files, a file here
            // that cannot be read): the rest still goes, and each file left is named.
            if (!failure && !run->isCut() && run->sftp->isActive())
                run->left.refuseFile(run->shownLeft(file.remote), error);
            else if (!failure)
                failure = run->namedRefusal("파일을 올리지 못했습니다: %1 — %2", file.remote, error);
        }
    };
    run->left.folderFiles = files.size();
    run->left.folderShown = run->shownName(remote);
    // Copies begin while fewer than filesInFlight are under way; otherwise the oldest is awaited.
    std::size_t next = 0;
    while (next < files.size() || !copies.empty()) {
        // Stopped: the files under way end by themselves, the rest are not begun.
        if (next < files.size() && !failure && run->isCut())
            failure = std::make_exception_ptr(TransportError::notConnected());
        if (failure)
            next = files.size();
        if (next < files.size() && copies.size() < SFTPTransferWorker::filesInFlight) {
            const UploadEntry& file = files[next++];
            copies.emplace_back(
                runtime::spawn(run->sftp->eventLoop(),
                               FileUpload::copy(run, file.local, file.remote, file.attributes)),
                &file);
            continue;
        }
        const auto oldest = copies.front();
        copies.pop_front();
        std::exception_ptr error;
        try {
            co_await oldest.first;
        } catch (...) {
            error = std::current_exception();
        }
        settled(*oldest.second, error);
    }
    if (failure)
        std::rethrow_exception(failure);
    // A folder made here was open to its owner while it filled; now it gets its source's bits, as
    // `sftp -r` leaves it (a read-only folder stays read-only), the deepest first.
    for (std::size_t index = folders.size(); index-- > 0;) {
        const auto mode = folderModes.find(folders[index]);
        if (!made[index] || mode == folderModes.end())
            continue;
        SFTPFileAttributes saved;
        saved.permissions = mode->second & transfer::carriedFolderBits;
        run->settingAttributes.push_back(run->sftp->setAttributes(folders[index], saved));
    }
    const auto settling = runtime::spawn(run->sftp->eventLoop(), FileUpload::settleAttributes(run));
    co_await settling;
}

} // namespace tavik
