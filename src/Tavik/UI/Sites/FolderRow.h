#pragma once

#include "Tavik/Core/SiteFolder.h"
#include "Tavik/UI/Sites/SidebarRow.h"

class QLabel;

namespace tavik {

class ColorDot;

// A folder of the sidebar's tree: chevron, folder icon, name and colour dot. Takes dropped nodes.
class FolderRow : public SidebarRow {
    Q_OBJECT
public:
    FolderRow(AppState& state, SiteFolder folder, int depth, QWidget* parent = nullptr);

    const SiteFolder& folder() const { return m_folder; }
    bool isSelected() const override;
    int leadingInset() const override;
    std::unique_ptr<QMenu> makeContextMenu() override;
    void click() override;
    void doubleClick() override;

    // Flips the stored expanded flag of the folder as the catalogue holds it now.
    void toggleExpand();
    // A drop of these plain-text items; true when the node moved into this folder.
    bool drop(const QStringList& items);
    QRect chevronRect() const;
    QString chevronSymbol() const;

protected:
    bool ownClick(const QPoint& point) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    SiteFolder m_folder;
    QLabel* m_chevron = nullptr;
};

} // namespace tavik
