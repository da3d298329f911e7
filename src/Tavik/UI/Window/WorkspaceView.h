#pragma once

#include "Tavik/Core/Workspace/PaneID.h"

#include <QRect>
#include <QWidget>

#include <memory>

namespace tavik {

class AppState;
class DividerHandle;
class Session;

// The working area of the active session: the local and the right-hand pane side by side above the
// terminal, with a draggable split line between the two rows; or, while the session is zoomed, one
// area or one pane alone. The bottom strip stays free for the status bar laid over it.
class WorkspaceView : public QWidget {
    Q_OBJECT

public:
    static constexpr int statusBarHeight = 24;
    static constexpr int handleThickness = 7;

    WorkspaceView(AppState& state, std::shared_ptr<Session> session, QWidget* parent = nullptr);

    const std::shared_ptr<Session>& session() const { return m_session; }

    // Rows of the unzoomed layout for a full height H: files H × ratio, a 1-point line, the terminal
    // takes the rest above the status bar strip.
    struct Rows {
        QRect files;
        QRect line;
        QRect terminal;
    };
    static Rows rows(QSize size, double ratio);
    // The ratio a drag leaves: the start plus the whole translation over the height, in 0.15 … 0.85.
    static double draggedRatio(double start, double translation, double totalHeight);

    // What is on screen now; null for a part the zoom hides.
    QWidget* filesArea() const { return m_filesArea; }
    QWidget* localPane() const { return m_localPane; }
    QWidget* rightPane() const { return m_rightPane; }
    QWidget* terminalPane() const { return m_terminal; }
    DividerHandle* splitHandle() const { return m_handle; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void relayout();
    QWidget* makeLocalPane(QWidget* parent);

    AppState& m_state;
    std::shared_ptr<Session> m_session;
    QWidget* m_filesArea = nullptr;
    QWidget* m_localPane = nullptr;
    QWidget* m_rightPane = nullptr;
    QWidget* m_terminal = nullptr;
    QWidget* m_line = nullptr;
    DividerHandle* m_handle = nullptr;
    QWidget* m_single = nullptr; // the one part shown while zoomed
};

} // namespace tavik
