#pragma once

#include "Tavik/Core/Workspace/PaneID.h"
#include "Tavik/Features/Files/DiffStatus.h"
#include "Tavik/Features/Files/FileNode.h"
#include "Tavik/UI/Widgets/TreeKey.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QToolButton;

namespace tavik {

class AppState;
class ElidedLabel;
class FileList;
class FileTreeModel;
class Session;
class TreeKeyCatcher;

// One file pane of a session: a header (title, current path, badges, the local-folder and
// transfer buttons), the list of rows, a focus border, the pane's focus click, its context menus
// and its keyboard navigation. It keeps nothing of its own: it shows the session, its tree and
// the application state, and every action goes to one of their operations.
class FileTreePane : public QWidget {
    Q_OBJECT
public:
    static constexpr double dimmedOpacity = 0.72;
    static constexpr int headerHeight = 20;

    FileTreePane(AppState& state, std::shared_ptr<Session> session, std::shared_ptr<FileTreeModel> tree,
                 PaneID paneID, QString title, bool embedded, QWidget* parent = nullptr);
    ~FileTreePane() override;

    AppState& state() const { return m_state; }
    const std::shared_ptr<Session>& session() const { return m_session; }
    const std::shared_ptr<FileTreeModel>& tree() const { return m_tree; }
    PaneID paneID() const { return m_paneID; }
    bool isEmbedded() const { return m_embedded; }

    // Modifier keys of the event that chose a menu item; the platform's current ones by default.
    std::function<Qt::KeyboardModifiers()> currentModifiers;

    void handle(const TreeKey& key);
    DiffStatus diffStatus(const FileNode& node) const;
    // Built anew each time a menu opens; the caller owns the menu.
    QMenu* paneMenu(QWidget* parent = nullptr);
    QMenu* rowMenu(const FileNodePtr& node, QWidget* parent = nullptr);
    void moveTerminal(const FileNodePtr& node);
    bool isPinned(const FileNode& node) const;

    // What the pane shows, for the embedder and tests.
    bool hasFocus() const;
    bool isProduction() const;
    double contentOpacity() const;
    QColor borderColor() const;
    double borderWidth() const;
    QString shownPath() const;
    FileList* list() const { return m_list; }
    TreeKeyCatcher* keyCatcher() const { return m_catcher; }
    QToolButton* transferButton() const { return m_transferButton; }
    QToolButton* localFolderButton() const { return m_localFolderButton; }
    QLabel* flatBadge() const { return m_flatBadge; }
    QLabel* riskLabel() const { return m_riskLabel; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QWidget* header() const { return m_header; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Border;

    void buildHeader();
    void updateHeader();
    void updateFocusLook();
    void updateCatcher();
    void watchClicks(QWidget* widget);
    void focusStep();
    void selectionStep(const FileNodePtr& node);
    QColor siteColor() const;

    AppState& m_state;
    std::shared_ptr<Session> m_session;
    std::shared_ptr<FileTreeModel> m_tree;
    PaneID m_paneID;
    QString m_title;
    bool m_embedded;

    QWidget* m_content = nullptr;
    QWidget* m_header = nullptr;
    QLabel* m_titleLabel = nullptr;
    ElidedLabel* m_pathLabel = nullptr;
    QLabel* m_flatBadge = nullptr;
    QLabel* m_riskLabel = nullptr;
    QToolButton* m_localFolderButton = nullptr;
    QToolButton* m_transferButton = nullptr;
    FileList* m_list = nullptr;
    Border* m_border = nullptr;
    TreeKeyCatcher* m_catcher = nullptr;
};

} // namespace tavik
