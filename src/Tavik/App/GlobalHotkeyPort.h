#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace tavik {

// What the application state needs of the system-wide hot key: a press handler and one
// registration. The hot key itself lives with the other extras and is handed in at start-up.
class GlobalHotkeyPort {
public:
    struct Combo {
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        bool operator==(const Combo&) const = default;
    };
    // Option-Space: the Space key's virtual code and the Option modifier mask.
    static constexpr Combo optionSpace{49, 0x0800};

    virtual ~GlobalHotkeyPort() = default;
    virtual void setOnPress(std::function<void()> handler) = 0;
    // Replaces any earlier registration; false when the combination could not be registered.
    virtual bool registerCombo(Combo combo) = 0;
    // Why the last registration failed, as the user is told; empty after a success.
    virtual QString failureText() const = 0;
};

} // namespace tavik
