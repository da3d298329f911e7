#pragma once

#include "Common/TestSupport.h"

#include <QSize>
#include <QString>

#include <map>

#include <memory>
#include <string>
#include <vector>

namespace tavik::test {

// An Xvfb server of the test's own, on a display it chose itself, optionally with twm managing its
// windows.
class XvfbServer {
public:
    explicit XvfbServer(QSize screen = QSize(640, 480));

    const QString& display() const { return m_display; }
    bool ready() const { return m_ready; }
    std::string log() const;

    // Starts twm on the server and waits until it manages the screen's windows; false when it did
    // not within a while. New windows go where they ask to be, or anywhere, never where a click
    // would place them.
    bool startTwm();
    pid_t windowManagerPid() const { return m_windowManager ? m_windowManager->pid() : -1; }

private:
    TempDir m_dir;
    std::string m_log;
    QString m_display;
    std::unique_ptr<BackgroundProcess> m_server;
    std::unique_ptr<BackgroundProcess> m_windowManager;
    bool m_ready = false;
};

// A case about the keyboard under a real window manager. In the offscreen run it runs the current
// case again in a process of its own on a new server under twm, takes that process's verdict and
// says true: the caller returns. In that process (on X11) it says false and the case runs itself.
// The server such a case runs on: its screen's size, and what the case's process finds in its
// environment besides the display (QT_SCALE_FACTOR, say).
struct OwnServer {
    QSize screen{640, 480};
    std::map<std::string, std::string> env{};
};
bool ranOnItsOwnServerUnderTwm(const OwnServer& server = {});

// In that process: twm stands still while this lives, as a window manager starved by a busy machine
// does; the server and the application go on.
class StillWindowManager {
public:
    StillWindowManager();
    ~StillWindowManager();
    StillWindowManager(const StillWindowManager&) = delete;
    StillWindowManager& operator=(const StillWindowManager&) = delete;
    bool holds() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// xdotool with these arguments on the display the case runs on; the case fails if xdotool does.
void xdotool(std::vector<std::string> arguments);

} // namespace tavik::test
