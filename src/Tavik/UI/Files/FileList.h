#pragma once

#include "Tavik/Core/Workspace/PaneID.h"
#include "Tavik/Features/Files/DiffStatus.h"
#include "Tavik/Features/Files/FileNode.h"
#include "Tavik/UI/Widgets/FixedRowsView.h"

#include <QList>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QPropertyAnimation;

namespace tavik {

class FileTreeModel;
class Session;

// The scrolling list of a file pane: exactly the tree's visible rows, drawn as FileRows, the
// focused row kept in view, clicks turned into selection, expansion and focus, and one notice under
// the rows when there is nothing to list, the local folder may not be read, a root's listing failed
// or the server could not be reached. Holds nothing of its own: it follows the tree (the rows that
// come and go, the nodes that change), the session's connection and the font scale.
class FileList : public FixedRowsView {
    Q_OBJECT
public:
    enum class Notice { none, accessDenied, listingFailed, empty, notConnected };

    FileList(std::shared_ptr<FileTreeModel> tree, std::shared_ptr<Session> session, PaneID paneID,
             QWidget* parent = nullptr);
    ~FileList() override;

    // Wired by the pane.
    std::function<DiffStatus(const FileNode&)> diffStatus;
    std::function<void(const FileNodePtr&, const QPoint& globalPosition)> onRowMenu;
    std::function<void(const QPoint& globalPosition)> onPaneMenu;
    std::function<void()> onChooseLocalFolder;

    const QList<FileNodePtr>& rows() const;
    Notice notice() const { return m_notice; }
    // The text of the empty notice, or the first line of the notice that a root's listing failed or
    // that the server could not be reached (the failure follows it); empty when another notice or
    // none shows.
    QString noticeText() const;
    QWidget* noticeWidget() const { return m_noticeWidget; }
    QRect rowRect(int row) const;
    // Where the last scroll toward the focused row ends.
    int scrollTarget() const { return m_scrollTarget; }
    // The loading arcs turn while a shown row is being listed.
    bool isSpinning() const { return m_spin.isActive(); }
    int spinnerTurn() const { return m_spinnerTurn; }
    static constexpr int spinnerStep = 30;

    // The list's click rules, also used by tests through real mouse events.
    void select(const FileNodePtr& node, Qt::KeyboardModifiers modifiers);
    void toggle(const FileNodePtr& node);

    // Lays every row out anew (the font scale changed).
    void refresh();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    class Model;
    class Delegate;

    void rowsMoved();
    void nodeChanged(const FileNode* node, FileNode::Change change);
    // The rows that lie in the viewport.
    std::pair<qsizetype, qsizetype> visibleRows() const;
    void followLoading();
    FileNodePtr failedRoot() const;
    void updateNotice();
    void placeNotice();
    int noticeHeight() const;
    // The scroll range reaches the end of the notice, which stands below the last row.
    void fitScrollRange();
    void scrollToFocused();
    FileNodePtr nodeAt(const QPoint& position) const;

    std::shared_ptr<FileTreeModel> m_tree;
    std::shared_ptr<Session> m_session;
    PaneID m_paneID;
    Model* m_model = nullptr;
    Notice m_notice = Notice::none;
    QPointer<QWidget> m_noticeWidget;
    QPropertyAnimation* m_scroll = nullptr;
    int m_scrollTarget = 0;
    QTimer m_spin;
    int m_spinnerTurn = 0;
    FileNodePtr m_pressed;
    bool m_pressedOnChevron = false;
};

} // namespace tavik
