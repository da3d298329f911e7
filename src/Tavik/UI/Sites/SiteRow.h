#pragma once

#include "Tavik/Core/Site.h"
#include "Tavik/Core/SiteIcon.h"
#include "Tavik/UI/Sites/SidebarRow.h"

#include <memory>

class QMenu;

namespace tavik {

// A server or serial console of the sidebar's tree: icon, name, open-session dot, risk level and
// colour dot.
class SiteRow : public SidebarRow {
public:
    SiteRow(AppState& state, Site site, int depth);

    const Site& site() const { return m_site; }
    bool isSelected() const;
    // Some session of the session manager belongs to the site.
    bool isOpen() const;
    // "직렬 콘솔" for a serial console, else "서버".
    QString noun() const;
    // The symbol of the row's icon: a console without an icon of its own shows the cable.
    static QString iconSymbol(const Site& site, SiteIcon effective);
    QString iconSymbol() const;
    // The title of the effective risk level, shown on every site row.
    QString riskTitle() const;
    // The leading inset of the row's content: indent step × depth + chevron column + 4 + 5.
    int leadingInset() const;
    // The context menu as the row offers it; the caller owns it.
    std::unique_ptr<QMenu> makeContextMenu() const;
    // Selects the site (and no folder).
    void click() const;
    // Connects, or brings the site's open session forward.
    void doubleClick() const;

private:
    Site m_site;
};

} // namespace tavik
