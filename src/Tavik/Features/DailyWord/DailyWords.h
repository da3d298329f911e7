#pragma once

#include "Tavik/Features/DailyWord/DailyWord.h"

#include <QList>

namespace tavik {

// The built-in daily texts, one for each day of a leap year, in the interface language that was in
// force when the list was first asked for.
class DailyWords {
public:
    DailyWords() = delete;

    static constexpr int count = 366;
    static const QList<DailyWord>& all();
};

} // namespace tavik
