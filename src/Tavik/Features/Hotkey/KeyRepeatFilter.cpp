/*
 * Tells new presses from auto-repeats by two facts: whether the key is held and when it was last
 * released.
 */
#include "Tavik/Features/Hotkey/KeyRepeatFilter.h"

namespace tavik {

bool KeyRepeatFilter::press(std::uint32_t time)
{
    const bool repeat = m_held || m_releaseTime == time;
    m_held = true;
    m_releaseTime.reset();
    return !repeat;
}

void KeyRepeatFilter::release(std::uint32_t time)
{
    m_held = false;
    m_releaseTime = time;
}

} // namespace tavik
