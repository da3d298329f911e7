#pragma once

#include "Tavik/App/GlobalHotkeyPort.h"
#include "Tavik/App/ImportAnswer.h"
#include "Tavik/App/ImportedSiteWarning.h"
#include "Tavik/Sessions/SessionEnvironment.h"
#include "Tavik/Transport/Transfers/TransferScope.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavik {

class FolderGrantPlatform;

// What the application state reads of the machine and asks of the windows above it; tests
// replace every part.
struct AppStateEnvironment {
    // The file chosen in the export panel and whether the memos go with the sites.
    struct ExportChoice {
        QString path;
        bool includesMemos = false;
    };

    SessionEnvironment sessions;
    // None: "manifests.json" and "memos.json" beside the default catalogue file.
    std::optional<QString> manifestFilePath;
    std::optional<QString> memoFilePath;
    // FileZilla's site manager file.
    QString fileZillaPath;
    // The sandbox test, the folder grants and their panels; always set (the state has no platform
    // of its own to fall back on).
    FolderGrantPlatform* folderGrants = nullptr;
    // The banner clears this long after it last changed.
    std::chrono::milliseconds bannerLifetime{1500};
    // How often a manifest's completion command looks whether the queue has stopped.
    std::chrono::milliseconds completionPollInterval{200};
    std::function<QDateTime()> now;
    // Counts a local folder before it is sent; runs on a worker thread. Unset: the real walk.
    std::function<TransferScope(const QString& folder)> measureLocalFolder;
    // None: the application runs without a hot key.
    std::shared_ptr<GlobalHotkeyPort> hotkey;
    // Hides the application when it is active, else brings it forward.
    std::function<void()> summon;
    // The modal panels of the catalogue exchange; none when cancelled. Unset: always cancelled.
    std::function<std::optional<ExportChoice>()> chooseExportFile;
    std::function<std::optional<QString>()> chooseImportFile;
    // Asked before a bundle whose sites bring an after-upload command, a jump host or a host-key
    // skip, or would take something of the user's own catalogue or SSH configuration. Unset: such a
    // bundle is not imported.
    std::function<ImportAnswer(const QList<ImportedSiteWarning>&)> confirmImport;

    // The real machine: the session environment, FileZilla's file under the real home, the
    // system folder grants, the wall clock and the exchange panels; no hot key (the entry hands
    // it in). Defined with the window, which owns the panels.
    static AppStateEnvironment system();
};

} // namespace tavik
