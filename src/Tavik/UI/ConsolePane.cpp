/*
 * Sets up the console pane with its session, recorder and starting tab.
 */
#include "Tavik/UI/ConsolePane.h"

#include "Tavik/Core/Session.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/UI/AppState.h"

namespace tavik {

// Without a forced tab the commands are shown. The session and recorder are shared, while the
// state is a plain reference and must outlive the pane.
ConsolePane::ConsolePane(AppState& state, std::shared_ptr<Session> session,
                         std::shared_ptr<ConsoleRecorder> console, bool, std::optional<Tab> forcedTab,
                         PaneID paneID, int displayCap, QWidget* parent)
    : QWidget(parent), m_state(state), m_session(std::move(session)), m_console(std::move(console)),
      m_tab(forcedTab.value_or(Tab::commands)), m_paneID(paneID), m_displayCap(displayCap)
{
    // The lists come with the next change.
    setAutoFillBackground(true);
    // The fill follows the palette's Base colour.
    setBackgroundRole(QPalette::Base);
}

} // namespace tavik
