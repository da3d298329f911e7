#pragma once

#include "Tavik/Core/PaneID.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace tavik {

class AppState;
class ConsoleRecorder;
class Session;

// One of the two lists a session's console recorder keeps: the commands typed with their output, or
// the scraps put aside from the terminal.
class ConsolePane : public QWidget {
    Q_OBJECT

public:
    enum class Tab { commands, scraps };

    ConsolePane(AppState& state, std::shared_ptr<Session> session, std::shared_ptr<ConsoleRecorder> console,
                bool embedded, std::optional<Tab> forcedTab, PaneID paneID, int displayCap,
                QWidget* parent = nullptr);

private:
    AppState& m_state;
    std::shared_ptr<Session> m_session;
    std::shared_ptr<ConsoleRecorder> m_console;
    Tab m_tab;
    PaneID m_paneID;
    int m_displayCap;
};

} // namespace tavik
