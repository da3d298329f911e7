#pragma once

#include "Tavik/Core/SerialFlowControl.h"
#include "Tavik/Core/SerialParity.h"

namespace tavik {

// The line settings of one serial open.
struct SerialLineConfig {
    int baudRate = 115200;
    int dataBits = 8;
    int stopBits = 1;
    SerialParity parity = SerialParity::none;
    SerialFlowControl flowControl = SerialFlowControl::none;

    bool operator==(const SerialLineConfig&) const = default;
};

} // namespace tavik
