#pragma once

#include "Tavik/Features/Hotkey/KeyRepeatFilter.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
struct xcb_connection_t;

namespace tavik {

// One system-wide key combination that calls the application forward. On X11 it is a passive key
// grab on the root window through a connection of its own; on Wayland, or without an X display,
// nothing can be grabbed and registering says why.
class GlobalHotkey : public QObject {
    Q_OBJECT

public:
    // Key code and modifier mask in the classic Mac numbering the catalogue of shortcuts uses.
    struct Combo {
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;

        static constexpr std::uint32_t commandKey = 0x100;
        static constexpr std::uint32_t shiftKey = 0x200;
        static constexpr std::uint32_t optionKey = 0x800;
        static constexpr std::uint32_t controlKey = 0x1000;
        static constexpr std::uint32_t spaceKeyCode = 49;

        // Option-Space (Alt+Space here), the one combination the application registers.
        static constexpr Combo optionSpace() { return {spaceKeyCode, optionKey}; }
        bool operator==(const Combo&) const = default;
    };

    enum class Failure { noDisplay, wayland, connectionFailed, unknownKey, taken };

    // `displayName` none means the session's X display ($DISPLAY).
    explicit GlobalHotkey(std::optional<QString> displayName = std::nullopt, QObject* parent = nullptr);
    ~GlobalHotkey() override;

    // Run on the main thread, on a later turn of the event loop, once for every press however long
    // the key is held.
    std::function<void()> onPress;
    // The X server time of the press being delivered (of the last one outside `onPress`): what
    // an activation in answer to it must carry to take the keyboard.
    std::optional<std::uint32_t> pressTime() const { return m_pressTime; }

    // Replaces any earlier registration of this instance; true when the combination is grabbed.
    bool registerCombo(Combo combo);
    void unregister();
    bool isRegistered() const { return m_grabbed; }
    // Why the last registration failed; none after a success.
    std::optional<Failure> lastFailure() const { return m_lastFailure; }
    static QString failureText(Failure failure);

    // X keysym and X modifier mask for a combination; none for a key this build does not map.
    static std::optional<std::uint32_t> keysym(std::uint32_t keyCode);
    static std::uint16_t xModifiers(std::uint32_t modifiers);

private:
    bool openConnection();
    void ungrab();
    void closeConnection();
    void readEvents();
    bool fail(Failure failure);

    std::optional<QString> m_displayName;
    xcb_connection_t* m_connection = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::uint32_t m_root = 0;
    std::uint8_t m_keycode = 0;
    std::uint16_t m_modifiers = 0;
    bool m_grabbed = false;
    KeyRepeatFilter m_repeats;
    std::optional<std::uint32_t> m_pressTime;
    std::optional<Failure> m_lastFailure;
};

} // namespace tavik
