/*
 * Filters key presses for the whole application while active. setActive() puts the filter on qApp
 * or takes it off; eventFilter() narrows each press to the host and its descendants, sets menu
 * chords aside and sends the rest through translate() to onKey. A press that translates is
 * consumed even when no onKey is set.
 */
#include "Tavik/UI/Widgets/TreeKeyCatcher.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTextBoundaryFinder>

namespace tavik {

TreeKeyCatcher::TreeKeyCatcher(QWidget* host) : QObject(host), m_host(host) {}

TreeKeyCatcher::~TreeKeyCatcher()
{
    stop();
}

void TreeKeyCatcher::setActive(bool active)
{
    m_isActive = active;
    if (active)
        start();
    else
        stop();
}

void TreeKeyCatcher::start()
{
    // Without this check a repeated start() would make Qt move the filter to the front of its
    // order.
    if (m_hasMonitor || !qApp)
        return;
    qApp->installEventFilter(this);
    m_hasMonitor = true;
}

void TreeKeyCatcher::stop()
{
    if (!m_hasMonitor)
        return;
    if (qApp)
        qApp->removeEventFilter(this);
    m_hasMonitor = false;
}

bool TreeKeyCatcher::holdsCommand(Qt::KeyboardModifiers modifiers)
{
    // Every menu chord holds Ctrl+Shift (MenuChord).
    return modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier);
}

std::optional<TreeKey> TreeKeyCatcher::translate(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    switch (event.key()) {
    // The keypad's Enter is a different key, Key_Enter: it falls through to the text checks, where
    // its control character is left alone.
    case Qt::Key_Return:
        return TreeKey::activate();
    case Qt::Key_Home:
        return TreeKey::home();
    case Qt::Key_PageUp:
        return TreeKey::pageUp();
    case Qt::Key_End:
        return TreeKey::end();
    case Qt::Key_PageDown:
        return TreeKey::pageDown();
    case Qt::Key_Left:
        return TreeKey::left();
    case Qt::Key_Right:
        // Alt matters for this arrow only: Alt+Left is still a plain left.
        return modifiers.testFlag(Qt::AltModifier) ? TreeKey::expandDeep() : TreeKey::right();
    case Qt::Key_Down:
        return TreeKey::down();
    case Qt::Key_Up:
        return TreeKey::up();
    default:
        break;
    }
    // Comes after the switch, so Ctrl+Down still navigates while Ctrl+A goes on to the widget.
    if (modifiers.testFlag(Qt::AltModifier) || modifiers.testFlag(Qt::ControlModifier))
        return std::nullopt;
    const QString text = event.text();
    if (text.isEmpty())
        return std::nullopt;
    // Exactly one user-perceived character.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    // The search starts at 0: a letter with a combining accent ends at 2 of 2 and passes, while
    // "ab" stops at 1 and is refused.
    if (graphemes.toNextBoundary() != text.size())
        return std::nullopt;
    const char32_t first = text.toUcs4().value(0);
    // Tab (0x09), Escape (0x1B) and Delete (0x7F) carry text too, but are not typed characters.
    if (first < 0x20 || first == 0x7F)
        return std::nullopt;
    return TreeKey::character(text);
}

bool TreeKeyCatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !m_isActive || !m_host)
        return false;
    // Only presses delivered inside the host: keys go to the widget with the keyboard, so a field
    // elsewhere in the window, a sheet or another window keeps its keys.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || (target != m_host && !m_host->isAncestorOf(target)))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Must precede translate(), which would take Ctrl+Shift+Up for a plain up.
    if (holdsCommand(key->modifiers()))
        return false;
    const auto translated = translate(*key);
    if (!translated)
        return false;
    if (onKey)
        onKey(*translated);
    return true;
}

} // namespace tavik
