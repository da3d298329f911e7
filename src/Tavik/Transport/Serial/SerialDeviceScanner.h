#pragma once

#include "Tavik/Transport/Serial/SerialDeviceInfo.h"
#include "Tavik/Transport/Serial/SerialDeviceRecord.h"

#include <QList>

namespace tavik {

// Lists the USB serial adapters present now, from the udev device database.
class SerialDeviceScanner {
public:
    SerialDeviceScanner() = delete;

    // The devices present now, sorted by path. Any failure of the database yields an empty list.
    static QList<SerialDeviceInfo> scan();
    // The tty devices as udev describes them, unfiltered, in enumeration order.
    static QList<SerialDeviceRecord> udevRecords();
    // Keeps the tty devices that hang off a USB device (not Bluetooth rfcomm, not built-in
    // UARTs), reads their ids and texts, and sorts them by path, stably.
    static QList<SerialDeviceInfo> fromRecords(const QList<SerialDeviceRecord>& records);
};

} // namespace tavik
