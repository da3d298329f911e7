#pragma once

#include <cstdint>

class QWindow;
struct xcb_connection_t;

namespace tavik {

// Gives the keyboard to a window as of the time of the user's own action: through the window
// manager's activation request where the manager takes one, else by setting the input focus. The X
// server, and window managers that keep other programs from stealing the focus, refuse a time older
// than the last focus change; the application's own last event time is such a time when the action
// arrived on another connection.
class X11Activation {
public:
    X11Activation() = delete;

    static void activate(xcb_connection_t* connection, std::uint32_t window, std::uint32_t time);
    // The same for a window of this application, once it is on screen; false when the application
    // does not run on X11.
    static bool activate(QWindow& window, std::uint32_t time);
};

} // namespace tavik
