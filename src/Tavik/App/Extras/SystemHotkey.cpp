/*
 * Passes the application's hot key calls on to a GlobalHotkey, converting the key combination to
 * that class's own type and its last failure to text.
 */
#include "Tavik/App/Extras/SystemHotkey.h"

namespace tavik {

SystemHotkey::SystemHotkey(std::optional<QString> displayName) : m_hotkey(std::move(displayName)) {}

void SystemHotkey::setOnPress(std::function<void()> handler)
{
    m_hotkey.onPress = std::move(handler);
}

bool SystemHotkey::registerCombo(Combo combo)
{
    return m_hotkey.registerCombo(GlobalHotkey::Combo{combo.keyCode, combo.modifiers});
}

QString SystemHotkey::failureText() const
{
    const auto failure = m_hotkey.lastFailure();
    return failure ? GlobalHotkey::failureText(*failure) : QString();
}

} // namespace tavik
