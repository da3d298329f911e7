#pragma once

#include "Tavik/App/AppState.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tavik {

// The screenshot mode's process-wide state, touched on the main thread only.
// The demonstration board on the master side of a pseudo-terminal. A thread blocked in read() is
// not woken by another thread closing the descriptor, so closing first wakes the reader through a
// pipe of its own and waits for it.
class FakeSerialConsole {
public:
    explicit FakeSerialConsole(int master);
    ~FakeSerialConsole();
    FakeSerialConsole(const FakeSerialConsole&) = delete;
    FakeSerialConsole& operator=(const FakeSerialConsole&) = delete;

    int master() const { return master_; }

private:
    void loop();
    void say(const std::string& text) const;

    int master_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

struct WindowSnapshotState {
    bool begun = false;
    QPointer<AppState> snapshotState;
    std::function<void()> terminate;
    std::optional<QStringList> argumentsOverride;
    std::unique_ptr<FakeSerialConsole> console;

    int fakeShellMaster() const { return console ? console->master() : -1; }
    // Closes the master side: the serial session sees its device pulled out.
    void closeMaster() { console.reset(); }
};

WindowSnapshotState& windowSnapshotState();

// A number as the strict reading of the whole text: no leading blank, nothing left over.
std::optional<double> strictNumber(const QString& text);
// The text without spaces and tabs at either end (line breaks stay).
QString trimBlanks(const QString& text);

} // namespace tavik
