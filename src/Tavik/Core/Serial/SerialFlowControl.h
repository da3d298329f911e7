/*
 * Defines the flow control choices of a serial line, each with its stored text and Korean title.
 */
#pragma once
#include "Tavik/Core/CatalogueEnum.h"

namespace tavik {

enum class SerialFlowControl { none, rtsCts };

template <> struct EnumTraits<SerialFlowControl> {
    static constexpr std::array<EnumCase<SerialFlowControl>, 2> cases{{
        {SerialFlowControl::none, "none", "없음"},
        {SerialFlowControl::rtsCts, "rtsCts", "RTS/CTS (하드웨어)"},
    }};
};

} // namespace tavik
