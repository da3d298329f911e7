#pragma once

#include <QString>

#include <optional>

namespace tavik {

// One daily text: a line and, optionally, where it comes from (never an empty source).
struct DailyWord {
    QString text;
    std::optional<QString> source;

    bool operator==(const DailyWord&) const = default;
};

} // namespace tavik
