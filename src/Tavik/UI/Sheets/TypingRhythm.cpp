#include "Tavik/UI/Sheets/TypingRhythm.h"

#include <algorithm>

namespace tavik {

namespace {

// Keys a busy application has yet to read span a few bursts at most.
constexpr std::size_t rememberedBursts = 64;

} // namespace

bool TypingRhythm::note(Stamp at)
{
    if (m_last && !before(*m_last, at))
        return false;
    const bool afterBreak = m_breakAfter && before(*m_breakAfter, at);
    const bool afterPause = !m_last || !before(at - m_pause.count(), *m_last);
    m_last = at;
    if (!afterBreak && !afterPause)
        return false;
    m_breakAfter.reset();
    m_bursts.push_back({burst() + 1, at});
    if (m_bursts.size() > rememberedBursts)
        m_bursts.pop_front();
    return true;
}

void TypingRhythm::breakAfter(Stamp at)
{
    // A break before the last key noted is over already: that key began or continued a burst after it.
    if (m_last && before(at, *m_last))
        return;
    m_breakAfter = at;
}

const TypingRhythm::Burst* TypingRhythm::burstAt(Stamp at) const
{
    const auto found = std::find_if(m_bursts.rbegin(), m_bursts.rend(),
                                    [at](const Burst& burst) { return !before(at, burst.began); });
    return found == m_bursts.rend() ? nullptr : &*found;
}

std::uint64_t TypingRhythm::burstOf(Stamp at) const
{
    const Burst* burst = burstAt(at);
    return burst ? burst->number : 0;
}

std::optional<TypingRhythm::Stamp> TypingRhythm::began(Stamp at) const
{
    const Burst* burst = burstAt(at);
    return burst ? std::optional(burst->began) : std::nullopt;
}

std::chrono::milliseconds TypingRhythm::untilPause(Stamp now) const
{
    if (pausedAt(now))
        return std::chrono::milliseconds(0);
    return m_pause - std::chrono::milliseconds(std::int32_t(now - *m_last));
}

} // namespace tavik
