#include "Tavik/UI/Sheets/StaleKeyGuard.h"

#include "Tavik/UI/Widgets/X11Connection.h"

#include "Tavik/UI/Sheets/KeyDownWatch.h"
#include "Tavik/UI/Sheets/TypingWatch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tavik {

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

constexpr char markName[] = "_TAVIK_QUESTION_SHOWN";

} // namespace

StaleKeyGuard::StaleKeyGuard(QWidget& sheet) : QObject(&sheet), m_sheet(&sheet)
{
    m_serverStamps = x11Connection() != nullptr;
    TypingWatch::of();
    m_presses = &KeyDownWatch::of();
    // Keys reach a window's widgets through the window and through shortcut checks first: only the
    // application sees every way in.
    QCoreApplication::instance()->installEventFilter(this);
}

StaleKeyGuard::~StaleKeyGuard()
{
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

void StaleKeyGuard::leaveKeyboard(const QKeySequence& turnChord)
{
    m_hasKeyboard = false;
    m_turnChord = turnChord;
    m_takenAt.reset();
}

void StaleKeyGuard::takeKeyboard()
{
    if (m_hasKeyboard)
        return;
    m_hasKeyboard = true;
    m_catchesBeneath = true;
    m_takenAt = TypingWatch::of().lastStamp().value_or(0);
}

QWidget* StaleKeyGuard::beneath() const
{
    QWidget* window = m_sheet ? m_sheet->window() : nullptr;
    return window && window->parentWidget() ? window->parentWidget()->window() : nullptr;
}

bool StaleKeyGuard::inWindow(QObject* receiver, const QWidget* window) const
{
    if (!window)
        return false;
    if (receiver->isWidgetType())
        return static_cast<QWidget*>(receiver)->window() == window;
    return receiver->isWindowType() && receiver == window->windowHandle();
}

StaleKeyGuard::Fate StaleKeyGuard::fateOf(QObject* receiver, const QKeyEvent& key, bool& typedUnseen) const
{
    typedUnseen = false;
    QWidget* sheet = m_sheet ? m_sheet->window() : nullptr;
    // Gone from the screen, on its way out: the keyboard is elsewhere already.
    if (!sheet || !sheet->isVisible())
        return Fate::reach;
    const bool toSheet = inWindow(receiver, sheet);
    if (!toSheet && !inWindow(receiver, beneath()))
        return Fate::reach;
    if (toSheet && !m_hasKeyboard)
        return Fate::passBeneath;
    // Off X11 keys carry no server time, and the keyboard moves at the application's own request.
    if (!m_serverStamps)
        return Fate::reach;
    if (!toSheet && (!m_hasKeyboard || !m_catchesBeneath))
        return Fate::reach;
    // Neither typed before the sheet was drawn nor after: the press came before what asked for it.
    if (heldFromBefore(key))
        return Fate::drop;
    // A key another program sent without a time is typed now.
    const bool stampless = key.timestamp() == 0;
    const TypingWatch::Stamp at = TypingWatch::of().stampOf(key);
    // Read before the server's answer to the mark, or stamped before it: typed before the mark.
    if (!m_shownAt || (!stampless && TypingWatch::before(at, *m_shownAt))) {
        typedUnseen = true;
        return toSheet ? Fate::passBeneath : Fate::reach;
    }
    if (toSheet) {
        // Typed before the user turned to it: meant for the window beneath, where the keyboard was.
        if (m_takenAt && !stampless && TypingWatch::before(at, *m_takenAt))
            return Fate::passBeneath;
        return Fate::reach;
    }
    // Typed once the sheet had the keyboard, before the keyboard had left the window beneath.
    TypingWatch::Stamp from = *m_shownAt;
    if (m_takenAt && TypingWatch::before(from, *m_takenAt))
        from = *m_takenAt;
    if (stampless || !TypingWatch::before(at, from))
        return Fate::passToSheet;
    return Fate::reach;
}

bool StaleKeyGuard::heldFromBefore(const QKeyEvent& key) const
{
    // The server repeating a key held down since before the sheet was drawn (the Return that answered
    // the question before): the user typed nothing for the sheet.
    if (!m_presses->isRepeat(key))
        return false;
    const auto pressed = m_presses->lastPressOf(key.nativeScanCode());
    return !pressed || !m_shownAt || TypingWatch::before(*pressed, *m_shownAt);
}

void StaleKeyGuard::pass(const QKeyEvent& key, QWidget* window)
{
    if (!window || !window->isVisible() || !window->windowHandle())
        return;
    const std::unique_ptr<QEvent> copy(key.clone());
    m_passing = true;
    QCoreApplication::sendEvent(window->windowHandle(), copy.get());
    m_passing = false;
}

bool StaleKeyGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Paint:
        if (!m_marked && watched == m_sheet)
            markShown();
        return false;
    case QEvent::MouseButtonPress:
        if (m_sheet && inWindow(watched, m_sheet->window())) {
            if (!m_hasKeyboard)
                emit turnedTo();
        } else if (inWindow(watched, beneath())) {
            // The user clicked back into the window: keys typed there from now on are its own.
            m_catchesBeneath = false;
        }
        return false;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        if (m_passing)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        bool typedUnseen = false;
        const Fate fate = fateOf(watched, *key, typedUnseen);
        // A key pressed for something else after the act that brought the sheet: it has no claim to
        // the keys that follow (a release only ends a key pressed before).
        if (typedUnseen && event->type() != QEvent::KeyRelease) {
            m_hasKeyboard = false;
            emit keyboardLeft();
        }
        if (fate == Fate::reach)
            return false;
        if (fate == Fate::drop) {
            event->accept();
            return true;
        }
        if (fate == Fate::passBeneath && !m_turnChord.isEmpty() &&
            QKeySequence(key->keyCombination()) == m_turnChord) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                emit turnedTo();
            return true;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            // A chord typed into a sheet that leaves the keyboard runs the window's shortcut; any other
            // claimed key runs no shortcut where it was sent.
            if (fate == Fate::passBeneath)
                return false;
            event->accept();
            return true;
        }
        pass(*key, fate == Fate::passBeneath ? beneath() : m_sheet->window());
        return true;
    }
    default:
        return false;
    }
}

void StaleKeyGuard::markShown()
{
    m_marked = true;
    xcb_connection_t* connection = x11Connection();
    QWidget* window = m_sheet ? m_sheet->window() : nullptr;
    if (!connection || !window || !window->windowHandle()) {
        // Nothing can stamp the moment: every key counts as typed once it was drawn.
        m_shownAt = TypingWatch::of().lastStamp().value_or(0);
        return;
    }
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof markName - 1, markName),
                              nullptr),
        &std::free);
    if (!atom) {
        m_shownAt = TypingWatch::of().lastStamp().value_or(0);
        return;
    }
    m_markAtom = atom->atom;
    m_markedWindow = xcb_window_t(window->winId());
    QCoreApplication::instance()->installNativeEventFilter(this);
    // The window's property change comes back stamped with the server's time, in
    // order with the keys. The round trip makes the server stamp it before the
    // drawing goes out: a key typed once the question could be seen comes after
    // the mark.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, m_markedWindow, m_markAtom, XCB_ATOM_CARDINAL, 32,
                        0, nullptr);
    Reply<xcb_get_input_focus_reply_t> synced(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
}

bool StaleKeyGuard::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_shownAt || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (property->window == m_markedWindow && property->atom == m_markAtom)
        m_shownAt = property->time;
    return false;
}

} // namespace tavik
