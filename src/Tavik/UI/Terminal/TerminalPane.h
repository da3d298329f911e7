#pragma once

#include <QWidget>

#include <memory>

class QLabel;

namespace tavik {

class AppState;
class FocusFrame;
class Session;
class TerminalSurface;

// A session's terminal: a one-line header over the terminal surface, framed by the session's focus.
// A click anywhere in it gives the terminal the focus and takes the keyboard back.
class TerminalPane : public QWidget {
    Q_OBJECT

public:
    static constexpr int headerHeight = 20;

    TerminalPane(AppState& state, std::shared_ptr<Session> session, QWidget* parent = nullptr);

    // The connection failed while the terminal is not running: every key and the button reconnect.
    bool isDead() const;
    int focusClaims() const { return m_focusClaims; }

    TerminalSurface* surface() const { return m_surface; }
    FocusFrame* frame() const { return m_frame; }
    QWidget* header() const { return m_header; }
    QLabel* riskTitle() const { return m_riskTitle; }

private:
    void claimFocus();
    void refresh();
    void applyFonts();

    AppState& m_state;
    std::shared_ptr<Session> m_session;
    int m_focusClaims = 0;
    QWidget* m_header = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_riskTitle = nullptr;
    TerminalSurface* m_surface = nullptr;
    FocusFrame* m_frame = nullptr;
};

} // namespace tavik
