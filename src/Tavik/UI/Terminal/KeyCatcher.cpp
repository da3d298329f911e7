#include "Tavik/UI/Terminal/KeyCatcher.h"

#include "Tavik/App/MenuChord.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace tavik {

namespace {

constexpr char esc = '\x1b';

// Keys that always send the same bytes, whatever modifiers are held.
std::optional<QByteArray> fixedKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QByteArray("\r");
    case Qt::Key_Tab:
        return QByteArray("\t");
    case Qt::Key_Backspace:
        return QByteArray("\x7f");
    case Qt::Key_Escape:
        return QByteArray(1, esc);
    case Qt::Key_Home:
        return QByteArray("\x1b[H");
    case Qt::Key_PageUp:
        return QByteArray("\x1b[5~");
    case Qt::Key_Delete:
        return QByteArray("\x1b[3~");
    case Qt::Key_End:
        return QByteArray("\x1b[F");
    case Qt::Key_PageDown:
        return QByteArray("\x1b[6~");
    case Qt::Key_Left:
        return QByteArray("\x1b[D");
    case Qt::Key_Right:
        return QByteArray("\x1b[C");
    case Qt::Key_Down:
        return QByteArray("\x1b[B");
    case Qt::Key_Up:
        return QByteArray("\x1b[A");
    default:
        return std::nullopt;
    }
}

} // namespace

KeyCatcher::KeyCatcher(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("keyCatcher"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

MenuChord KeyCatcher::menuChord(Chord chord)
{
    switch (chord) {
    case Chord::copy:
        return {Qt::Key_C};
    case Chord::selectAll:
        return {Qt::Key_A};
    case Chord::scrap:
        return {Qt::Key_P, MenuChord::command | MenuChord::shift};
    case Chord::paste:
        return {Qt::Key_V};
    }
    return {};
}

QKeySequence KeyCatcher::sequence(Chord chord)
{
    return menuChord(chord).sequence();
}

bool KeyCatcher::isCommand(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier);
}

QString KeyCatcher::asciiCharacter(int key, const QString& text)
{
    if (key >= 0x20 && key < 0x7f)
        return QString(QChar(key)).toLower();
    return text;
}

std::optional<QByteArray> KeyCatcher::encode(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    const bool control = modifiers & Qt::ControlModifier;
    const bool option = modifiers & Qt::AltModifier;
    // Shift+Tab: a back-tab of its own, but with Control or Option still the plain Tab key.
    if (key == Qt::Key_Backtab)
        return (control || option) ? QByteArray("\t") : QByteArray("\x1b[Z");
    if (auto fixed = fixedKey(key))
        return fixed;

    // The characters ignoring modifiers, as far as the key code tells them.
    const QString plain = asciiCharacter(key, text);
    if (plain.isEmpty() && text.isEmpty())
        return std::nullopt;
    if (control) {
        const QString letter =
            asciiCharacter(key, QString()).isEmpty() ? plain : asciiCharacter(key, QString());
        const char32_t scalar = letter.isEmpty() ? 0 : letter.toLower().toUcs4().value(0);
        if (scalar >= U'a' && scalar <= U'z')
            return QByteArray(1, char(scalar - 96));
        if (scalar == U'[')
            return QByteArray(1, esc);
    }
    // Any other Control chord sends the characters the keyboard gives it: on X11 a control
    // character of its own (Ctrl+\ is 0x1C, Ctrl+] 0x1D, Ctrl+/ 0x1F, Ctrl+Space 0x00).
    const QString characters = text.isEmpty() ? plain : text;
    if (characters.isEmpty())
        return std::nullopt;
    // Text that arrives in a key event rather than from an input method (a test driver, a remote
    // desktop) may come decomposed: it goes out composed, as committed text does.
    const QByteArray bytes = characters.normalized(QString::NormalizationForm_C).toUtf8();
    if (option)
        return QByteArray(1, esc) + bytes;
    return bytes;
}

void KeyCatcher::claim(bool isFocused)
{
    if (!isFocused || hasFocus())
        return;
    // A turn later, after the update that asked for it.
    QTimer::singleShot(0, this, [self = QPointer<KeyCatcher>(this)] {
        if (self && self->window())
            self->setFocus(Qt::OtherFocusReason);
    });
}

void KeyCatcher::claimIfFree(bool isFocused)
{
    if (!isFocused || hasFocus())
        return;
    QTimer::singleShot(0, this, [self = QPointer<KeyCatcher>(this)] {
        if (!self || !self->window())
            return;
        // What the window gives the keyboard to when it is active.
        const QWidget* holder = self->window()->focusWidget();
        if (!holder || holder == self || !holder->isVisible())
            self->setFocus(Qt::OtherFocusReason);
    });
}

std::optional<std::pair<int, int>> KeyCatcher::markedRange() const
{
    if (m_markedText.isEmpty())
        return std::nullopt;
    return std::pair<int, int>(0, int(m_markedText.size()));
}

bool KeyCatcher::canPaste()
{
    return !QGuiApplication::clipboard()->text().isEmpty();
}

void KeyCatcher::paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty() && onPaste)
        onPaste(text);
}

