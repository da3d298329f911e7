#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>

class QKeyEvent;
class QWidget;

namespace tavik {

// Keeps keys the user could not have meant for a question out of it: those typed
// before it was on screen, and the rest of a burst of typing that was under way
// when it came up (a line typed while the session connected, its Return among
// them). They were meant for what had the keyboard then, never for an answer.
// They go nowhere, through whichever of the question's widgets they arrive,
// until the typing pauses: the question takes the keys typed after that pause.
// A window manager may hand the question the keyboard before the application
// has drawn it. The question counts as shown once it is first drawn: the server
// stamps that moment, and bursts are told by the keys' own stamps
// (TypingWatch). Only on X11, where keys carry the server's time; elsewhere
// every key passes.
class StaleKeyGuard : public QObject, public QAbstractNativeEventFilter {
public:
    // Guards `sheet`'s window for as long as the guard, a child of `sheet`,
    // lives.
    explicit StaleKeyGuard(QWidget& sheet);
    ~StaleKeyGuard() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void markShown();
    bool inSheet(QObject* receiver) const;
    // Whether the key goes nowhere: typed before the question showed, or of a burst under way then.
    bool unmeant(const QKeyEvent& key) const;

    QPointer<QWidget> m_sheet;
    bool m_marked = false;
    std::uint32_t m_markedWindow = 0;
    std::uint32_t m_markAtom = 0;
    // The server's time when the sheet was first drawn; none until the server
    // said.
    std::optional<std::uint32_t> m_shownAt;
    // A key press reached the question: every key after it is the user's answer.
    bool m_answering = false;
};

} // namespace tavik
