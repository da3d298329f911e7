#pragma once

#include "Tavik/Core/Workspace/PaneID.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tavik {

class Session;

// Gives a pane of a session the keyboard when the user asks for that pane: each time the session's
// focus is assigned to it (a click, a menu command, a jump from the palette) and when it comes
// into view while it holds that focus (a tab, a zoom, another session's workspace). A click in the
// pane takes the keyboard as any click does. Nothing that changes by itself moves the keyboard.
class PaneKeyboard : public QObject {
    Q_OBJECT

public:
    PaneKeyboard(QWidget* pane, Session& session, PaneID paneID);

    // Whether the widget with the keyboard (or, in an inactive window, the one that gets it back)
    // lies in the pane.
    static bool holds(const QWidget& pane);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void take();

    QPointer<QWidget> m_pane;
    QPointer<Session> m_session;
    PaneID m_paneID;
};

} // namespace tavik
