#pragma once
// A day that turns in a moment: the clock of a DayChange set to run from just before midnight.

#include "Tavik/UI/Widgets/DayChange.h"

#include <QElapsedTimer>

#include <memory>

namespace tavik::test {

// Runs the DayChange's clock from 0.2 s before the midnight that ends `evening`.
inline void runFromJustBeforeMidnight(DayChange& day, const QDate& evening)
{
    const QDateTime start(evening, QTime(23, 59, 59, 800));
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    day.setClock([start, elapsed] { return start.addMSecs(elapsed->elapsed()); });
}

} // namespace tavik::test
