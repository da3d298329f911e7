#pragma once

#include "Tavik/Core/Site.h"
#include "Tavik/UI/Sites/SidebarRow.h"

namespace tavik {

// A server or serial console of the sidebar's tree: icon, name, open-session dot, risk level and
// colour dot.
class SiteRow : public SidebarRow {
    Q_OBJECT
public:
    SiteRow(AppState& state, Site site, int depth, QWidget* parent = nullptr);

    const Site& site() const { return m_site; }
    bool isSelected() const override;
    bool isOpen() const;
    // "직렬 콘솔" for a serial console, else "서버".
    QString noun() const;
    // The symbol of the row's icon: a console without an icon of its own shows the cable.
    static QString iconSymbol(const Site& site, SiteIcon effective);
    int leadingInset() const override;
    std::unique_ptr<QMenu> makeContextMenu() override;
    void click() override;
    void doubleClick() override;

    // Shows or hides the open-session dot.
    void refreshOpen();

private:
    Site m_site;
    QWidget* m_openDot = nullptr;
};

} // namespace tavik
