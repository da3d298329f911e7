#pragma once

#include <QString>
#include <cstdint>

namespace tavik {

// A byte count as file sizes are shown to users: decimal units (1 KB = 1000 bytes), whole
// kilobytes, one decimal for megabytes, two above, numbers in the current locale.
QString fileSizeText(std::int64_t bytes);

} // namespace tavik
