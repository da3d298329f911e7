#pragma once

#include "Tavik/Transport/Transfers/TransferDirection.h"

#include <QString>

namespace tavik {

// One upload or download. remotePath is absolute, "~" or begins with "~/"; the transport
// resolves the tilde to the login folder on the server.
struct FileTransferRequest {
    TransferDirection direction = TransferDirection::upload;
    QString localPath;
    QString remotePath;
    bool isDirectory = false;
    // The remote path's folder was made for this file alone (a staged copy): a transfer stopped on
    // purpose removes that folder too.
    bool inFolderOfItsOwn = false;

    bool operator==(const FileTransferRequest&) const = default;
};

} // namespace tavik
