#pragma once

#include "Korvane/SFTP/Client/SFTPClient.h"
#include "Runtime/Future.h"
#include "Runtime/Task.h"
#include "Tavik/Embedded/EarlierTries.h"
#include "Tavik/Embedded/ListedFolders.h"
#include "Tavik/Embedded/Transfers/TransferRun.h"
#include "Tavik/Transport/RemoteTextCodec.h"
#include "Tavik/Transport/Transfers/FileTransferTransport.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik {

class LocalNameClaims;
class TemporaryNamesInUse;
class TransferTurns;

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
    void recordTemporaries(std::shared_ptr<TemporaryNamesInUse> names)
    {
        m_run->temporaries = std::move(names);
    }
    // The transport's record of the remote folders its transfers of this run have listed; a worker's
    // own when not given.
    void shareListings(std::shared_ptr<ListedFolders> listed) { m_run->listed = std::move(listed); }
    // What the transfer's earlier tries did on the server, when this is one tried again.
    void followTries(std::shared_ptr<EarlierTries> tries) { m_run->tries = std::move(tries); }
    // Asked before each step: once true (the session closes, or its transfers were let go of), the
    // transfer sends nothing more of its content, removes what it had begun on the server while the
    // session still answers, and ends.
    void stopWhen(std::function<bool()> cut) { m_run->cut = std::move(cut); }
    bool isCut() const { return m_run->isCut(); }
    // The target's folder was made for this file alone: a stopped upload removes it too.
    void removeFolderWhenStopped() { m_run->ownFolder = true; }

    runtime::Future<void> uploadFile(std::string local, std::string remote);
    runtime::Future<void> uploadDirectory(std::string local, std::string remote);
    // STAT and OPEN together, then the copy.
    runtime::Future<void> downloadFile(std::string remote, std::string local);
    runtime::Future<void> downloadDirectory(std::string remote, std::string local);

    // Whether a name from a remote listing may become one local path component.
    static bool isSafeName(const std::string& name);

    std::uint64_t totalBytes() const { return m_run->totalBytes; }
    // How many entries a folder download passed over (links and anything that is neither file nor
    // folder), and the names of the first skippedNamesKept of them.
    std::size_t skippedCount() const { return m_run->left.skippedCount; }
    const std::vector<QString>& skipped() const { return m_run->left.skipped; }
    std::uint64_t doneBytes() const { return m_run->doneBytes; }
    // How many entries a folder download did not write because their local name is another name's,
    // and the first skippedNamesKept of them as their rows show them.
    std::size_t refusedCount() const { return m_run->left.refusedCount; }
    const std::vector<QString>& refused() const { return m_run->left.refused; }
    // What the transfer passed over or left behind (see TransferLeftovers).
    std::optional<QString> partSentence() const { return m_run->left.partSentence(); }
    std::optional<QString> incompleteSentence() const { return m_run->left.incompleteSentence(); }
    // After a transfer stopped on purpose (see stopWhen).
    std::optional<QString> stoppedSentence() const { return m_run->left.stoppedSentence(); }

private:
    template <class Road> runtime::Future<void> start(Road road)
    {
        return runtime::spawn(m_run->sftp->eventLoop(), std::move(road));
    }

    std::shared_ptr<TransferRun> m_run;
};

} // namespace tavik
