#pragma once

#include <QColor>
#include <QPointer>
#include <QPropertyAnimation>
#include <QUuid>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace tavik {

class AppState;
class ClosedTransfersNotice;
class CommandPalette;
class DividerHandle;
class SheetPresenter;
class StatusBanner;

// The whole content of the main window: the catalogue sidebar with its drag handle, the session
// rail and the active session's workspace (or the empty workspace), the status bar over the bottom
// of that row, a frame round the window whose width tells the active session's risk, the status
// banner, the go-to palette when asked for, and the one sheet of the application state. It owns no
// model: everything comes from the state and every change is a write or an operation of it.
class RootView : public QWidget {
    Q_OBJECT

public:
    static constexpr double minimumSidebarWidth = 180;
    static constexpr double maximumSidebarWidth = 460;
    static constexpr int railWidth = 44;
    static constexpr int statusBarHeight = 24;
    static constexpr int sidebarHandleWidth = 9;
    static constexpr double frameCornerRadius = 10;
    // The least room between the banner and the window's edges.
    static constexpr int bannerInset = 16;
    // The notice of what closed sessions left: wide enough for a path on a line.
    static constexpr int closedNoticeWidth = 720;

    // `openWindow` opens a window by its identifier ("about" when asked by notification).
    RootView(AppState& state, std::function<void(const QString&)> openWindow, QWidget* parent = nullptr);
    ~RootView() override;

    // 0 without an active session, 3 for production, 1.5 otherwise.
    double borderWidth() const;
    // The active session's resolved colour; transparent without one.
    QColor borderColour() const;
    // The sidebar width a drag leaves: the start plus the whole translation, in 180 … 460.
    static double draggedSidebarWidth(double start, double translation);

    // The catalogue sidebar of the current showing; none while it is hidden.
    QWidget* sidebar() const { return m_sidebar; }
    DividerHandle* sidebarHandle() const { return m_sidebarHandle; }
    QWidget* rail() const { return m_rail; }
    QWidget* workspace() const { return m_workspace; }
    QWidget* statusBar() const { return m_statusBar; }
    StatusBanner* banner() const { return m_banner; }
    ClosedTransfersNotice* closedTransfersNotice() const { return m_closedNotice; }
    // Fades the banner in when a text arrives and out when it is cleared.
    const QPropertyAnimation* bannerFade() const { return m_bannerFade; }
    QWidget* dimming() const { return m_dimming; }
    CommandPalette* palette() const { return m_palette; }
    SheetPresenter& sheets() const { return *m_sheets; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();
    void refreshWorkspace();
    void refreshBanner();
    void refreshPalette();
    void refreshSidebar();
    // A new sidebar, with its view state at its start; and the current one gone.
    void makeSidebar();
    void dropSidebar();
    void refreshFrame();

    AppState& m_state;
    std::function<void(const QString&)> m_openWindow;
    QWidget* m_sidebar = nullptr;
    // The sidebar is sliding out: it is not shown again, a new one is.
    bool m_sidebarLeaving = false;
    QWidget* m_sidebarLine = nullptr;
    DividerHandle* m_sidebarHandle = nullptr;
    QWidget* m_rail = nullptr;
    QWidget* m_railLine = nullptr;
    QWidget* m_workspace = nullptr;
    std::optional<QUuid> m_workspaceSession;
    bool m_hasWorkspace = false;
    QWidget* m_statusBar = nullptr;
    QWidget* m_frame = nullptr;
    StatusBanner* m_banner = nullptr;
    ClosedTransfersNotice* m_closedNotice = nullptr;
    QPropertyAnimation* m_bannerFade = nullptr;
    QWidget* m_dimming = nullptr;
    CommandPalette* m_palette = nullptr;
    // Where the keyboard was when the palette came up; it goes back there when the palette closes.
    QPointer<QWidget> m_focusBeforePalette;
    SheetPresenter* m_sheets = nullptr;
    QVariantAnimation m_sidebarReveal;
    double m_reveal = 1;
};

} // namespace tavik
