#pragma once

#include <cstdint>
#include <optional>

namespace tavik {

// Tells a press of a held key from its auto-repeats, by the X server's event times. A key held down
// repeats either as further presses without releases (detectable auto-repeat) or as a release and
// a press that carry the same time; both are repeats, and only a press after a real release counts.
class KeyRepeatFilter {
public:
    // True when this press is a new one.
    bool press(std::uint32_t time);
    void release(std::uint32_t time);

private:
    bool m_held = false;
    std::optional<std::uint32_t> m_releaseTime;
};

} // namespace tavik
