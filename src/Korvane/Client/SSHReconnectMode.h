#pragma once

namespace korvane {

// What a client does after its connection closed: connect again once, keep trying, or nothing.
struct SSHReconnectMode {
    enum class _Mode { once, always, never };
    _Mode mode;

    static const SSHReconnectMode once;
    static const SSHReconnectMode always;
    static const SSHReconnectMode never;

    friend bool operator==(const SSHReconnectMode&, const SSHReconnectMode&) = default;
};

inline const SSHReconnectMode SSHReconnectMode::once{SSHReconnectMode::_Mode::once};
inline const SSHReconnectMode SSHReconnectMode::always{SSHReconnectMode::_Mode::always};
inline const SSHReconnectMode SSHReconnectMode::never{SSHReconnectMode::_Mode::never};

} // namespace korvane
