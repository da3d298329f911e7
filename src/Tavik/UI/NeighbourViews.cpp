#include "Tavik/UI/NeighbourViews.h"

namespace tavik {

QWidget* NeighbourViews::sitesSidebar(AppState&, QWidget*)
{
    return nullptr; // SitesSidebar(state)
}

QWidget* NeighbourViews::riskMark(RiskLevel, SiteColor, QWidget*)
{
    return nullptr; // RiskMark(risk, color)
}

QWidget* NeighbourViews::fileTreePane(AppState&, const std::shared_ptr<Session>&,
                                      const std::shared_ptr<FileTreeModel>&, PaneID, const QString&, bool,
                                      QWidget*)
{
    return nullptr; // FileTreePane(state, session, tree, paneID, title, embedded)
}

QWidget* NeighbourViews::transferList(const std::shared_ptr<TransferQueue>&, QWidget*)
{
    return nullptr; // TransferList(queue)
}

} // namespace tavik
