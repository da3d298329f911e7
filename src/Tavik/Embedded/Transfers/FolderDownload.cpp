#include "Tavik/Embedded/Transfers/FolderDownload.h"

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Tavik/Embedded/EmbeddedSSHTransport.h"
#include "Tavik/Embedded/FolderWalkBudget.h"
#include "Tavik/Embedded/PathSentence.h"
#include "Tavik/Embedded/SFTPTransferWorker.h"
#include "Tavik/Embedded/Transfers/FileDownload.h"
#include "Tavik/Embedded/Transfers/RemoteListings.h"
#include "Tavik/Embedded/Transfers/TransferIdioms.h"
#include "Tavik/Transport/TransportError.h"

#include <QCoreApplication>

#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavik {

using korvane::SFTPFileAttributes;
using transfer::carriedFolderBits;
using transfer::EntryKind;
using transfer::isGone;
using transfer::isRefusal;
using transfer::joinLocal;
using transfer::kindOf;
using transfer::lastPart;
using transfer::madeFolderMode;

namespace {

// Makes a local folder a download lacks, and the folders above it that are missing as the system
// makes them: the folder itself with madeFolderMode() of `mode` (less the umask) when that is known.
// One that is there already is left as it is. Whether it made the folder itself with `mode`.
bool makeLocalFolder(const std::string& folder, std::optional<std::uint32_t> mode, std::error_code& error)
{
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat there {};
    if (!mode || ::lstat(path.c_str(), &there) == 0) {
        std::filesystem::create_directories(folder, error);
        return false;
    }
    if (const std::filesystem::path above = std::filesystem::path(path).parent_path(); !above.empty())
        std::filesystem::create_directories(above, error);
    if (error)
        return false;
    if (::mkdir(path.c_str(), static_cast<mode_t>(madeFolderMode(*mode))) == 0)
        return true;
    if (errno != EEXIST)
        error = std::error_code(errno, std::generic_category());
    return false;
}

} // namespace

runtime::Task<void> FolderDownload::walkRemote(Run run, std::string remote, std::string local,
                                               std::size_t depth,
                                               std::shared_ptr<std::vector<DownloadEntry>> files,
                                               std::shared_ptr<std::vector<std::string>> folders,
                                               std::shared_ptr<FolderWalkBudget> budget)
{
    // A server can present a folder inside itself, or a listing that never ends: the walk has a
    // floor, each listing a length it will not pass, and all of them together a budget.
    if (depth > SFTPTransferWorker::maximumFolderDepth)
        throw TransportError::commandFailed(
            QCoreApplication::translate("Tavik", "폴더가 너무 깊어 내려받지 않습니다: ") +
            run->shownName(remote));
    const auto listing =
        runtime::spawn(run->sftp->eventLoop(), RemoteListings::listFolder(run, remote, budget));
    std::vector<korvane::SFTPMessage::Name> names;
    std::exception_ptr failure;
    try {
        names = co_await listing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A folder below the chosen one that the server will not list is passed over with what it
        // holds, and not made here: the rest still arrives, and the transfer names it.
        const std::optional<QString> shown = run->shownInFolder(remote);
        if (!shown || !isRefusal(failure))
            std::rethrow_exception(failure);
        run->left.unreadFolders.add(*shown, EmbeddedSSHTransport::describe(failure));
        if (!folders->empty() && folders->back() == local)
            folders->pop_back();
        co_return;
    }
    const ListingTwins twins = twinsOf(*run, names);
    for (const auto& name : names) {
        for (const auto& entry : name.components) {
            if (entry.filename == "." || entry.filename == "..")
                continue;
            // A name that is empty or holds a separator would put a file somewhere else than in
            // this folder: the server is not trusted with that.
            const std::string localName = run->localNameFor(entry.filename);
            if (!SFTPTransferWorker::isSafeName(entry.filename) || !SFTPTransferWorker::isSafeName(localName))
                throw TransportError::commandFailed(
                    QCoreApplication::translate("Tavik", "서버가 보낸 이름을 받아들일 수 없습니다: ") +
                    run->shownName(entry.filename));
            const std::string remoteChild = remote + "/" + entry.filename;
            const std::string localChild = joinLocal(local, localName);
            const EntryKind kind = kindOf(entry);
            const bool isFolder = kind == EntryKind::folder;
            const bool isFile = kind == EntryKind::file;
            const bool twinned = twins.shared.contains(localName);
            // A folder's files would join those of another remote folder of the same local name.
            if (twins.yielding.contains(entry.filename) ||
                (isFolder && !run->mayWrite(remoteChild, localChild, twinned))) {
                run->keepNamed(run->left.refused, run->left.refusedCount, entry.filename, *budget);
                continue;
            }
            if (isFolder || isFile)
                budget->chargeEntry(remoteChild, localChild);
            if (isFolder) {
                folders->push_back(localChild);
                if (entry.attributes.permissions) {
                    budget->chargeKept(localChild.size() + sizeof(std::uint32_t));
                    run->folderModes.emplace(localChild, *entry.attributes.permissions);
                }
                const auto walking =
                    runtime::spawn(run->sftp->eventLoop(), walkRemote(run, remoteChild, localChild, depth + 1,
                                                                      files, folders, budget));
                co_await walking;
            } else if (isFile) {
                // Nothing of a download reads the extended attributes; they are not kept.
                DownloadEntry kept{remoteChild, localChild, entry.attributes, twinned};
                kept.attributes.extendedData.clear();
                files->push_back(std::move(kept));
            } else {
                // Links are not followed and devices are not read; the transfer says how many and
                // names the first few.
                run->keepNamed(run->left.skipped, run->left.skippedCount, entry.filename, *budget);
            }
        }
    }
    budget->releaseListing(names);
}

