#pragma once

#include "Tavik/UI/Sheets/TypingRhythm.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>

class QKeyEvent;

namespace tavik {

// Watches every key typed into the application, in bursts (TypingRhythm), from the first call of `of`
// on: what a question on screen may take, whether a key continues the line a woken terminal drops,
// and when typing has paused. On X11 the keys are read with the server's stamps as they arrive, in
// the server's order, and a pause is only told once the server's clock has passed it: a busy
// application reading keys late still sees them as typed. A click, or a turn to another session,
// begins a new burst. One per application.
class TypingWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Longer than the gaps between the keys of a line, even a slow hand's; shorter than it takes to
    // read a question that came up and to begin an answer.
    static constexpr std::chrono::milliseconds defaultPause{1000};

    static TypingWatch& of();
    ~TypingWatch() override;

    const TypingRhythm& rhythm() const { return m_rhythm; }
    void setPause(std::chrono::milliseconds pause);

    // A burst is under way: its pause has not been seen yet.
    bool isTyping() const { return m_typing; }
    // The time of a key as the rhythm counts it.
    TypingRhythm::Stamp stampOf(const QKeyEvent& key) const;
    // The burst of the key being delivered now (of the last key when none is).
    std::uint64_t deliveredBurst() const;
    // Keys typed after the one being delivered (or after the last one) begin a new burst: the user
    // turned to something else.
    void beginNewInput();

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void typingStarted();
    void typingPaused();

private:
    TypingWatch();
    void noteKey(TypingRhythm::Stamp at);
    // Asks whether the pause is complete: on X11 the server's clock answers, in order with its keys.
    void checkPause();
    void pauseSeenAt(TypingRhythm::Stamp now);
    TypingRhythm::Stamp localNow() const;

    TypingRhythm m_rhythm{defaultPause};
    bool m_typing = false;
    std::optional<TypingRhythm::Stamp> m_delivered;
    QTimer m_pauseCheck;
    QElapsedTimer m_clock;
    mutable TypingRhythm::Stamp m_localLast = 0;
    // The window whose property changes the server stamps with its time; none off X11.
    std::uint32_t m_clockWindow = 0;
    std::uint32_t m_clockAtom = 0;
};

} // namespace tavik
