#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace tavik {

// What the folder grants need of the system. On Linux there is no sandbox service: a run is
// sandboxed when APP_SANDBOX_CONTAINER_ID is set, a grant's bookmark is the folder's absolute
// path, and starting access means the folder is there and can be read and searched. Tests
// pass a fake in its place.
class FolderGrantPlatform {
public:
    struct PanelRequest {
        QString startFolder;
        QString message;
        QString confirmTitle;
        bool showsHiddenFiles = false;
    };

    struct ResolvedBookmark {
        QString path;
        bool isStale = false;
    };

    virtual ~FolderGrantPlatform() = default;

    virtual bool isSandboxed() const;
    // Brings the application to the front and runs a modal folder panel; none when cancelled. The
    // panel is a window, so the system platform's comes with the views.
    virtual std::optional<QString> chooseFolder(const PanelRequest& request) = 0;
    virtual std::optional<QByteArray> makeBookmark(const QString& path);
    virtual std::optional<ResolvedBookmark> resolveBookmark(const QByteArray& bookmark);
    virtual bool startAccess(const QString& path);
    virtual void stopAccess(const QString& path);

    // Starts access through the bookmark stored in the settings under the key and returns its
    // folder. A bookmark that no longer resolves or grants access is removed; a stale one is
    // renewed.
    std::optional<QString> restoreStoredGrant(const QString& bookmarkKey);

    // The platform the application uses, with the views' folder panel (defined beside the window).
    static FolderGrantPlatform& system();
};

} // namespace tavik
