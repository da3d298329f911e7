#pragma once

#include <QColor>

#include <cstdint>

namespace tavik {

// The terminal's 256-colour palette: 16 named colours, the 6 × 6 × 6 cube and 24 greys.
QColor ansiColor(std::uint8_t index);

} // namespace tavik
