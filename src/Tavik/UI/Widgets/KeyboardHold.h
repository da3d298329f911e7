#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class QWidget;
class QWindow;
struct xcb_key_press_event_t;

namespace tavik {

// For a while after one of the application's windows was given the keyboard, gives it to that
// window again whenever the window manager leaves it with no window at all, or with one of the
// application's windows that went or that the window stands over. twm does so when a window it had
// focused goes away, or for the window under the pointer: it answers after the application has
// handed the keyboard on, stamped with a later time than the application's, and wins; keys then
// reach nothing, or a window a question blocks, until a click. A keyboard another program's window took stays
// there. Keys meanwhile for one of the application's windows that is gone go to that window as well. Only on
// X11.
class KeyboardHold : public QObject, public QAbstractNativeEventFilter {
public:
    // `target` names the window that should have the keyboard at the moment; none holds nothing.
    explicit KeyboardHold(std::function<QWidget*()> target, QObject* parent = nullptr);
    ~KeyboardHold() override;

    // Holds from now for `span`, and looks at once: the window manager may have answered before
    // the keyboard was given.
    void hold(std::chrono::milliseconds span);
    bool isHolding() const { return m_end.isActive(); }
    // Gives the keyboard the server has at `from` to `to` at once. Before `from` leaves the screen:
    // once it is off, the server hands its keyboard to the window around it, which belongs to the
    // window manager, and every key typed until the application has moved it on goes there.
    static void passOn(const QWindow& from, QWindow& to);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void check();
    // Only this application's windows get keys: one it no longer knows is a window that went with
    // keys on their way to it (typed with the key that closed it). They go to the target instead.
    void passOnFromGoneWindow(xcb_key_press_event_t& key);
    void release();

    std::function<QWidget*()> m_target;
    QTimer m_end;
    bool m_checkQueued = false;
};

} // namespace tavik
