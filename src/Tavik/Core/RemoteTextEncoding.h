/*
 * Defines the two text encodings a setting can choose, and ties each to its stored text and
 * display label.
 */
#pragma once
#include "Tavik/Core/CatalogueEnum.h"

namespace tavik {

enum class RemoteTextEncoding { utf8, cp949 };

template <> struct EnumTraits<RemoteTextEncoding> {
    static constexpr std::array<EnumCase<RemoteTextEncoding>, 2> cases{{
        {RemoteTextEncoding::utf8, "utf8", "UTF-8"},
        {RemoteTextEncoding::cp949, "cp949", "CP949 (EUC-KR)"},
    }};
};

} // namespace tavik
