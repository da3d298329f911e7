#pragma once

#include "Runtime/Future.h"
#include "Tavik/Embedded/EarlierTries.h"
#include "Tavik/Embedded/ListedFolders.h"
#include "Tavik/Embedded/Transfers/TransferLeftovers.h"
#include "Tavik/Transport/RemoteTextCodec.h"
#include "Tavik/Transport/Transfers/FileTransferTransport.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
class SFTPClient;
} // namespace korvane

namespace tavik {

class FolderWalkBudget;
class LocalNameClaims;
class TemporaryNamesInUse;
class TransferTurns;

// What one transfer's roads share: its session, what the transport gave it, what it counted and left,
// and how its names are shown. Lives on the session's loop, touched one step at a time.
struct TransferRun {
    TransferRun(std::shared_ptr<korvane::SFTPClient> session, FileTransferTransport::Progress progressSink,
                RemoteTextCodec textCodec, std::shared_ptr<LocalNameClaims> localClaims);

    bool isCut() const { return cut && cut(); }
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
    // The name of a remote path that a sentence about a file left behind gives.
    QString shownLeft(const std::string& remote) const;
    // A refusal of the server on a step below the folder being sent, as a sentence that names what
    // it refused with the server's reason: `sentence` has the path as %1 and the reason as %2. Any
    // other failure passes as it is.
    std::exception_ptr namedRefusal(const char* sentence, const std::string& remote,
                                    std::exception_ptr error) const;
    // Counts a name the walk passed over in `count`, and keeps it as its row shows it while `names`
    // holds fewer than the transfer's line names (charged to `budget`).
    void keepNamed(std::vector<QString>& names, std::size_t& count, const std::string& remote,
                   FolderWalkBudget& budget) const;
    // Whether a download of the remote path may write the local one (see LocalNameClaims); `twinned`:
    // another name of its remote folder has its local name.
    bool mayWrite(const std::string& remote, const std::string& local, bool twinned) const;

    std::shared_ptr<korvane::SFTPClient> sftp;
    // The remote folder a folder transfer sends into or receives; empty for a single file.
    std::string folder;
    FileTransferTransport::Progress progress;
    RemoteTextCodec codec;
    std::uint64_t totalBytes = 0;
    std::uint64_t doneBytes = 0;
    std::vector<runtime::Future<void>> settingAttributes;
    std::shared_ptr<TransferTurns> turns;
    std::function<void()> lastRequestSent;
    std::shared_ptr<LocalNameClaims> claims;
    std::shared_ptr<TemporaryNamesInUse> temporaries;
    TransferLeftovers left;
    // The target's folder was made for this file alone: a stopped upload removes it too.
    bool ownFolder = false;
    std::function<bool()> cut;
    // A folder download's local folders by path, with the permission bits of the remote ones they are
    // made from.
    std::map<std::string, std::uint32_t> folderModes;
    std::shared_ptr<ListedFolders> listed = std::make_shared<ListedFolders>();
    std::shared_ptr<EarlierTries> tries = std::make_shared<EarlierTries>();
};

using Run = std::shared_ptr<TransferRun>;

} // namespace tavik
