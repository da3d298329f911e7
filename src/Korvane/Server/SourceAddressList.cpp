/*
 * Parses a comma-separated list of addresses, each with an optional prefix length, and tests
 * whether a candidate address falls within one of the networks. A single bad entry voids the whole
 * list, so callers get every entry or none.
 */
#include "Korvane/Server/SourceAddressList.h"

#include <array>
#include <charconv>
#include <string>

namespace korvane {

namespace {

// Turns an IPv4-mapped IPv6 address, as a dual-stack socket may report for an IPv4 client, into
// plain IPv4 so that it can match IPv4 entries.
asio::ip::address plain(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

template <std::size_t N>
bool samePrefix(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b, unsigned bits)
{
    // With 20 bits, two bytes are compared whole and the third under mask 0xF0; with 0 bits
    // nothing is compared and everything matches.
    for (std::size_t i = 0; i < N && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
        const unsigned take = bits >= 8 ? 8 : bits;
        const auto mask = static_cast<unsigned char>(0xFF << (8 - take));
        if ((a[i] & mask) != (b[i] & mask))
            return false;
    }
    return true;
}

} // namespace

std::optional<SourceAddressList> SourceAddressList::parse(std::string_view text)
{
    SourceAddressList list;
    while (true) {
        const auto comma = text.find(',');
        // Without a comma this takes the rest of the text. An empty text or a trailing comma
        // yields an empty entry, which fails to parse as an address.
        const auto entry = text.substr(0, comma);
        const auto slash = entry.find('/');
        std::error_code ec;
        const auto address = asio::ip::make_address(std::string(entry.substr(0, slash)), ec);
        if (ec)
            return std::nullopt;
        const unsigned width = address.is_v4() ? 32 : 128;
        unsigned prefix = width;
        if (slash != std::string_view::npos) {
            const auto digits = entry.substr(slash + 1);
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
            // std::from_chars stops at the first non-digit, so the end check is what refuses
            // "24x"; "33" is refused for IPv4 by the width.
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
                prefix > width)
                return std::nullopt;
        }
        list.networks_.push_back(Network{address, prefix});
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return list;
}

bool SourceAddressList::contains(const asio::ip::address& candidate) const
{
    const auto address = plain(candidate);
    for (const auto& network : networks_) {
        // Skips the other family, for which to_v4() or to_v6() below would throw.
        if (network.address.is_v4() != address.is_v4())
            continue;
        if (address.is_v4() ? samePrefix(network.address.to_v4().to_bytes(), address.to_v4().to_bytes(),
                                         network.prefixLength)
                            : samePrefix(network.address.to_v6().to_bytes(), address.to_v6().to_bytes(),
                                         network.prefixLength))
            return true;
    }
    return false;
}

} // namespace korvane
