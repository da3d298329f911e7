/*
 * Defines the parity choices of a serial line, each with its stored text and its Korean title.
 */
#pragma once
#include "Tavik/Core/CatalogueEnum.h"

namespace tavik {

enum class SerialParity { none, even, odd };

template <> struct EnumTraits<SerialParity> {
    static constexpr std::array<EnumCase<SerialParity>, 3> cases{{
        {SerialParity::none, "none", "없음"},
        {SerialParity::even, "even", "짝수"},
        {SerialParity::odd, "odd", "홀수"},
    }};
};

} // namespace tavik
