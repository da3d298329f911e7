#pragma once

#include "Tavik/App/GlobalHotkeyPort.h"
#include "Tavik/Features/Hotkey/GlobalHotkey.h"

#include <QString>

namespace tavik {

// The application state's hot key on this desktop: an X11 key grab, or nothing (and a plain reason)
// where no X display can be grabbed from.
class SystemHotkey : public GlobalHotkeyPort {
public:
    explicit SystemHotkey(std::optional<QString> displayName = std::nullopt);

    void setOnPress(std::function<void()> handler) override;
    bool registerCombo(Combo combo) override;
    // Why the last registration failed; empty after a success.
    QString failureText() const override;
    // The X server time of the press being answered.
    std::optional<std::uint32_t> pressTime() const { return m_hotkey.pressTime(); }

private:
    GlobalHotkey m_hotkey;
};

} // namespace tavik
