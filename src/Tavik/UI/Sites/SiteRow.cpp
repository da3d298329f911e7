#include "Tavik/UI/Sites/SiteRow.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/UI/Sites/ColorDot.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>

namespace tavik {

SiteRow::SiteRow(AppState& state, Site site, int depth, QWidget* parent)
    : SidebarRow(state, site.id, depth, parent), m_site(std::move(site))
{
    const auto m = metrics(Typography::shared().scale());
    const auto resolved = m_state.store().resolved(m_site);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(leadingInset(), 3, 6, 3);
    line->setSpacing(6);

    auto* icon = new QLabel(this);
    icon->setAlignment(Qt::AlignCenter);
    icon->setFixedWidth(m.iconColumn);
    const QString symbol = iconSymbol(m_site, resolved.icon);
    const int iconSize = int(m.textSize + 0.5);
    icon->setPixmap(SystemSymbol::icon(symbol).pixmap(iconSize, iconSize));
    icon->setAccessibleName(symbol);
    icon->setObjectName(QStringLiteral("icon"));
    line->addWidget(icon);

    auto* name = SiteViewStyle::elidedLabel(m_site.name, Qt::ElideRight, 13);
    name->setObjectName(QStringLiteral("name"));
    line->addWidget(name, 1);
    line->addSpacing(4);

    auto* openDot = new QLabel(this);
    QPixmap green(10, 10);
    green.setDevicePixelRatio(2);
    green.fill(Qt::transparent);
    {
        QPainter painter(&green);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(52, 199, 89));
        painter.drawEllipse(QRectF(0, 0, 5, 5));
    }
    openDot->setPixmap(green);
    openDot->setFixedSize(5, 5);
    m_openDot = openDot;
    m_openDot->setObjectName(QStringLiteral("openDot"));
    line->addWidget(m_openDot);

    auto* level = SiteViewStyle::label(title(resolved.risk), 9, SiteViewStyle::Tone::secondary);
    level->setObjectName(QStringLiteral("risk"));
    line->addWidget(level);
    auto* dot = new ColorDot(color(resolved.color), this);
    dot->setObjectName(QStringLiteral("colorDot"));
    line->addWidget(dot);

    connect(&m_state.sessions(), &SessionManager::sessionsChanged, this, &SiteRow::refreshOpen);
    refreshOpen();
}

QString SiteRow::iconSymbol(const Site& site, SiteIcon effective)
{
    // An icon inherited from a folder does not count for a console.
    if (site.isSerial() && !site.settings.icon)
        return QStringLiteral("cable.connector");
    return symbolName(effective);
}

bool SiteRow::isSelected() const
{
    return m_state.selectedSiteID() == m_site.id;
}

bool SiteRow::isOpen() const
{
    for (const auto& session : m_state.sessions().sessions())
        if (session->site().id == m_site.id)
            return true;
    return false;
}

void SiteRow::refreshOpen()
{
    m_openDot->setVisible(isOpen());
}

QString SiteRow::noun() const
{
    return m_site.isSerial() ? SiteViewStyle::text("직렬 콘솔") : SiteViewStyle::text("서버");
}

int SiteRow::leadingInset() const
{
    const auto m = metrics(Typography::shared().scale());
    return m.indentStep * depth() + m.chevronColumn + 4 + 5;
}

void SiteRow::click()
{
    m_state.setSelectedSiteID(m_site.id);
    m_state.setSelectedFolderID(std::nullopt);
}

void SiteRow::doubleClick()
{
    if (auto current = m_state.store().site(m_site.id))
        m_state.open(*current, false);
}

std::unique_ptr<QMenu> SiteRow::makeContextMenu()
{
    auto menu = std::make_unique<QMenu>();
    AppState* state = &m_state;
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
