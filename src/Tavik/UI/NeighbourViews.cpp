/*
 * Creates the sidebar and the risk mark and returns them as plain QWidget pointers, so callers
 * need not know the concrete classes. A non-null parent owns the new widget through Qt's object
 * tree; without one, ownership rests with the caller.
 */
#include "Tavik/UI/NeighbourViews.h"

#include "Tavik/UI/RiskMark.h"
#include "Tavik/UI/SitesSidebar.h"

namespace tavik {

QWidget* NeighbourViews::sitesSidebar(AppState& state, QWidget* parent)
{
    return new SitesSidebar(state, parent);
}

QWidget* NeighbourViews::riskMark(RiskLevel risk, SiteColor color, QWidget* parent)
{
    return new RiskMark(risk, color, parent);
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
