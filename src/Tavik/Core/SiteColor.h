/*
 * Defines the label colours with their stored texts and Korean titles, and declares the lookup of
 * the colour to draw.
 */
#pragma once
#include "Tavik/Core/CatalogueEnum.h"

#include <QColor>

namespace tavik {

enum class SiteColor { red, orange, amber, green, teal, blue, indigo, purple, brown, gray };

template <> struct EnumTraits<SiteColor> {
    // A new colour needs an enumerator, a row here with the array size raised to match, and a case
    // in color().
    static constexpr std::array<EnumCase<SiteColor>, 10> cases{{
        {SiteColor::red, "red", "빨강"},
        {SiteColor::orange, "orange", "주황"},
        {SiteColor::amber, "amber", "노랑"},
        {SiteColor::green, "green", "초록"},
        {SiteColor::teal, "teal", "청록"},
        {SiteColor::blue, "blue", "파랑"},
        {SiteColor::indigo, "indigo", "남색"},
        {SiteColor::purple, "purple", "보라"},
        {SiteColor::brown, "brown", "갈색"},
        {SiteColor::gray, "gray", "회색"},
    }};
};

// The label colour itself: sRGB, fully opaque.
QColor color(SiteColor value);

} // namespace tavik
