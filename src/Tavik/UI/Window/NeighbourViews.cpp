#include "Tavik/UI/Window/NeighbourViews.h"

#include "Tavik/UI/Files/FileTreePane.h"
#include "Tavik/UI/Files/TransferList.h"
#include "Tavik/UI/Sites/SitesSidebar.h"
#include "Tavik/UI/Widgets/RiskMark.h"

namespace tavik {

QWidget* NeighbourViews::sitesSidebar(AppState& state, QWidget* parent)
{
    return new SitesSidebar(state, parent);
}

QWidget* NeighbourViews::riskMark(RiskLevel risk, SiteColor color, QWidget* parent)
{
    return new RiskMark(risk, color, parent);
}

QWidget* NeighbourViews::fileTreePane(AppState& state, const std::shared_ptr<Session>& session,
                                      const std::shared_ptr<FileTreeModel>& tree, PaneID paneID,
                                      const QString& title, bool embedded, QWidget* parent)
{
    return new FileTreePane(state, session, tree, paneID, title, embedded, parent);
}

QWidget* NeighbourViews::transferList(const std::shared_ptr<TransferQueue>& queue, QWidget* parent)
{
    return new TransferList(queue, parent);
}

} // namespace tavik
