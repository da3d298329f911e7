/*
 * Hands the keyboard to a window over xcb, stamped with the server time the caller passes in. The
 * QWindow overload first makes sure that the application runs on X11 and that the window is
 * exposed; if it is not, a child object of the window waits for the exposure and calls the same
 * overload again. The connection overload then chooses between a message to the window manager and
 * setting the focus directly. The queries wait for the server's reply, so each activation costs a
 * few round trips.
 */
#include "Tavik/Features/Hotkey/X11Activation.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace tavik {

namespace {

// xcb allocates replies with malloc and leaves freeing them to the caller; a failed request gives
// a null reply.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of a property; empty when it is missing or of another format.
std::vector<std::uint32_t> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                    xcb_atom_t type)
{
    // The length 1024 counts 32-bit units, so a longer property is cut to its first 1024 values.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 1024),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes: 12 bytes make 3 values.
    const std::span<const std::uint32_t> all(values,
                                             std::size_t(xcb_get_property_value_length(reply.get())) / 4);
    return {all.begin(), all.end()};
}

// A running manager that takes activation requests: its check window names itself, and it lists
// the request among those it supports (a manager that went away may leave the list behind).
bool managerActivates(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t activeWindow)
{
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const auto checkWindow = property(connection, root, check, XCB_ATOM_WINDOW);
    // A check window that is gone gives an empty list here, which differs from the non-empty one
    // read from the root.
    if (checkWindow.empty() ||
        property(connection, checkWindow.front(), check, XCB_ATOM_WINDOW) != checkWindow)
        return false;
    const auto supported = property(connection, root, atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    return std::find(supported.begin(), supported.end(), activeWindow) != supported.end();
}

// Activates its window once at the window's next exposure, then goes.
class ActivateWhenExposed : public QObject {
public:
    // As a child of the window it dies with it, so the filter cannot outlive what it watches.
    ActivateWhenExposed(QWindow& window, std::uint32_t time) : QObject(&window), m_time(time)
    {
        setObjectName(QStringLiteral("activateWhenExposed"));
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWindow*>(watched);
        // An expose event also comes when a window stops being visible, hence the second
        // condition.
        if (event->type() == QEvent::Expose && window->isExposed()) {
            // Deletion waits for the event loop, so the filter goes first; otherwise another
            // exposure before then would activate again.
            window->removeEventFilter(this);
            X11Activation::activate(*window, m_time);
            deleteLater();
        }
        return false;
    }

private:
    std::uint32_t m_time;
};

} // namespace

void X11Activation::activate(xcb_connection_t* connection, std::uint32_t window, std::uint32_t time)
{
    // The reply names the root of the window's own screen; without a reply the window cannot be
    // activated and nothing is sent.
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr), &std::free);
    if (!tree)
        return;
    const xcb_atom_t activeWindow = atom(connection, "_NET_ACTIVE_WINDOW");
    if (managerActivates(connection, tree->root, activeWindow)) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = activeWindow;
        message.data.data32[0] = 1; // asked for by an application
        message.data.data32[1] = time;
        // Window managers select these substructure events on the root, so the message reaches
        // them and not the window.
        xcb_send_event(connection, 0, tree->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
    } else {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, time);
    }
    // xcb buffers its requests; unflushed, this one could stay in the buffer until something else
    // is sent.
    xcb_flush(connection);
}

bool X11Activation::activate(QWindow& window, std::uint32_t time)
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    // A window just brought back from the minimised is not on screen yet; a focus set now would
    // be refused.
    if (QObject* earlier =
            window.findChild<QObject*>(QStringLiteral("activateWhenExposed"), Qt::FindDirectChildrenOnly)) {
        // The newest request wins. The filter comes off at once because the old object lives on
        // until the event loop deletes it.
        window.removeEventFilter(earlier);
        earlier->deleteLater();
    }
    if (!window.isExposed()) {
        // True here means that the activation is pending, not that it has happened.
        new ActivateWhenExposed(window, time);
        return true;
    }
    activate(x11->connection(), std::uint32_t(window.winId()), time);
    return true;
}

} // namespace tavik
