#pragma once

#include "Korvane/SFTP/SFTPFileAttributes.h"
#include "Korvane/SFTP/SFTPMessage.h"
#include "Runtime/Future.h"
#include "Runtime/Task.h"
#include "Tavik/Embedded/EarlierTries.h"
#include "Tavik/Embedded/ListedFolders.h"
#include "Tavik/Transport/RemoteTextCodec.h"
#include "Tavik/Transport/Transfers/FileTransferTransport.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace korvane {
class SFTPClient;
class SFTPFile;
} // namespace korvane

namespace tavik {

class FolderWalkBudget;
class LocalDownloadFile;
class TransferTurns;
class LocalNameClaims;
class TemporaryNamesInUse;

// Moves one file or one folder tree over one SFTP session, reporting the fraction done after
// every chunk. Several requests are kept in flight in both directions, and several files of a
// folder upload at once, so the link's round trip does not bound the rate. Either way a file goes to a
// temporary name beside its target and takes the target's place only when complete, so a transfer cut
// short leaves the earlier file whole (an upload writes in place where the target is anything but a
// file of the account's own that it may write, or where the server's folder refuses the temporary name,
// and then names what it left); names a server lists never lead outside the chosen local folder. Local
// paths are the file system's bytes, remote paths the server's; the names inside a folder tree pass
// between the two through the site's file-name encoding. Runs on the session's loop, one step at a time.
class SFTPTransferWorker : public std::enable_shared_from_this<SFTPTransferWorker> {
public:
    // Bytes of one READ request (download), and the step in which progress is reported.
    static constexpr std::uint32_t chunk = 262'144;
    // Largest piece of one WRITE request, and of one local read (upload).
    static constexpr std::size_t writePiece = 32'000;
    static constexpr std::size_t readsInFlight = 16;
    // A READ of at most this many bytes is answered whole short of the end of the file by every
    // server, so a copy asked for in such pieces may send its CLOSE before the answers arrive.
    static constexpr std::uint32_t readServedWhole = 32'768;
    static constexpr std::size_t writesInFlight = 64;
    // Names of passed-over entries kept to show; the rest are only counted. One more than the
    // transfer's line names, so that the line still says there were others.
    static constexpr std::size_t skippedNamesKept = 4;
    // Folder levels below the chosen one that a folder download goes into; deeper is refused.
    static constexpr std::size_t maximumFolderDepth = 128;
    // Files of a folder upload copied at the same time.
    static constexpr std::size_t filesInFlight = 8;

    // `claims`: the session's record of which remote name each downloaded local file came from;
    // a worker of its own when absent.
    SFTPTransferWorker(std::shared_ptr<korvane::SFTPClient> sftp, FileTransferTransport::Progress progress,
                       RemoteTextCodec codec = RemoteTextCodec(),
                       std::shared_ptr<LocalNameClaims> claims = nullptr);

    // The transport's line of transfers: a replacement is asked of it before its request is sent, and
    // a single file calls `lastRequestSent` once nothing more of it goes to the server before what
    // the next transfer sends. A worker of its own replaces without asking.
    void joinTurns(std::shared_ptr<TransferTurns> turns, std::function<void()> lastRequestSent);
    // The transport's record of the temporary names its transfers are writing, which its listings
    // leave out: each this worker writes is in it from its making until it has its name or is gone.
    void recordTemporaries(std::shared_ptr<TemporaryNamesInUse> names) { m_temporaries = std::move(names); }
    // The transport's record of the remote folders its transfers of this run have listed; a worker's
    // own when not given.
    void shareListings(std::shared_ptr<ListedFolders> listed) { m_listed = std::move(listed); }
    // What the transfer's earlier tries did on the server, when this is one tried again.
    void followTries(std::shared_ptr<EarlierTries> tries) { m_tries = std::move(tries); }
    // Asked before each step: once true (the session closes, or its transfers were let go of), the
    // transfer sends nothing more of its content, removes what it had begun on the server while the
    // session still answers, and ends.
    void stopWhen(std::function<bool()> cut) { m_cut = std::move(cut); }
    bool isCut() const { return m_cut && m_cut(); }
    // The target's folder was made for this file alone: a stopped upload removes it too.
    void removeFolderWhenStopped() { m_ownFolder = true; }

