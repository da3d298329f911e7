#include "Tavik/UI/Sheets/StaleKeyGuard.h"

#include "Tavik/UI/Sheets/TypingWatch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace tavik {

namespace {

xcb_connection_t* x11Connection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

constexpr char markName[] = "_TAVIK_QUESTION_SHOWN";

} // namespace

StaleKeyGuard::StaleKeyGuard(QWidget& sheet) : QObject(&sheet), m_sheet(&sheet)
{
    if (!x11Connection())
        return;
    TypingWatch::of();
    // Keys reach a window's widgets through the window and through shortcut
    // checks first: only the application sees every way in.
    QCoreApplication::instance()->installEventFilter(this);
}

StaleKeyGuard::~StaleKeyGuard()
{
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool StaleKeyGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Paint:
        if (!m_marked && watched == m_sheet)
            markShown();
        return false;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (m_answering || !inSheet(watched))
            return false;
        // Until a key press reaches the question, a release is of a press that went nowhere.
        if (event->type() != QEvent::KeyRelease && !unmeant(*key)) {
            m_answering = event->type() == QEvent::KeyPress;
            return false;
        }
        // Claimed and dropped: no shortcut runs for it either.
        event->accept();
        return true;
    }
    default:
        return false;
    }
}

bool StaleKeyGuard::inSheet(QObject* receiver) const
{
    if (!m_sheet)
        return false;
    QWidget* window = m_sheet->window();
    if (receiver->isWidgetType())
        return static_cast<QWidget*>(receiver)->window() == window;
    return receiver->isWindowType() && receiver == window->windowHandle();
}

bool StaleKeyGuard::unmeant(const QKeyEvent& key) const
{
    // A key read before the server's answer to the mark was typed before the
    // mark.
    if (!m_shownAt)
        return true;
    const TypingWatch& watch = TypingWatch::of();
    const TypingRhythm::Stamp at = watch.stampOf(key);
    if (TypingRhythm::before(at, *m_shownAt))
        return true;
    // Typed after it showed, but as more of what was being typed then: no one reads a question
    // and answers it without a pause.
    const auto began = watch.rhythm().began(at);
    return began && TypingRhythm::before(*began, *m_shownAt);
}

void StaleKeyGuard::markShown()
{
    m_marked = true;
    xcb_connection_t* connection = x11Connection();
    QWidget* window = m_sheet ? m_sheet->window() : nullptr;
    if (!connection || !window || !window->windowHandle()) {
        // Nothing can stamp the moment: nothing is held back.
        QCoreApplication::instance()->removeEventFilter(this);
        return;
    }
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof markName - 1, markName),
                              nullptr),
        &std::free);
    if (!atom) {
        QCoreApplication::instance()->removeEventFilter(this);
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
