#pragma once

#include "Tavik/App/FolderGrants/FolderGrantPlatform.h"

#include <QUrl>
#include <optional>

namespace tavik {

// The grant to read the SSH folder (client configuration, keys, known_hosts), asked for only
// in a sandboxed run and kept across launches under "tavik.sshFolderBookmark". Main thread only.
class SSHFolderAccess {
public:
    SSHFolderAccess() = delete;

    static inline const QString bookmarkKey = QStringLiteral("tavik.sshFolderBookmark");

    // The SSH folder this process holds access to; never released once set.
    static const std::optional<QUrl>& accessedURL();

    // Sandboxed: true when a grant is held afterwards. Outside the sandbox touches nothing and
    // returns false.
    static bool restore(FolderGrantPlatform& platform = FolderGrantPlatform::system());
    // Asks the user to choose the folder; true when access to it was started.
    static bool askUser(FolderGrantPlatform& platform = FolderGrantPlatform::system());
    // True when SSH files can be read, asking the user when nothing else gives access.
    static bool ensure(FolderGrantPlatform& platform = FolderGrantPlatform::system());

    // Forgets the grant held by this process (tests start from a fresh launch).
    static void resetForTesting();
};

} // namespace tavik
