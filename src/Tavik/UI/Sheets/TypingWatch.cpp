#include "Tavik/UI/Sheets/TypingWatch.h"

#include "Tavik/UI/Sheets/ApplicationWatch.h"
#include "Tavik/UI/Sheets/KeyDownWatch.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace tavik {

namespace {

constexpr char watchName[] = "typingWatch";

} // namespace

TypingWatch& TypingWatch::of()
{
    return applicationWatch<TypingWatch>(watchName, [] { return new TypingWatch; });
}

TypingWatch::TypingWatch()
{
    m_clock.start();
    // The offscreen platform answers as X11 too, without a server behind it.
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    m_serverStamps = x11 && x11->connection();
    m_presses = &KeyDownWatch::of();
    QCoreApplication::instance()->installEventFilter(this);
}

TypingWatch::~TypingWatch()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

TypingWatch::Stamp TypingWatch::localNow() const
{
    // Each later than the one before, so that a key read in the same millisecond as a click still
    // comes after it.
    m_localLast = std::max(Stamp(m_clock.elapsed()), Stamp(m_localLast + 1));
    return m_localLast;
}

TypingWatch::Stamp TypingWatch::stampOf(const QKeyEvent& key) const
{
    // Off X11 there is no server to stamp keys: they count as typed when read.
    if (!m_serverStamps)
        return localNow();
    if (key.timestamp())
        return Stamp(key.timestamp());
    // Made up within the application, or sent by another client without a time: typed with the last
    // key, on the server's clock, never on another.
    return m_last.value_or(0);
}

bool TypingWatch::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        const auto& key = *static_cast<const QKeyEvent*>(event);
        m_deliveringRepeat = m_presses->isRepeat(key);
        const Stamp at = stampOf(key);
        if (!m_last || !before(at, *m_last))
            m_last = at;
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto* click = static_cast<const QMouseEvent*>(event);
        m_deliveringRepeat = false;
        const Stamp at = m_serverStamps && click->timestamp() ? Stamp(click->timestamp()) : localNow();
        if (!m_last || !before(at, *m_last))
            m_last = at;
        beginNewInput();
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace tavik
