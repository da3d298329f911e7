#pragma once

#include <optional>
#include <string>

namespace korvane {

// What every server-side delegate call learns of its connection: the user name that authenticated
// (none before authentication).
struct SSHContext {
    std::optional<std::string> username;
    friend bool operator==(const SSHContext&, const SSHContext&) = default;
};

} // namespace korvane
