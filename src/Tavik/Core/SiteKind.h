#pragma once
#include "Tavik/Core/CatalogueEnum.h"

namespace tavik {

// What a site reaches. A site without a kind is an SSH site. No display title.
enum class SiteKind { ssh, serial };

template <> struct EnumTraits<SiteKind> {
    static constexpr std::array<EnumCase<SiteKind>, 2> cases{{
        {SiteKind::ssh, "ssh", nullptr},
        {SiteKind::serial, "serial", nullptr},
    }};
};

} // namespace tavik
