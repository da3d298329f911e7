#include "Tavik/UI/Widgets/KeyboardHandBack.h"

#include "Tavik/Features/Hotkey/X11Activation.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <utility>

namespace tavik {

namespace {

constexpr const char* handBackName = "keyboardHandBack";
// A window manager answers a window's coming or going within moments; a busy machine may take
// seconds. Holding long costs nothing: only a keyboard that went to no window at all is taken back.
constexpr std::chrono::milliseconds handBackHold{5000};

} // namespace

KeyboardHandBack::KeyboardHandBack(QWidget& window)
    : QObject(&window), m_window(&window), m_hold([this] { return heldWindow(); })
{
    setObjectName(QString::fromLatin1(handBackName));
}

KeyboardHandBack& KeyboardHandBack::of(QWidget& widget)
{
    QWidget* window = widget.window();
    if (auto* existing = window->findChild<KeyboardHandBack*>(QString::fromLatin1(handBackName),
                                                              Qt::FindDirectChildrenOnly))
        return *existing;
    return *new KeyboardHandBack(*window);
}

bool KeyboardHandBack::isOwn(const QWidget& top) const
{
    return &top != m_window && top.isWindow() && top.parentWidget() &&
           top.parentWidget()->window() == m_window;
}

void KeyboardHandBack::remember()
{
    QWidget* holder = QApplication::focusWidget();
    if (holder && holder->window() == m_window)
        m_holder = holder;
    else if (!holder || !isOwn(*holder->window()))
        m_holder = nullptr;
}

QWidget* KeyboardHandBack::keyboardWindow(const QWidget* leaving) const
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != leaving && isOwn(*top) && top->isVisible() && top->windowModality() != Qt::NonModal)
            return top;
    return m_window;
}

QWidget* KeyboardHandBack::heldWindow() const
{
    if (m_taker && m_taker->isVisible())
        return m_taker;
    return keyboardWindow();
}

namespace {

// The application's own time may lie before the server's last change of the keyboard: keys another
// program sent (an on-screen keyboard, xdotool --window) carry no time, and the hold moves the
// keyboard at the server's own time. A focus stamped earlier than that change is refused; only the
// server's time now is sure to come after it.
void activateNow(QWidget& window)
{
    window.activateWindow();
    if (QWindow* handle = window.windowHandle())
        X11Activation::activate(*handle, 0);
}

} // namespace

bool KeyboardHandBack::activate()
{
    QWidget* target = keyboardWindow();
    activateNow(*target);
    return target == m_window;
}

void KeyboardHandBack::take(QWidget& own)
{
    m_taker = &own;
    activateNow(own);
    m_hold.hold(handBackHold);
}

void KeyboardHandBack::giveBack()
{
    // Also from an own window still on screen, that leaves the keyboard where the user typed.
    m_taker = nullptr;
    // A window going away as its window does gives nothing back.
    if (!m_window || !m_window->isVisible())
        return;
    // The server sent a closed window every key typed until the keyboard left it; those the
    // application has yet to read go where the keyboard goes now.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (isOwn(*top) && !top->isVisible() && top->windowHandle())
            top->windowHandle()->installEventFilter(this);
    const bool toWindow = activate();
    m_hold.hold(handBackHold);
    if (!toWindow)
        return;
    const QPointer<QWidget> holder = std::exchange(m_holder, nullptr);
    if (holder && holder->window() == m_window && holder->isVisible() && holder->isEnabled())
        holder->setFocus(Qt::ActiveWindowFocusReason);
}

void KeyboardHandBack::handOver(const QWidget& own)
{
    if (!m_window || !m_window->isVisible() || !isOwn(own) || !own.windowHandle())
        return;
    QWidget* next = keyboardWindow(&own);
    if (next && next->windowHandle())
        KeyboardHold::passOn(*own.windowHandle(), *next->windowHandle());
}

void KeyboardHandBack::show(QWidget& own)
{
    remember();
    own.installEventFilter(this);
    own.show();
    own.raise();
    take(own);
}

bool KeyboardHandBack::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWindowType() &&
        !static_cast<QWindow*>(watched)->isVisible()) {
        QWidget* target = keyboardWindow();
        if (target && target->isVisible() && target->windowHandle())
            QCoreApplication::sendEvent(target->windowHandle(), event);
        return true;
    }
    // Asked to close (its key, Ctrl+W, the window manager's button): the keyboard moves on before
    // the window leaves the screen, or the keys typed meanwhile reach the window manager's frame.
    // These windows never refuse to close.
    if (event->type() == QEvent::Close && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
        handOver(*static_cast<QWidget*>(watched));
    // Closed by the user or the application; a window manager that hides it with its window (a
    // minimised main window) is not giving anything back.
    if (event->type() == QEvent::Hide && !event->spontaneous() && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
        giveBack();
    return QObject::eventFilter(watched, event);
}

} // namespace tavik
