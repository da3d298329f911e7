#pragma once

#include "Tavik/App/FolderGrants/FolderGrantPlatform.h"

#include <QUrl>
#include <optional>

namespace tavik {

// The local file pane's root folder: chosen by the user, kept across launches under
// "tavik.localFolderBookmark" and "tavik.localRootPath", in every run. Main thread only.
class LocalFolderAccess {
public:
    LocalFolderAccess() = delete;

    static inline const QString bookmarkKey = QStringLiteral("tavik.localFolderBookmark");
    static inline const QString rootPathKey = QStringLiteral("tavik.localRootPath");

    static const std::optional<QUrl>& accessedURL();

    // Asks the user for the root folder; its path, or none when cancelled.
    static std::optional<QString> ask(FolderGrantPlatform& platform = FolderGrantPlatform::system());
    static void restore(FolderGrantPlatform& platform = FolderGrantPlatform::system());

    // Forgets the grant held by this process (tests start from a fresh launch).
    static void resetForTesting();
};

} // namespace tavik
