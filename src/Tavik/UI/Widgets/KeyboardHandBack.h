#pragma once

#include "Tavik/UI/Widgets/KeyboardHold.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace tavik {

// The keyboard around a window's own windows (its sheets, the about and the settings windows): one
// of them takes the keyboard when it shows, and when the last has gone the window is activated
// again and the widget that held the keyboard before the first one gets it back. A window manager
// that hands the focus back by itself is not assumed. While a sheet still stands over the window,
// the keyboard goes to the sheet instead. For a moment after, a window manager that leaves the
// keyboard with no window, answering the own window's coming or going, is overruled. Keys that reach
// an own window after it went (typed with the key that closed it, before the application had read
// either) go where the keyboard went instead. One per window, found with `of`.
class KeyboardHandBack : public QObject {
    Q_OBJECT

public:
    static KeyboardHandBack& of(QWidget& window);

    // Before one of the window's own windows takes the keyboard: notes who holds it in the window.
    // When another of them already took it from there, the holder noted then stays.
    void remember();
    // After one of them went.
    void giveBack();
    // `own`, one of the window's own windows, is about to leave the screen: the keyboard it has goes
    // now to where it goes after, so no key typed meanwhile is lost.
    void handOver(const QWidget& own);
    // Brings the keyboard to the window, or to the sheet that stands over it; true when it went to
    // the window itself.
    bool activate();
    // `own`, one of the window's own windows, was shown and takes the keyboard. For a moment a
    // window manager that leaves the keyboard with no window is overruled: twm, when a window comes
    // up under the pointer, may point the keyboard at whatever the pointer rests on.
    void take(QWidget& own);
    // Shows `own`, one of the window's own windows, with the keyboard, and gives the keyboard back
    // whenever it is hidden.
    void show(QWidget& own);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyboardHandBack(QWidget& window);
    bool isOwn(const QWidget& top) const;
    // The sheet that stands over the window, else the window; `leaving` counts as gone.
    QWidget* keyboardWindow(const QWidget* leaving = nullptr) const;
    // Where the hold keeps the keyboard: the own window that took it while it shows, else the
    // keyboard window.
    QWidget* heldWindow() const;

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_holder;
    QPointer<QWidget> m_taker;
    KeyboardHold m_hold;
};

} // namespace tavik
