#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace rendossh {

// An IPv4 or IPv6 address with a port, as carried by forwarding channel opens. The address is kept
// in its canonical numeric text form.
class IPEndpoint {
public:
    enum class Family { ipv4, ipv6 };

    // Raised for an address text that is not a numeric IPv4 or IPv6 address.
    class ParsingError : public std::invalid_argument {
    public:
        using std::invalid_argument::invalid_argument;
    };

    static IPEndpoint parse(std::string_view address, std::uint16_t port);

    Family family() const { return family_; }
    const std::string& address() const { return address_; }
    std::uint16_t port() const { return port_; }
    std::string description() const;

    friend bool operator==(const IPEndpoint&, const IPEndpoint&) = default;

private:
    IPEndpoint(Family family, std::string address, std::uint16_t port)
        : family_(family), address_(std::move(address)), port_(port)
    {}
    Family family_;
    std::string address_;
    std::uint16_t port_;
};

} // namespace rendossh
