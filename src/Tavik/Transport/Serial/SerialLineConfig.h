#pragma once

#include "Tavik/Core/Serial/SerialFlowControl.h"
#include "Tavik/Core/Serial/SerialParity.h"

#include <QtGlobal>

namespace tavik {

// The line settings of one serial open.
struct SerialLineConfig {
    // Bits per second, as the settings hold it (no upper bound there; the port refuses what the
    // line cannot take).
    qint64 baudRate = 115200;
    int dataBits = 8;
    int stopBits = 1;
    SerialParity parity = SerialParity::none;
    SerialFlowControl flowControl = SerialFlowControl::none;

    bool operator==(const SerialLineConfig&) const = default;
};

} // namespace tavik