    runtime::Future<void> uploadFile(std::string local, std::string remote);
    runtime::Future<void> uploadDirectory(std::string local, std::string remote);
    // STAT and OPEN together, then the copy.
    runtime::Future<void> downloadFile(std::string remote, std::string local);
    runtime::Future<void> downloadDirectory(std::string remote, std::string local);

    // Whether a name from a remote listing may become one local path component.
    static bool isSafeName(const std::string& name);

    std::uint64_t totalBytes() const { return m_totalBytes; }
    // How many entries a folder download passed over (links and anything that is neither file nor
    // folder), and the names of the first skippedNamesKept of them.
    std::size_t skippedCount() const { return m_skippedCount; }
    const std::vector<QString>& skipped() const { return m_skipped; }
    std::uint64_t doneBytes() const { return m_doneBytes; }
    // How many entries a folder download did not write because their local name is another name's,
    // and the first skippedNamesKept of them as their rows show them.
    std::size_t refusedCount() const { return m_refusedCount; }
    const std::vector<QString>& refused() const { return m_refused; }
    // After a folder transfer that passed over folders below the chosen one because they could not
    // be read (with what they hold), or files gone since the folder was read, everything else having
    // arrived: the sentence that names the first of each with its reason, says how many more, and
    // how many files arrived. None when nothing was passed over.
    std::optional<QString> partSentence() const;
    // After a transfer that ended before its end: the sentence that names the files it left not
    // whole, a target written in place (on the server or here) or a temporary file the session ended
    // before it could be removed. None when it left none.
    std::optional<QString> incompleteSentence() const;
    // The same after a transfer that was stopped on purpose (see stopWhen), with no word of a failure:
    // how many of a folder's files arrived, and each file that may be left on the server by its whole
    // path (a removal the close could not wait for may have been carried out all the same).
    std::optional<QString> stoppedSentence() const;

private:
    struct LocalAttributes {
        mode_t type = 0;
        std::uint64_t size = 0;
        std::int64_t modificationTime = 0;
        std::uint32_t permissions = 0;
    };
    struct UploadEntry {
        std::string local;
        std::string remote;
        LocalAttributes attributes;
    };
    struct DownloadEntry {
        std::string remote;
        std::string local;
        korvane::SFTPFileAttributes attributes;
        // Another name of its remote folder has its local name.
        bool twinned = false;
    };
    // What one listing's names make of their local names.
    struct ListingTwins {
        // The names not received because another name of the listing has their local name.
        std::set<std::string> yielding;
        // The local names that more than one name of the listing has, of whatever kind.
        std::set<std::string> shared;
    };
    // Things a transfer passed over or left behind, counted, the first kept as its row shows it.
    struct Tally {
        std::size_t count = 0;
        QString first;
        QString reason;

        void add(const QString& shown, const QString& why = QString());
        // The first, and how many more: "%1 외 %2개".
        QString named() const;
    };
    using Self = std::shared_ptr<SFTPTransferWorker>;
    using OpenedFile = runtime::Future<std::shared_ptr<korvane::SFTPFile>>;
    // An OPEN sent before the file is known to be read: closed unread unless taken.
    class OpenSentAhead {
    public:
        OpenSentAhead() = default;
        explicit OpenSentAhead(OpenedFile opening) : m_opening(std::move(opening)) {}
        OpenSentAhead(OpenSentAhead&& other) noexcept
            : m_opening(std::exchange(other.m_opening, std::nullopt))
        {}
        OpenSentAhead& operator=(OpenSentAhead&&) = delete;
        OpenSentAhead(const OpenSentAhead&) = delete;
        OpenSentAhead& operator=(const OpenSentAhead&) = delete;
        ~OpenSentAhead();

