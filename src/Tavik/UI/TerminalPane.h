#pragma once

#include <QWidget>

#include <memory>

namespace tavik {

class AppState;
class Session;

// A session's terminal: a one-line header over the terminal surface, framed by the session's focus.
class TerminalPane : public QWidget {
    Q_OBJECT

public:
    TerminalPane(AppState& state, std::shared_ptr<Session> session, QWidget* parent = nullptr);

private:
    AppState& m_state;
    std::shared_ptr<Session> m_session;
};

} // namespace tavik
