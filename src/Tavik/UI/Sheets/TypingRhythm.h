#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace tavik {

// Keys as bursts of typing, by the times the keys were typed (milliseconds on a clock that wraps
// at 2^32, as the X server's does): a key typed less than `pause` after the key before continues
// that key's burst; one typed later, or after a break (a click, a turn to something else), begins
// the next. Whether a key came as a new input or as more of what was being typed is told by these
// times alone, never by when the application got round to reading it.
class TypingRhythm {
public:
    using Stamp = std::uint32_t;

    explicit TypingRhythm(std::chrono::milliseconds pause) : m_pause(pause) {}

    std::chrono::milliseconds pause() const { return m_pause; }
    void setPause(std::chrono::milliseconds pause) { m_pause = pause; }

    // Notes a key typed at `at`; true when it begins a burst. A key stamped no later than the last
    // noted one was typed with it: noting a key twice, or late, changes nothing.
    bool note(Stamp at);
    // Keys typed after `at` begin a new burst.
    void breakAfter(Stamp at);

    // The burst of the last key noted; 0 before the first.
    std::uint64_t burst() const { return m_bursts.empty() ? 0 : m_bursts.back().number; }
    std::optional<Stamp> lastKey() const { return m_last; }
    // The burst a key typed at `at` belongs to; 0 for a key before every burst remembered.
    std::uint64_t burstOf(Stamp at) const;
    // When the burst of a key typed at `at` began; none for a key before every burst remembered.
    std::optional<Stamp> began(Stamp at) const;
    // Seen at `now`: typing has paused, or never started.
    bool pausedAt(Stamp now) const { return !m_last || !before(now - m_pause.count(), *m_last); }
    // How much longer than `now` a pause still takes without another key.
    std::chrono::milliseconds untilPause(Stamp now) const;

    // `a` lies before `b`, on a clock that wraps.
    static bool before(Stamp a, Stamp b) { return std::int32_t(a - b) < 0; }

private:
    struct Burst {
        std::uint64_t number;
        Stamp began;
    };
    const Burst* burstAt(Stamp at) const;

    std::chrono::milliseconds m_pause;
    // The latest bursts, oldest first: enough to place the keys a busy application reads late.
    std::deque<Burst> m_bursts;
    std::optional<Stamp> m_last;
    std::optional<Stamp> m_breakAfter;
};

} // namespace tavik
