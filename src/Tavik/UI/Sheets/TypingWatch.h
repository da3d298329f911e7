#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace tavik {
class KeyDownWatch;
}

namespace tavik {

// Watches every key and click the application reads, from the first call of `of` on: when each was
// typed, and the user's acts between keys that typing cannot produce (a click, a turn to another
// session). Keys after such an act are a new input, whatever came before; nothing here is told by
// how soon a key follows another. On X11 a key's time is the server's stamp, so a busy application
// reading keys late still sees when they were typed. One per application.
class TypingWatch : public QObject {
    Q_OBJECT

public:
    // Milliseconds on a clock that wraps at 2^32, as the X server's does.
    using Stamp = std::uint32_t;

    static TypingWatch& of();
    ~TypingWatch() override;

    // `a` lies before `b`, on a clock that wraps.
    static bool before(Stamp a, Stamp b) { return std::int32_t(a - b) < 0; }
    // The time of a key.
    Stamp stampOf(const QKeyEvent& key) const;
    // The time of the key or click being delivered now (of the last one when none is); none before
    // the first.
    std::optional<Stamp> lastStamp() const { return m_last; }
    // The input the key being delivered belongs to: every act that typing cannot produce begins the
    // next.
    std::uint64_t input() const { return m_input; }
    // Keys typed from now on are a new input: the user turned to something else.
    void beginNewInput() { ++m_input; }
    // The key being delivered now is the server repeating a held key, no new press of the user's.
    bool deliveringRepeat() const { return m_deliveringRepeat; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TypingWatch();
    Stamp localNow() const;

    std::uint64_t m_input = 1;
    std::optional<Stamp> m_last;
    bool m_deliveringRepeat = false;
    const KeyDownWatch* m_presses = nullptr;
    bool m_serverStamps = false;
    QElapsedTimer m_clock;
    mutable Stamp m_localLast = 0;
};

} // namespace tavik
