#pragma once

#include "Korvane/SFTP/SFTPFileAttributes.h"
#include "Runtime/Task.h"
#include "Tavik/Embedded/Transfers/TransferIdioms.h"
#include "Tavik/Embedded/Transfers/TransferRun.h"

#include <string>

namespace tavik {

class LocalDownloadFile;

// One remote file received: its bytes go to a local temporary file beside the target (see
// LocalDownloadFile), which takes the target's place only once whole. Several READs are kept in flight.
class FileDownload {
public:
    // STAT and OPEN together, then the copy.
    static runtime::Task<void> downloadFile(Run run, std::string remote, std::string local);
    // The copy of one file, of a folder download or alone. `sentAhead`: the file's OPEN when it went
    // out with its STAT; sent here when empty.
    static runtime::Task<void> copy(Run run, std::string remote, std::string local,
                                    korvane::SFTPFileAttributes remoteAttributes,
                                    transfer::OpenSentAhead sentAhead = transfer::OpenSentAhead());
    // Whether a download of the item a transfer names may write its local path (see LocalNameClaims),
    // its remote folder listed when that decides; throws the sentence that names it when it may not.
    static runtime::Task<void> claimOrRefuse(Run run, std::string remote, std::string local);

private:
    // The remote file's bytes into `target`, then its commit.
    static runtime::Task<void> copyInto(Run run, std::string remote, LocalDownloadFile& target,
                                        korvane::SFTPFileAttributes remoteAttributes,
                                        transfer::OpenSentAhead sentAhead);
};

} // namespace tavik