        explicit operator bool() const { return m_opening.has_value(); }
        OpenedFile take() { return *std::exchange(m_opening, std::nullopt); }

    private:
        std::optional<OpenedFile> m_opening;
    };

    static LocalAttributes localAttributes(const std::string& path);
    static runtime::Task<void> uploadFileTask(Self self, std::string local, std::string remote);
    static runtime::Task<void> uploadDirectoryTask(Self self, std::string local, std::string remote);
    static runtime::Task<void> downloadFileTask(Self self, std::string remote, std::string local);
    static runtime::Task<void> downloadDirectoryTask(Self self, std::string remote, std::string local);
    static runtime::Task<void> copyUp(Self self, std::string local, std::string remote,
                                      LocalAttributes localAttributes);
    // `sentAhead`: the file's OPEN when it went out with its STAT; sent here when empty.
    static runtime::Task<void> copyDown(Self self, std::string remote, std::string local,
                                        korvane::SFTPFileAttributes remoteAttributes,
                                        OpenSentAhead sentAhead = OpenSentAhead());
    // The remote file's bytes into `target`, then its commit.
    static runtime::Task<void> copyInto(Self self, std::string remote, LocalDownloadFile& target,
                                        korvane::SFTPFileAttributes remoteAttributes,
                                        OpenSentAhead sentAhead);
    // The remote folder's listing, within `budget`.
    static runtime::Task<std::vector<korvane::SFTPMessage::Name>>
    listFolder(Self self, std::string remote, std::shared_ptr<FolderWalkBudget> budget);
    static runtime::Task<void> walkRemote(Self self, std::string remote, std::string local, std::size_t depth,
                                          std::shared_ptr<std::vector<DownloadEntry>> files,
                                          std::shared_ptr<std::vector<std::string>> folders,
                                          std::shared_ptr<FolderWalkBudget> budget);
    // Puts the whole temporary file in the target's place: in one step where the server offers it;
    // else by a plain RENAME, and where that is refused over an existing target, by removing the
    // target first (a failure after that throws WholeUnderTemporaryName).
    static runtime::Task<void> replaceTarget(Self self, std::string temporary, std::string target,
                                             bool targetExists);
    // The owner and group the server gives a file made where `made` was, read from `made`, a file it
    // just made; none when the server does not tell.
    static runtime::Task<std::optional<korvane::SFTPFileAttributes::UserGroupId>>
    newFileOwner(std::shared_ptr<korvane::SFTPFile> made);
    // How many names the remote file has, as its folder's listing states; none when it does not.
    static runtime::Task<std::optional<std::uint32_t>> linkCount(Self self, std::string remote);
    // What the remote folder's listing says, listed once for the run (see ListedFolders).
    static runtime::Task<std::shared_ptr<const ListedFolders::Facts>> factsOf(Self self, std::string folder);
    static runtime::Task<std::shared_ptr<const ListedFolders::Facts>> listFacts(Self self,
                                                                                std::string folder);
    // The name of a remote path that a sentence about a file left behind gives.
    QString shownLeft(const std::string& remote) const;
    // Whether the server's refusal says the file or folder is no longer there.
    static bool isGone(std::exception_ptr error);
    // Waits for the answers to the attribute changes sent after each upload.
    static runtime::Task<void> settleAttributes(Self self);
    // Removes the temporary files an earlier try of the transfer could not.
    static runtime::Task<void> removeEarlierTemporaries(Self self);
    void advance(std::uint64_t bytes);
    // The server's bytes for a local name (or relative path); throws when the site's encoding
    // has no form for it.
    std::string remoteNameFor(const std::string& local) const;
    // The local name for a name the server listed: its characters as UTF-8, bytes that are no
    // text of the site's encoding as they are.
    std::string localNameFor(const std::string& remote) const;
    // A remote name or path as its row shows it.
    QString shownName(const std::string& remote) const;
    // The remote path by its path in the folder being sent, as its row shows it; none outside a
    // folder transfer and for that folder itself.
    std::optional<QString> shownInFolder(const std::string& remote) const;
    // A refusal of the server on a step below the folder being sent, as a sentence that names what
    // it refused with the server's reason: `sentence` has the path as %1 and the reason as %2. Any
    // other failure passes as it is.
    std::exception_ptr namedRefusal(const char* sentence, const std::string& remote,
                                    std::exception_ptr error) const;
    // Which names of one listing share a local name, and which of them yield. Throws when the server
    // listed the same name twice.
    ListingTwins twinsOf(const std::vector<korvane::SFTPMessage::Name>& names) const;
    // Counts a name the walk passed over in `count`, and keeps it as its row shows it while `names`
    // holds fewer than skippedNamesKept (charged to `budget`).
    void keepNamed(std::vector<QString>& names, std::size_t& count, const std::string& remote,
                   FolderWalkBudget& budget) const;
    // Whether a download of the remote path may write the local one (see LocalNameClaims); `twinned`:
    // another name of its remote folder has its local name.
    bool mayWrite(const std::string& remote, const std::string& local, bool twinned) const;
    // The same for the item a transfer names, whose remote folder is listed when that decides;
    // throws the sentence that names it when it may not.
    static runtime::Task<void> claimOrRefuse(Self self, std::string remote, std::string local);
    // Whether another name of the remote path's folder has its local name.
    static runtime::Task<bool> hasTwin(Self self, std::string remote);

