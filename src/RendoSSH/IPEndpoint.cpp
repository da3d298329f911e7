/*
 * Turns numeric address text into an endpoint, trying IPv4 before IPv6 without any name lookup,
 * and formats it for display.
 */
#include "RendoSSH/IPEndpoint.h"

#include <arpa/inet.h>

namespace rendossh {

IPEndpoint IPEndpoint::parse(std::string_view address, std::uint16_t port)
{
    const std::string text(address);
    if (text.find('\0') == std::string::npos) {
        unsigned char raw[16];
        char canonical[INET6_ADDRSTRLEN];
        if (inet_pton(AF_INET, text.c_str(), raw) == 1 &&
            inet_ntop(AF_INET, raw, canonical, sizeof canonical))
            return IPEndpoint(Family::ipv4, canonical, port);
        if (inet_pton(AF_INET6, text.c_str(), raw) == 1 &&
            inet_ntop(AF_INET6, raw, canonical, sizeof canonical))
            return IPEndpoint(Family::ipv6, canonical, port);
    }
    throw ParsingError("not a numeric IP address");
}

std::string IPEndpoint::description() const
{
    // Brackets keep the address's colons apart from the port's: "[::1]:22".
    if (family_ == Family::ipv6)
        return "[" + address_ + "]:" + std::to_string(port_);
    return address_ + ":" + std::to_string(port_);
}

} // namespace rendossh
