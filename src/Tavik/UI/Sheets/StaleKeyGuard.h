#pragma once

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>

class QKeyEvent;
class QWidget;
class QWindow;

namespace tavik {

// Keeps the keys of a sheet to those the user typed into it. A sheet that has the keyboard takes every
// key typed after it was first drawn, however soon: also one that reached the window beneath before
// the keyboard had moved over. A key typed before the sheet was on screen (a window manager may hand
// it the keyboard before the application has drawn it) was typed for what the user saw: it goes to
// the window beneath, and the sheet leaves the keyboard there (keyboardLeft), so that nothing typed
// on is split between the two. A sheet that came up by itself, or left the keyboard, leaves it where
// it is: keys that reach it (a window manager gave it the keyboard) go to the window beneath, until
// the user turns to it (takeKeyboard); a click in it says the user did. Keys are told apart by their
// own stamps, never by when the application reads them: the server stamps the moment the sheet is
// first drawn. A key held down since before the sheet was drawn reaches it in none of its repeats.
// Only on X11, where keys carry the server's time; elsewhere every key counts as typed
// when read.
class StaleKeyGuard : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Guards `sheet`'s window for as long as the guard, a child of `sheet`, lives.
    explicit StaleKeyGuard(QWidget& sheet);
    ~StaleKeyGuard() override;

    // The sheet came up by itself: keys stay with the window beneath, but for `turnChord`, which turns to
    // it. The chord is caught here too: where the window manager left the keyboard with the sheet, no
    // window of the application may be active for a shortcut to run.
    void leaveKeyboard(const QKeySequence& turnChord);
    // The user turned to the sheet by the act being delivered now: keys typed after it are the sheet's.
    void takeKeyboard();
    bool hasKeyboard() const { return m_hasKeyboard; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // A key typed before the sheet was drawn went to the window beneath: the sheet no longer has the
    // keyboard.
    void keyboardLeft();
    // The user turned to the sheet while it left the keyboard: a click in it, or its chord typed into it.
    void turnedTo();

private:
    // `drop`: the server repeating a key held down since before the sheet was drawn; typed for
    // nothing on screen now, and no act of the user's.
    enum class Fate { reach, passBeneath, passToSheet, drop };
    // Where the key goes; `typedUnseen` tells that it was typed before the sheet could be seen.
    Fate fateOf(QObject* receiver, const QKeyEvent& key, bool& typedUnseen) const;
    bool heldFromBefore(const QKeyEvent& key) const;
    void markShown();
    bool inWindow(QObject* receiver, const QWidget* window) const;
    QWidget* beneath() const;
    void pass(const QKeyEvent& key, QWidget* window);

    QPointer<QWidget> m_sheet;
    bool m_marked = false;
    std::uint32_t m_markedWindow = 0;
    std::uint32_t m_markAtom = 0;
    // The server's time when the sheet was first drawn; none until the server said.
    std::optional<std::uint32_t> m_shownAt;
    bool m_hasKeyboard = true;
    QKeySequence m_turnChord;
    // When the user turned to a sheet that came up by itself.
    std::optional<std::uint32_t> m_takenAt;
    // Keys reaching the window beneath go to the sheet: the user has not clicked back into it.
    bool m_catchesBeneath = true;
    bool m_passing = false;
    bool m_serverStamps = false;
    const class KeyDownWatch* m_presses = nullptr;
};

} // namespace tavik
