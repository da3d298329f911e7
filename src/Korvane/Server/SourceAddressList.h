#pragma once
// The "source-address" option of a user certificate: a comma-separated list of addresses and
// networks in CIDR form ("192.0.2.0/24,2001:db8::/32,198.51.100.7"). A login with the certificate
// is allowed only from an address the list contains.

#include <asio/ip/address.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace korvane {

class SourceAddressList {
public:
    // None when any entry is not an address or network (the certificate is then refused whole).
    static std::optional<SourceAddressList> parse(std::string_view text);

    // An IPv4 address given as IPv4-mapped IPv6 counts as the IPv4 address.
    bool contains(const asio::ip::address& address) const;

private:
    struct Network {
        asio::ip::address address;
        unsigned prefixLength;
    };
    std::vector<Network> networks_;
};

} // namespace korvane