runtime::Task<void> FolderDownload::downloadDirectory(Run run, std::string remote, std::string local)
{
    // The chosen folder's own bits, for a local one made for it; asked beside the rest.
    const auto rootStat = run->sftp->getAttributes(remote);
    rootStat.whenFailure([](std::exception_ptr) {});
    const auto claiming =
        runtime::spawn(run->sftp->eventLoop(), FileDownload::claimOrRefuse(run, remote, local));
    co_await claiming;
    run->folder = remote;
    auto files = std::make_shared<std::vector<DownloadEntry>>();
    auto folders = std::make_shared<std::vector<std::string>>(std::vector<std::string>{local});
    const auto budget = std::make_shared<FolderWalkBudget>(run->shownName(remote));
    const auto walking =
        runtime::spawn(run->sftp->eventLoop(), walkRemote(run, remote, local, 0, files, folders, budget));
    co_await walking;
    // A file an earlier download, of this session or another, wrote from another remote name of the
    // same local name stays.
    std::erase_if(*files, [&](const DownloadEntry& file) {
        if (run->mayWrite(file.remote, file.local, file.twinned))
            return false;
        run->keepNamed(run->left.refused, run->left.refusedCount, lastPart(file.remote), *budget);
        return true;
    });
    for (const auto& file : *files)
        run->totalBytes += file.attributes.size.value_or(0);
    try {
        const SFTPFileAttributes root = co_await rootStat;
        if (root.permissions)
            run->folderModes.emplace(local, *root.permissions);
    } catch (...) {
        // Not told: a folder made for it gets the system's bits.
    }
    // The local folders made here whose own bits are narrower than the owner's, with those bits.
    std::vector<std::pair<std::string, std::uint32_t>> madeNarrower;
    const auto narrow = [&madeNarrower] {
        for (auto made = madeNarrower.rbegin(); made != madeNarrower.rend(); ++made)
            ::chmod(made->first.c_str(), static_cast<mode_t>(made->second));
        madeNarrower.clear();
    };
    for (std::size_t index = 0; index < folders->size(); ++index) {
        const std::string& folder = (*folders)[index];
        std::error_code error;
        const auto mode = run->folderModes.find(folder);
        const bool madeHere = makeLocalFolder(
            folder,
            mode == run->folderModes.end() ? std::nullopt : std::optional<std::uint32_t>(mode->second),
            error);
        // Filled open to its owner; its own bits once the files are in, where they differ (a
        // read-only folder stays read-only), as `sftp -r` leaves it.
        if (madeHere && (mode->second & carriedFolderBits) != madeFolderMode(mode->second))
            madeNarrower.emplace_back(folder, mode->second & carriedFolderBits);
        // Below the chosen folder every step must be a real folder: a link there, left by anyone,
        // would carry the files elsewhere.
        struct stat info {};
        const bool realFolder =
            ::lstat(folder.c_str(), &info) == 0 &&
            (index == 0 ? S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode) : S_ISDIR(info.st_mode));
        // One below the chosen folder that cannot be made here is passed over: each of its files is
        // refused in turn and named, and the rest still arrives.
        if (index > 0 && error && ::lstat(folder.c_str(), &info) != 0)
            continue;
        if (error || !realFolder || (index == 0 && !std::filesystem::is_directory(folder))) {
            narrow();
            throw TransportError::commandFailed(pathSentence("쓸 수 없습니다: ", folder));
        }
    }
    run->left.folderFiles = files->size();
    run->left.folderShown = shownLocalPath(local);
    std::exception_ptr failure;
    for (const auto& file : *files) {
        if (run->isCut()) {
            failure = std::make_exception_ptr(TransportError::notConnected());
            break;
        }
        const auto copying = runtime::spawn(
            run->sftp->eventLoop(), FileDownload::copy(run, file.remote, file.local, file.attributes));
        std::exception_ptr refused;
        try {
            co_await copying;
        } catch (...) {
            refused = std::current_exception();
        }
        if (!refused) {
            ++run->left.filesArrived;
            continue;
        }
        // A file removed on the server since its folder was read is passed over: the rest still arrives.
        if (isGone(refused)) {
            run->left.goneFiles.add(run->shownLeft(file.remote), EmbeddedSSHTransport::describe(refused));
            continue;
        }
        // Refused while the session goes on (a local folder that takes no files, a server file not
        // to be read): the rest still arrives, and each file left is named.
        if (!run->isCut() && run->sftp->isActive()) {
            run->left.refuseFile(run->shownLeft(file.remote), refused);
            continue;
        }
        failure = run->namedRefusal("파일을 받지 못했습니다: %1 — %2", file.remote, refused);
        break;
    }
    narrow();
    if (failure)
        std::rethrow_exception(failure);
}

