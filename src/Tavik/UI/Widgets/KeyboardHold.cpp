#include "Tavik/UI/Widgets/KeyboardHold.h"

#include "Tavik/Features/Hotkey/X11Activation.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace tavik {

namespace {

xcb_connection_t* x11Connection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// No window has the keyboard: none, or a root window or the pointer's, which send the keys wherever
// the pointer happens to rest.
bool keyboardWithNoWindow(xcb_connection_t* connection)
{
    const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    if (!reply)
        return false;
    if (reply->focus == XCB_NONE || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return true;
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(connection)); screen.rem;
         xcb_screen_next(&screen))
        if (screen.data->root == reply->focus)
            return true;
    return false;
}

} // namespace

KeyboardHold::KeyboardHold(std::function<QWidget*()> target, QObject* parent)
    : QObject(parent), m_target(std::move(target))
{
    m_end.setSingleShot(true);
    connect(&m_end, &QTimer::timeout, this, &KeyboardHold::release);
}

KeyboardHold::~KeyboardHold()
{
    release();
}

void KeyboardHold::hold(std::chrono::milliseconds span)
{
    if (!x11Connection())
        return;
    if (!m_end.isActive())
        QCoreApplication::instance()->installNativeEventFilter(this);
    m_end.start(span);
    if (!std::exchange(m_checkQueued, true))
        QMetaObject::invokeMethod(this, &KeyboardHold::check, Qt::QueuedConnection);
}

void KeyboardHold::release()
{
    m_end.stop();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool KeyboardHold::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) == XCB_KEY_PRESS) {
        passOnFromGoneWindow(*static_cast<xcb_key_press_event_t*>(message));
        return false;
    }
    if ((event->response_type & ~0x80) != XCB_FOCUS_OUT)
        return false;
    // Grabs give the keyboard back by themselves; the pointer's own focus changes are not the
    // keyboard's.
    const auto* out = reinterpret_cast<const xcb_focus_out_event_t*>(event);
    if (out->mode != XCB_NOTIFY_MODE_NORMAL || out->detail == XCB_NOTIFY_DETAIL_POINTER ||
        out->detail == XCB_NOTIFY_DETAIL_INFERIOR)
        return false;
    // Asking the server where the keyboard went waits for its answer: not in the middle of
    // dispatching its events.
    if (!std::exchange(m_checkQueued, true))
        QMetaObject::invokeMethod(this, &KeyboardHold::check, Qt::QueuedConnection);
    return false;
}

void KeyboardHold::passOnFromGoneWindow(xcb_key_press_event_t& key)
{
    const QList<QWindow*> windows = QGuiApplication::allWindows();
    const bool known = std::any_of(windows.begin(), windows.end(), [&](QWindow* window) {
        return window->handle() && xcb_window_t(window->winId()) == key.event;
    });
    QWidget* target = m_target ? m_target() : nullptr;
    if (known || !target || !target->isVisible() || !target->windowHandle())
        return;
    key.event = xcb_window_t(target->windowHandle()->winId());
    key.child = XCB_NONE;
}

void KeyboardHold::check()
{
    m_checkQueued = false;
    xcb_connection_t* connection = x11Connection();
    QWidget* target = m_target ? m_target() : nullptr;
    if (!m_end.isActive() || !connection || !target || !target->isVisible() || !target->windowHandle())
        return;
    // The window manager's change was stamped with a time the application may never have seen: only
    // the server's own time now is sure to come after it.
    if (keyboardWithNoWindow(connection))
        X11Activation::activate(*target->windowHandle(), XCB_CURRENT_TIME);
}

} // namespace tavik
