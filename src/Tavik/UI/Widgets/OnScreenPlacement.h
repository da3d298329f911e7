#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace tavik {

// Keeps a newly shown window, its frame included, within its screen's free area where the window
// manager first puts it: a manager that places windows at an offset of its choosing would leave
// the right edge and the foot (the status bar) of a screen-sized window off the screen. The window
// is moved in, and made smaller only when it cannot fit. Once the window has been placed inside, or
// the user has pressed on it, where it goes is the user's.
class OnScreenPlacement : public QObject {
    Q_OBJECT

public:
    // Watches `window` (a top-level widget) from now on; owned by it.
    explicit OnScreenPlacement(QWidget* window);

    // Whether the frame lies within the free area of the window's screen.
    static bool inside(const QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();

    QPointer<QWidget> m_window;
};

} // namespace tavik
