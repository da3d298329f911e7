#pragma once

#include "Tavik/Core/RiskLevel.h"
#include "Tavik/Core/SiteColor.h"
#include "Tavik/Core/Workspace/PaneID.h"

#include <QString>

#include <memory>

class QWidget;

namespace tavik {

class AppState;
class FileTreeModel;
class Session;
class TransferQueue;

// The places where the main window shows the views of the catalogue sidebar, the file panes and
// the transfer list. Each returns the view for its place, or none while this build has none, in
// which case the place stays empty.
class NeighbourViews {
public:
    NeighbourViews() = delete;

    // The catalogue sidebar; the root view fixes its width.
    static QWidget* sitesSidebar(AppState& state, QWidget* parent);
    // The small badge of a site's risk level.
    static QWidget* riskMark(RiskLevel risk, SiteColor color, QWidget* parent);
    // One file pane over a tree; `embedded` panes draw no dimming or focus frame of their own.
    static QWidget* fileTreePane(AppState& state, const std::shared_ptr<Session>& session,
                                 const std::shared_ptr<FileTreeModel>& tree, PaneID paneID,
                                 const QString& title, bool embedded, QWidget* parent);
    // The list of a session's transfers, shown in the status bar's popover.
    static QWidget* transferList(const std::shared_ptr<TransferQueue>& queue, QWidget* parent);
};

} // namespace tavik