    std::shared_ptr<korvane::SFTPClient> m_sftp;
    // The remote folder a folder transfer sends into or receives; empty for a single file.
    std::string m_folder;
    FileTransferTransport::Progress m_progress;
    RemoteTextCodec m_codec;
    std::uint64_t m_totalBytes = 0;
    std::uint64_t m_doneBytes = 0;
    std::vector<runtime::Future<void>> m_settingAttributes;
    std::shared_ptr<TransferTurns> m_turns;
    std::function<void()> m_lastRequestSent;
    std::vector<QString> m_skipped;
    std::size_t m_skippedCount = 0;
    std::shared_ptr<LocalNameClaims> m_claims;
    std::shared_ptr<TemporaryNamesInUse> m_temporaries;
    std::vector<QString> m_refused;
    std::size_t m_refusedCount = 0;
    bool m_uploading = false;
    Tally m_unreadFolders; // below the chosen folder, passed over with what they hold
    Tally m_goneFiles;     // gone since the folder was read
    Tally m_leftInPlace;   // targets written in place and not finished
    Tally m_leftTailed;    // targets written in place, whole but for new bytes past their end
    Tally m_leftNew;       // targets written in place with the whole new content, not closed
    Tally m_leftTemporary; // temporary files the session ended too soon to remove
    Tally m_leftCutHere;   // local targets written in place and not finished
    // The same by whole path, and the temporary files that were whole when they were stopped.
    std::vector<QString> m_leftInPlacePaths;
    std::vector<QString> m_leftTailedPaths;
    std::vector<QString> m_leftNewPaths;
    std::vector<QString> m_leftTemporaryPaths;
    std::vector<QString> m_leftWholePaths;
    std::vector<QString> m_leftFolderPaths;
    std::vector<QString> m_leftCutHerePaths;
    bool m_ownFolder = false;
    std::function<bool()> m_cut;
    // A folder transfer's files, once its walk has listed them all, and its target as a row shows it.
    std::optional<std::size_t> m_folderFiles;
    QString m_folderShown;
    std::size_t m_filesArrived = 0;
    // A folder download's local folders by path, with the permission bits of the remote ones they are
    // made from.
    std::map<std::string, std::uint32_t> m_folderModes;
    std::shared_ptr<ListedFolders> m_listed = std::make_shared<ListedFolders>();
    std::shared_ptr<EarlierTries> m_tries = std::make_shared<EarlierTries>();
};

} // namespace tavik
