#pragma once

#include "Tavik/Core/SiteFolder.h"
#include "Tavik/UI/Sites/SidebarRow.h"

#include <memory>

class QMenu;

namespace tavik {

// A folder of the sidebar's tree: chevron, folder icon, name and colour dot. Takes dropped nodes.
class FolderRow : public SidebarRow {
public:
    FolderRow(AppState& state, SiteFolder folder, int depth);

    const SiteFolder& folder() const { return m_folder; }
    bool isSelected() const;
    // The leading inset of the row's content: indent step × depth + 4.
    int leadingInset() const;
    // The context menu as the row offers it; the caller owns it.
    std::unique_ptr<QMenu> makeContextMenu() const;
    // Selects the folder (and no site).
    void click() const;
    // Flips the expansion.
    void doubleClick() const;

    // Flips the stored expanded flag of the folder as the catalogue holds it now.
    void toggleExpand() const;
    // A drop of these plain-text items; true when the node moved into this folder.
    bool drop(const QStringList& items) const;
    QString chevronSymbol() const;
    // The closed "folder" symbol, or the drawn open folder while the folder is expanded.
    bool showsOpenFolder() const { return m_folder.isExpanded; }

private:
    SiteFolder m_folder;
};

} // namespace tavik