FolderDownload::ListingTwins FolderDownload::twinsOf(const TransferRun& run,
                                                     const std::vector<korvane::SFTPMessage::Name>& names)
{
    // A name without stray bytes keeps its local form: no other such name has it. Of two names with
    // them, the first listed does. A link is received by no folder download, but a download of it
    // alone may have written its local name, so it still makes that name shared.
    struct Holders {
        const std::string* owner = nullptr; // the file or folder written there
        std::size_t names = 0;
    };
    std::map<std::string, Holders> holders; // by local name
    ListingTwins twins;
    auto strays = [&](const std::string& name) {
        return RemoteTextCodec::holdsEscapes(run.codec.decode(QByteArray::fromStdString(name)));
    };
    for (const auto& name : names) {
        for (const auto& entry : name.components) {
            if (entry.filename == "." || entry.filename == "..")
                continue;
            const auto held = holders.try_emplace(run.localNameFor(entry.filename)).first;
            if (++held->second.names == 2)
                twins.shared.insert(held->first);
            if (kindOf(entry) == EntryKind::other)
                continue;
            const std::string*& owner = held->second.owner;
            if (!owner) {
                owner = &entry.filename;
                continue;
            }
            // Only the same bytes twice are the server's doing; anything else is how names map here.
            if (*owner == entry.filename || twins.yielding.contains(entry.filename))
                throw TransportError::commandFailed(
                    QCoreApplication::translate("Tavik", "서버가 한 폴더에 같은 이름을 두 번 보냈습니다: ") +
                    run.shownName(entry.filename));
            if (strays(*owner) && !strays(entry.filename)) {
                twins.yielding.insert(*owner);
                owner = &entry.filename;
            } else {
                twins.yielding.insert(entry.filename);
            }
        }
    }
    return twins;
}

} // namespace tavik
