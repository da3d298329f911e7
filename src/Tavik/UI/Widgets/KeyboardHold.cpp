#include "Tavik/UI/Widgets/KeyboardHold.h"

#include "Tavik/UI/Widgets/X11Connection.h"

#include "Tavik/Features/Hotkey/X11Activation.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace tavik {

namespace {

// Where the server has the keyboard; none when it does not say.
xcb_window_t inputFocus(xcb_connection_t* connection)
{
    const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    return reply ? reply->focus : xcb_window_t(XCB_NONE);
}

// No window has the keyboard: none, or a root window or the pointer's, which send the keys wherever
// the pointer happens to rest.
bool noWindow(xcb_connection_t* connection, xcb_window_t focus)
{
    if (focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return true;
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(connection)); screen.rem;
         xcb_screen_next(&screen))
        if (screen.data->root == focus)
            return true;
    return false;
}

QWindow* ownWindow(xcb_window_t window)
{
    for (QWindow* own : QGuiApplication::allWindows())
        if (own->handle() && xcb_window_t(own->winId()) == window)
            return own;
    return nullptr;
}

// One of the application's windows that takes no keys while `target` is up: one that went, or one
// the target stands over.
bool passedOver(const QWindow& own, const QWindow& target)
{
    if (!own.isVisible())
        return true;
    for (const QWindow* beneath = target.transientParent(); beneath; beneath = beneath->transientParent())
        if (beneath == &own)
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

void KeyboardHold::passOn(const QWindow& from, QWindow& to)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !from.handle() || !to.handle() || !to.isVisible())
        return;
    // Only a keyboard the leaving window has: one another program took stays there. It is the user's
    // own keyboard, so the server's time now takes it without a race against an older stamp.
    if (inputFocus(connection) != xcb_window_t(from.winId()))
        return;
    X11Activation::activate(connection, xcb_window_t(to.winId()), XCB_CURRENT_TIME);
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
    const bool known = ownWindow(key.event) != nullptr;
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
    QWindow& wanted = *target->windowHandle();
    const xcb_window_t focus = inputFocus(connection);
    const QWindow* own = ownWindow(focus);
    if (own ? own == &wanted || !passedOver(*own, wanted) : !noWindow(connection, focus))
        return;
    // The window manager's change was stamped with a time the application may never have seen: only
    // the server's own time now is sure to come after it.
    X11Activation::activate(wanted, XCB_CURRENT_TIME);
}

} // namespace tavik
