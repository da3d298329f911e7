#include "Tavik/UI/Sheets/TypingWatch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace tavik {

namespace {

constexpr char watchName[] = "typingWatch";
constexpr char clockName[] = "_TAVIK_TYPING_CLOCK";

xcb_connection_t* serverConnection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

TypingWatch& TypingWatch::of()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (auto* existing =
            app->findChild<TypingWatch*>(QString::fromLatin1(watchName), Qt::FindDirectChildrenOnly))
        return *existing;
    auto* watch = new TypingWatch;
    watch->setParent(app);
    return *watch;
}

TypingWatch::TypingWatch()
{
    setObjectName(QString::fromLatin1(watchName));
    m_clock.start();
    m_pauseCheck.setSingleShot(true);
    connect(&m_pauseCheck, &QTimer::timeout, this, &TypingWatch::checkPause);
    QCoreApplication::instance()->installEventFilter(this);
    xcb_connection_t* connection = serverConnection();
    if (!connection)
        return;
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof clockName - 1, clockName),
                              nullptr),
        &std::free);
    if (!atom)
        return;
    m_clockAtom = atom->atom;
    // Never shown: the server stamps a change of its property with its clock, and sends it in order
    // with the keys.
    m_clockWindow = xcb_generate_id(connection);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, m_clockWindow,
                      xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TypingWatch::~TypingWatch()
{
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

void TypingWatch::setPause(std::chrono::milliseconds pause)
{
    m_rhythm.setPause(pause);
    if (m_typing)
        m_pauseCheck.start(pause);
}

TypingRhythm::Stamp TypingWatch::localNow() const
{
    // Each later than the one before, so that a key read in the same millisecond as a click still
    // comes after it.
    m_localLast = std::max(TypingRhythm::Stamp(m_clock.elapsed()), TypingRhythm::Stamp(m_localLast + 1));
    return m_localLast;
}

TypingRhythm::Stamp TypingWatch::stampOf(const QKeyEvent& key) const
{
    // Off X11 there is no server to stamp keys: they count as typed when read.
    if (!m_clockWindow)
        return localNow();
    if (key.timestamp())
        return TypingRhythm::Stamp(key.timestamp());
    // Made up within the application, without a time: typed with the last key, on the server's
    // clock, never on another.
    return m_rhythm.lastKey().value_or(0);
}

std::uint64_t TypingWatch::deliveredBurst() const
{
    return m_delivered ? m_rhythm.burstOf(*m_delivered) : m_rhythm.burst();
}

void TypingWatch::beginNewInput()
{
    if (const auto after = m_delivered ? m_delivered : m_rhythm.lastKey())
        m_rhythm.breakAfter(*after);
}

void TypingWatch::noteKey(TypingRhythm::Stamp at)
{
    const auto last = m_rhythm.lastKey();
    m_rhythm.note(at);
    if (m_rhythm.lastKey() == last)
        return;
    m_pauseCheck.start(m_rhythm.pause());
    if (!m_typing) {
        m_typing = true;
        emit typingStarted();
    }
}

bool TypingWatch::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        const auto* key = static_cast<const QKeyEvent*>(event);
        m_delivered = stampOf(*key);
        // On X11 the key was noted as it arrived; this only repeats it.
        noteKey(*m_delivered);
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto* click = static_cast<const QMouseEvent*>(event);
        m_rhythm.breakAfter(m_clockWindow && click->timestamp() ? TypingRhythm::Stamp(click->timestamp())
                                                                : localNow());
        break;
    }
    default:
        break;
    }
    return false;
}

void TypingWatch::checkPause()
{
    if (!m_typing)
        return;
    xcb_connection_t* connection = m_clockWindow ? serverConnection() : nullptr;
    if (!connection) {
        pauseSeenAt(localNow());
        return;
    }
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, m_clockWindow, m_clockAtom, XCB_ATOM_CARDINAL, 32,
                        0, nullptr);
    xcb_flush(connection);
    // Asked again should no answer come: typing must not seem to go on for ever.
    m_pauseCheck.start(m_rhythm.pause());
}

void TypingWatch::pauseSeenAt(TypingRhythm::Stamp now)
{
    if (!m_typing)
        return;
    if (!m_rhythm.pausedAt(now)) {
        m_pauseCheck.start(std::max(m_rhythm.untilPause(now), std::chrono::milliseconds(1)));
        return;
    }
    m_typing = false;
    m_pauseCheck.stop();
    emit typingPaused();
}

bool TypingWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & ~0x80) {
    case XCB_KEY_PRESS:
        noteKey(reinterpret_cast<const xcb_key_press_event_t*>(event)->time);
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (property->window == m_clockWindow && property->atom == m_clockAtom) {
            // Every key the server stamped before now has been noted: they came before this.
            pauseSeenAt(property->time);
        }
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace tavik
