#include "Tavik/UI/Sites/FolderRow.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Sites/ColorDot.h"
#include "Tavik/UI/Sites/OpenFolderIcon.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>

namespace tavik {

FolderRow::FolderRow(AppState& state, SiteFolder folder, int depth, QWidget* parent)
    : SidebarRow(state, folder.id, depth, parent), m_folder(std::move(folder))
{
    setAcceptDrops(true);
    const auto m = metrics(Typography::shared().scale());
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(leadingInset(), 3, 6, 3);
    line->setSpacing(5);

    m_chevron = new QLabel(this);
    m_chevron->setAlignment(Qt::AlignCenter);
    m_chevron->setFixedWidth(m.chevronColumn);
    const int chevronSize = int(m.smallSize + 0.5);
    m_chevron->setPixmap(SystemSymbol::icon(chevronSymbol()).pixmap(chevronSize, chevronSize));
    m_chevron->setAccessibleName(chevronSymbol());
    line->addWidget(m_chevron);

    if (m_folder.isExpanded) {
        auto* open = new OpenFolderIcon(SiteViewStyle::color(SiteViewStyle::Tone::secondary), this);
        open->setObjectName(QStringLiteral("openFolderIcon"));
        line->addWidget(open);
    } else {
        auto* icon = new QLabel(this);
        icon->setAlignment(Qt::AlignCenter);
        icon->setFixedWidth(m.iconColumn);
        const int iconSize = int(m.textSize + 0.5);
        icon->setPixmap(SystemSymbol::icon(QStringLiteral("folder")).pixmap(iconSize, iconSize));
        icon->setAccessibleName(QStringLiteral("folder"));
        line->addWidget(icon);
    }

    auto* name = SiteViewStyle::elidedLabel(m_folder.name, Qt::ElideRight, 13, SiteViewStyle::Tone::primary,
                                            QFont::Medium);
    name->setObjectName(QStringLiteral("name"));
    line->addWidget(name, 1);
    line->addSpacing(4);
    const auto resolved = m_state.store().resolved(m_folder);
    auto* dot = new ColorDot(color(resolved.color), this);
    line->addWidget(dot);
}

bool FolderRow::isSelected() const
{
    return m_state.selectedFolderID() == m_folder.id;
}

int FolderRow::leadingInset() const
{
    return metrics(Typography::shared().scale()).indentStep * depth() + 4;
}

QString FolderRow::chevronSymbol() const
{
    return m_folder.isExpanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
}

QRect FolderRow::chevronRect() const
{
    return QRect(0, 0, m_chevron->geometry().right() + 1, height());
}

bool FolderRow::ownClick(const QPoint& point)
{
    if (point.x() < leadingInset() || point.x() > m_chevron->geometry().right())
        return false;
    toggleExpand();
    return true;
}

void FolderRow::click()
{
    m_state.setSelectedFolderID(m_folder.id);
    m_state.setSelectedSiteID(std::nullopt);
}

void FolderRow::doubleClick()
{
    toggleExpand();
}

void FolderRow::toggleExpand()
{
    auto current = m_state.store().folder(m_folder.id);
    if (!current)
        return;
    current->isExpanded = !current->isExpanded;
    m_state.store().update(*current);
}

bool FolderRow::drop(const QStringList& items)
{
    const auto id = droppedID(items);
    if (!id)
        return false;
    return m_state.moveNode(*id, m_folder.id);
}

void FolderRow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasText()) {
        setTargeted(true);
        event->acceptProposedAction();
    }
}

void FolderRow::dragLeaveEvent(QDragLeaveEvent*)
{
    setTargeted(false);
}

void FolderRow::dropEvent(QDropEvent* event)
{
    setTargeted(false);
    if (drop(items(*event->mimeData())))
        event->acceptProposedAction();
    else
        event->ignore();
}

std::unique_ptr<QMenu> FolderRow::makeContextMenu()
{
    auto menu = std::make_unique<QMenu>();
    AppState* state = &m_state;
    const SiteFolder folder = m_folder;
    const QUuid id = folder.id;
    menu->addAction(SiteViewStyle::text("이 폴더의 서버 전부 접속"), [state, id] {
        if (auto current = state->store().folder(id))
            state->openAll(*current);
    });
    menu->addSeparator();
    auto* site = menu->addAction(SiteViewStyle::text("서버 추가"), [state, id] { state->newSite(id); });
    site->setShortcut(MenuChord{Qt::Key_N}.sequence());
    auto* serial =
        menu->addAction(SiteViewStyle::text("직렬 콘솔 추가"), [state, id] { state->newSerialSite(id); });
    serial->setShortcut(MenuChord{Qt::Key_N, MenuChord::command | MenuChord::control}.sequence());
    auto* sub = menu->addAction(SiteViewStyle::text("폴더 추가"), [state, id] { state->newFolder(id); });
    sub->setShortcut(MenuChord{Qt::Key_N, MenuChord::command | MenuChord::shift}.sequence());
    menu->addSeparator();
    menu->addAction(SiteViewStyle::text("설정…"),
                    [state, id] { state->setInspectorTarget(SiteInspectorTarget::folder(id)); });
    if (folder.parentID)
        menu->addAction(SiteViewStyle::text("최상위로 꺼내기"),
                        [state, id] { state->moveNode(id, std::nullopt); });
    auto* remove = menu->addAction(SiteViewStyle::text("이 폴더 삭제"), [state, id] {
        if (auto message = state->store().removeFolder(id))
            state->showBanner(*message);
    });
    remove->setProperty("destructive", true);
    return menu;
}

} // namespace tavik
