#pragma once

#include "Tavik/App/MenuChord.h"

#include <QByteArray>
#include <QKeySequence>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tavik {

// The invisible keyboard and input-method client over a terminal: it turns key presses into the
// bytes a terminal expects (the same bytes whatever mode the remote side set), forwards the input
// method's composition and committed text, and answers the terminal's Command chords (Ctrl+Shift
// here: copy C, select all A, scrap Alt+P, paste V). Every other key a terminal program can
// receive reaches it before the menus' shortcuts. It takes no mouse events and knows no session.
class KeyCatcher : public QWidget {
    Q_OBJECT

public:
    // The Command chords by the key's letter.
    enum class Chord { copy, selectAll, scrap, paste };
    static constexpr Chord chords[] = {Chord::copy, Chord::selectAll, Chord::scrap, Chord::paste};

    explicit KeyCatcher(QWidget* parent = nullptr);

    // The chord by its Mac modifiers, and as the menus write it.
    static MenuChord menuChord(Chord chord);
    static QKeySequence sequence(Chord chord);

    std::function<void(const QByteArray&)> onInput;
    std::function<void(const QString&)> onPaste;
    std::function<bool()> onCopy;
    std::function<void()> onSelectAll;
    std::function<void()> onScrap; // absent without a console recorder
    std::function<void(const QString&)> onComposing;
    bool hasSelection = false;

    // Takes the keyboard, a turn of the event loop later, while `isFocused`; never gives it up
    // by itself. For the user's own requests: a click, a command that focuses the terminal.
    void claim(bool isFocused);
    // The same, but only when nothing else in the window holds the keyboard then: what changes by
    // itself (the connection, the shell) never takes it from a field the user is typing into.
    void claimIfFree(bool isFocused);

    // The bytes a key sends outside the Command chords; none when it sends nothing.
    static std::optional<QByteArray> encode(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    // The key's letter on an ASCII keyboard: the key code when it is printable ASCII, else the text.
    static QString asciiCharacter(int key, const QString& text);
    // Whether the modifiers make a Command chord (Ctrl and Shift held together).
    static bool isCommand(Qt::KeyboardModifiers modifiers);

    const QString& markedText() const { return m_markedText; }
    bool hasMarkedText() const { return !m_markedText.isEmpty(); }
    // (0, UTF-16 length) while composing; none otherwise.
    std::optional<std::pair<int, int>> markedRange() const;

    // What the Edit actions may do now.
    bool canCopy() const { return hasSelection; }
    static bool canPaste();
    // The paste step: the clipboard's plain text, when there is some, goes to onPaste.
    void paste();

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;

private:
    // True when the chord was handled; false passes the event on.
    bool handleCommandKey(QKeyEvent* event);
    // Whether a modal window (a sheet) stands over this one: then no key and no input reach the
    // terminal, whichever way the platform delivers them.
    bool isBlockedByModal() const;
    void setMarkedText(const QString& text);
    void unmarkText();
    void insertText(const QString& text);

    QString m_markedText;
};

} // namespace tavik
