/*
 * Turns clicks, drops and menu choices on a sidebar folder into calls on the shared AppState and
 * its store. The row holds a copy of the folder, which serves for drawing and for its id; actions
 * that need the folder's present content look it up in the store by that id. The row's own copy is
 * not changed by them.
 */
#include "Tavik/UI/Sites/FolderRow.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/MenuChord.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"

#include <QMenu>

namespace tavik {

// The base class is initialised first, so it reads folder.id before the folder is moved into the
// member.
FolderRow::FolderRow(AppState& state, SiteFolder folder, int depth)
    : SidebarRow(state, folder.id, depth), m_folder(std::move(folder))
{}

bool FolderRow::isSelected() const
{
    return m_state->selectedFolderID() == m_folder.id;
}

int FolderRow::leadingInset() const
{
    return metrics(Typography::shared().scale()).indentStep * depth() + 4;
}

QString FolderRow::chevronSymbol() const
{
    return m_folder.isExpanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
}

void FolderRow::click() const
{
    m_state->setSelectedFolderID(m_folder.id);
    m_state->setSelectedSiteID(std::nullopt);
}

void FolderRow::doubleClick() const
{
    toggleExpand();
}

void FolderRow::toggleExpand() const
{
    // The flag is flipped on a fresh copy from the store, because writing m_folder back would also
    // overwrite whatever changed since the row was built. A folder that is gone by now is left
    // alone.
    auto current = m_state->store().folder(m_folder.id);
    if (!current)
        return;
    current->isExpanded = !current->isExpanded;
    m_state->store().update(*current);
}

bool FolderRow::drop(const QStringList& items) const
{
    const auto id = droppedID(items);
    if (!id)
        return false;
    return m_state->moveNode(*id, m_folder.id);
}

std::unique_ptr<QMenu> FolderRow::makeContextMenu() const
{
    auto menu = std::make_unique<QMenu>();
    AppState* state = m_state;
    // The actions capture the state pointer and the id by value, not the row, so the menu still
    // works if the row is rebuilt while it is open.
    const QUuid id = m_folder.id;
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
    // A folder without a parent is already at the top level, so it gets no such entry.
    if (m_folder.parentID)
        menu->addAction(SiteViewStyle::text("최상위로 꺼내기"),
                        [state, id] { state->moveNode(id, std::nullopt); });
    auto* remove = menu->addAction(SiteViewStyle::text("이 폴더 삭제"), [state, id] {
        // A returned message means there is something to tell the user; no message, no banner.
        if (auto message = state->store().removeFolder(id))
            state->showBanner(*message);
    });
    remove->setProperty("destructive", true);
    return menu;
}

} // namespace tavik
