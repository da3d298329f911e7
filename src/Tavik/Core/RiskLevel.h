/*
 * Defines the three risk levels and ties each to its stored text and the Korean label shown for
 * it.
 */
#pragma once
#include "Tavik/Core/CatalogueEnum.h"

namespace tavik {

enum class RiskLevel { development, staging, production };

template <> struct EnumTraits<RiskLevel> {
    static constexpr std::array<EnumCase<RiskLevel>, 3> cases{{
        {RiskLevel::development, "development", "개발"},
        {RiskLevel::staging, "staging", "스테이징"},
        {RiskLevel::production, "production", "운영"},
    }};
};

} // namespace tavik
