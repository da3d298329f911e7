/*
 * Defines the site icons with their stored texts and Korean titles, and declares the lookup of
 * their symbol names.
 */
#pragma once
#include "Tavik/Core/CatalogueEnum.h"

namespace tavik {

enum class SiteIcon { monitor, database, tower, rack, proxy, network, vpn, serial, board };

template <> struct EnumTraits<SiteIcon> {
    // The second column is what gets stored, not what is drawn: board is stored as "board" but has
    // the symbol "cpu".
    static constexpr std::array<EnumCase<SiteIcon>, 9> cases{{
        {SiteIcon::monitor, "monitor", "컴퓨터"},
        {SiteIcon::database, "database", "데이터베이스"},
        {SiteIcon::tower, "tower", "타워 서버"},
        {SiteIcon::rack, "rack", "랙 서버"},
        {SiteIcon::proxy, "proxy", "프록시"},
        {SiteIcon::network, "network", "네트워크 장비"},
        {SiteIcon::vpn, "vpn", "VPN 서버"},
        {SiteIcon::serial, "serial", "직렬 콘솔"},
        {SiteIcon::board, "board", "개발 보드"},
    }};
};

// The symbol name the icon registry draws for the icon.
QString symbolName(SiteIcon value);

} // namespace tavik
