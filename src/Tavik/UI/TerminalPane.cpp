/*
 * Fills the pane with a fixed dark colour through its Window palette role, which needs
 * autoFillBackground; the session is co-owned, the state only referenced.
 */
#include "Tavik/UI/TerminalPane.h"

#include "Tavik/Core/Session.h"
#include "Tavik/UI/AppState.h"

namespace tavik {

TerminalPane::TerminalPane(AppState& state, std::shared_ptr<Session> session, QWidget* parent)
    : QWidget(parent), m_state(state), m_session(std::move(session))
{
    setObjectName(QStringLiteral("terminalPane"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(22, 24, 28));
    setPalette(palette);
}

} // namespace tavik
