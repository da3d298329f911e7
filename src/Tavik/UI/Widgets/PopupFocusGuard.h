#pragma once

#include <QAbstractNativeEventFilter>

namespace tavik {

// Keeps an open popup (a context menu, a combo box's list) open when the window manager moves the
// keyboard focus while the popup holds the keyboard. A manager whose focus follows the pointer
// hands the focus on as the pointer enters the popup just opened under it; Qt, seeing its window
// lose the focus, would take the application for deactivated and close the popup at once, so that
// a first right-click often showed no menu. While a popup holds the keyboard grab the keys come to
// it wherever the focus is, so such a change costs nothing; when the grab ends the server tells
// where the focus is then. Installed on the application for its lifetime.
class PopupFocusGuard : public QAbstractNativeEventFilter {
public:
    PopupFocusGuard();
    ~PopupFocusGuard() override;
    PopupFocusGuard(const PopupFocusGuard&) = delete;
    PopupFocusGuard& operator=(const PopupFocusGuard&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
};

} // namespace tavik
