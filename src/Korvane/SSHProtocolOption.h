#pragma once

#include <cstddef>
#include <functional>
#include <variant>

namespace korvane {

// A protocol setting of one connection. The only kind: the maximum packet size the engine accepts.
struct SSHProtocolOption {
    struct MaximumPacketSize {
        std::size_t size;
        friend bool operator==(const MaximumPacketSize&, const MaximumPacketSize&) = default;
    };
    std::variant<MaximumPacketSize> value;

    static SSHProtocolOption maximumPacketSize(std::size_t n) { return {MaximumPacketSize{n}}; }

    friend bool operator==(const SSHProtocolOption&, const SSHProtocolOption&) = default;
};

struct SSHProtocolOptionHash {
    std::size_t operator()(const SSHProtocolOption& o) const
    {
        return std::hash<std::size_t>{}(std::get<SSHProtocolOption::MaximumPacketSize>(o.value).size);
    }
};

} // namespace korvane