bool KeyCatcher::handleCommandKey(QKeyEvent* event)
{
    const QString letter = asciiCharacter(event->key(), event->text()).toLower();
    if (letter.isEmpty())
        return false;
    // Within a Command chord, Meta is Control, and Alt is Option and Shift alike (MenuChord).
    const bool control = event->modifiers() & Qt::MetaModifier;
    const bool option = event->modifiers() & Qt::AltModifier;
    const bool shift = option;
    if (letter == QLatin1String("c") && !control)
        return onCopy && onCopy();
    if (letter == QLatin1String("a") && !control) {
        if (onSelectAll)
            onSelectAll();
        return true;
    }
    if (letter == QLatin1String("p") && shift && !control && onScrap) {
        onScrap();
        return true;
    }
    if (letter == QLatin1String("v")) {
        if (option || control)
            return false;
        paste();
        return true;
    }
    return false;
}

bool KeyCatcher::isBlockedByModal() const
{
    const QWindow* modal = QGuiApplication::modalWindow();
    const QWindow* own = window()->windowHandle();
    if (!modal || !own || modal == own)
        return false;
    if (modal->modality() == Qt::ApplicationModal)
        return true;
    for (const QWindow* parent = modal->transientParent(); parent; parent = parent->transientParent())
        if (parent == own)
            return true;
    return false;
}

bool KeyCatcher::event(QEvent* event)
{
    // Behind a sheet the keys are the sheet's: even one that the window manager leaves with this
    // window, or that an input method delivers here, sends nothing to the shell.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
        if (isBlockedByModal()) {
            event->accept(); // taken, so that it reaches no other view behind the sheet either
            return true;
        }
        break;
    default:
        break;
    }
    // Every key a terminal program can receive (Ctrl, Alt and Ctrl+Alt chords included) is the
    // terminal's before it is a shortcut; only Command chords are left to the menus.
    if (event->type() == QEvent::ShortcutOverride) {
        if (!isCommand(static_cast<QKeyEvent*>(event)->modifiers())) {
            event->accept();
            return true;
        }
    }
    // Tab and Shift+Tab are keys of the terminal, not focus moves of the window.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

bool KeyCatcher::focusNextPrevChild(bool)
{
    return false;
}

void KeyCatcher::keyPressEvent(QKeyEvent* event)
{
    if (isCommand(event->modifiers())) {
        if (handleCommandKey(event))
            event->accept();
        else
            event->ignore();
        return;
    }
    if (const auto bytes = encode(event->key(), event->modifiers(), event->text())) {
        if (onInput)
            onInput(*bytes);
        event->accept();
        return;
    }
    event->ignore();
}

void KeyCatcher::setMarkedText(const QString& text)
{
    m_markedText = text;
    if (onComposing)
        onComposing(text);
}

void KeyCatcher::unmarkText()
{
    if (m_markedText.isEmpty())
        return;
    m_markedText.clear();
    if (onComposing)
        onComposing(QString());
}

void KeyCatcher::insertText(const QString& text)
{
    unmarkText();
    if (text.isEmpty())
        return;
    if (onInput)
        onInput(text.normalized(QString::NormalizationForm_C).toUtf8());
}

void KeyCatcher::inputMethodEvent(QInputMethodEvent* event)
{
    if (!event->commitString().isEmpty())
        insertText(event->commitString());
    if (!event->preeditString().isEmpty())
        setMarkedText(event->preeditString());
    else
        unmarkText();
    event->accept();
}

QVariant KeyCatcher::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // The whole terminal area: the input method places its candidates against it.
        return QRectF(rect());
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
        return QString();
    default:
        return QWidget::inputMethodQuery(query);
    }
}

} // namespace tavik
