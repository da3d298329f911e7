#include "Tavik/UI/Widgets/PopupFocusGuard.h"

#include <QApplication>

#include <xcb/xcb.h>

namespace tavik {

PopupFocusGuard::PopupFocusGuard()
{
    if (qApp)
        qApp->installNativeEventFilter(this);
}

PopupFocusGuard::~PopupFocusGuard()
{
    if (qApp)
        qApp->removeNativeEventFilter(this);
}

bool PopupFocusGuard::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_FOCUS_OUT)
        return false;
    // Only a change made while the grab of an open popup holds the keyboard: the popup's own grab
    // and its end (modes grab and ungrab) go on to Qt as they are.
    const auto* focus = reinterpret_cast<const xcb_focus_out_event_t*>(event);
    return focus->mode == XCB_NOTIFY_MODE_WHILE_GRABBED && QApplication::activePopupWidget() != nullptr;
}

} // namespace tavik
