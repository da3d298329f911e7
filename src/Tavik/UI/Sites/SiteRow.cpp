/*
 * Backs one sidebar row for a site with display values, click handling and a context menu. The row
 * keeps its own copy of the site, which supplies identity, kind and parent. Effective icon and
 * risk are resolved through the store on each call, and actions go back to the shared AppState by
 * site id.
 */
#include "Tavik/UI/Sites/SiteRow.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"

#include <QMenu>

namespace tavik {

// The base class is initialised before m_site, so site.id is read before the site is moved from.
SiteRow::SiteRow(AppState& state, Site site, int depth)
    : SidebarRow(state, site.id, depth), m_site(std::move(site))
{}

QString SiteRow::iconSymbol(const Site& site, SiteIcon effective)
{
    // An icon inherited from a folder does not count for a console.
    if (site.isSerial() && !site.settings.icon)
        return QStringLiteral("cable.connector");
    return symbolName(effective);
}

QString SiteRow::iconSymbol() const
{
    // The unresolved site goes along with the resolved icon so that a console's own icon can be
    // told from an inherited one.
    return iconSymbol(m_site, m_state->store().resolved(m_site).icon);
}

QString SiteRow::riskTitle() const
{
    return title(m_state->store().resolved(m_site).risk);
}

bool SiteRow::isSelected() const
{
    return m_state->selectedSiteID() == m_site.id;
}

bool SiteRow::isOpen() const
{
    for (const auto& session : m_state->sessions().sessions())
        if (session->site().id == m_site.id)
            return true;
    return false;
}

QString SiteRow::noun() const
{
    return m_site.isSerial() ? SiteViewStyle::text("직렬 콘솔") : SiteViewStyle::text("서버");
}

int SiteRow::leadingInset() const
{
    const auto m = metrics(Typography::shared().scale());
    // For example, an indent step of 12, depth 2 and a chevron column of 14 give 24 + 14 + 9 = 47.
    return m.indentStep * depth() + m.chevronColumn + 4 + 5;
}

void SiteRow::click() const
{
    m_state->setSelectedSiteID(m_site.id);
    m_state->setSelectedFolderID(std::nullopt);
}

void SiteRow::doubleClick() const
{
    // Looks the site up again, so edits made since the row was built apply and a removed site does
    // nothing.
    if (auto current = m_state->store().site(m_site.id))
        m_state->open(*current, false);
}

std::unique_ptr<QMenu> SiteRow::makeContextMenu() const
{
    auto menu = std::make_unique<QMenu>();
    // The actions capture this pointer and the id by value, not the row, so they can outlive the
    // row but not the AppState.
    AppState* state = m_state;
    const QUuid id = m_site.id;
    const bool serial = m_site.isSerial();
    auto open = [state, id](bool force) {
        if (auto current = state->store().site(id))
            state->open(*current, force);
    };
    menu->addAction(SiteViewStyle::text("접속"), [open] { open(false); });
    if (!serial)
        menu->addAction(SiteViewStyle::text("추가 세션으로 접속"), [open] { open(true); });
    menu->addSeparator();
    if (!serial)
        menu->addAction(SiteViewStyle::text("이 서버에 공개키 등록…"),
                        [state, id] { state->setKeyInstallSiteID(id); });
    auto* settings = menu->addAction(SiteViewStyle::text("설정…"), [state, id] {
        state->setInspectorTarget(SiteInspectorTarget::site(id));
    });
    settings->setShortcut(MenuChord{Qt::Key_I}.sequence());
    menu->addSeparator();
    if (m_site.parentID)
        menu->addAction(serial ? SiteViewStyle::text("이 직렬 콘솔을 최상위로 꺼내기")
                               : SiteViewStyle::text("이 서버를 최상위로 꺼내기"),
                        [state, id] { state->moveNode(id, std::nullopt); });
    auto* remove = menu->addAction(SiteViewStyle::text("이 %1 삭제").arg(noun()),
                                   [state, id] { state->store().removeSite(id); });
    remove->setProperty("destructive", true);
    return menu;
}

} // namespace tavik
