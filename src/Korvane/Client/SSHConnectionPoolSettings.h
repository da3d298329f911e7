#pragma once

#include "Korvane/Client/SSHReconnectMode.h"

#include <cstdint>
#include <string>
#include <variant>

namespace korvane {

// The reconnection mode a client holds, with the host and port it reconnects to.
struct _SSHReconnectMode {
    struct Once {
        std::string host;
        std::int64_t port;
        friend bool operator==(const Once&, const Once&) = default;
    };
    struct Always {
        std::string host;
        std::int64_t port;
        friend bool operator==(const Always&, const Always&) = default;
    };
    struct Never {
        friend bool operator==(const Never&, const Never&) = default;
    };
    using Mode = std::variant<Once, Always, Never>;
    Mode mode = Never{};

    // The public mode with the host and port of the connect call that chose it.
    static _SSHReconnectMode from(const SSHReconnectMode& reconnect, const std::string& host,
                                  std::int64_t port)
    {
        switch (reconnect.mode) {
        case SSHReconnectMode::_Mode::once:
            return {Once{host, port}};
        case SSHReconnectMode::_Mode::always:
            return {Always{host, port}};
        case SSHReconnectMode::_Mode::never:
            break;
        }
        return {Never{}};
    }

    friend bool operator==(const _SSHReconnectMode&, const _SSHReconnectMode&) = default;
};

struct SSHConnectionPoolSettings {
    _SSHReconnectMode reconnect;
    friend bool operator==(const SSHConnectionPoolSettings&, const SSHConnectionPoolSettings&) = default;
};

} // namespace korvane
