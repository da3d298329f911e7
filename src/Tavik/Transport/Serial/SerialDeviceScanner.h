#pragma once

#include "Tavik/Core/Serial/SerialDeviceIdentity.h"
#include "Tavik/Transport/Serial/SerialDeviceInfo.h"
#include "Tavik/Transport/Serial/SerialDeviceRecord.h"

#include <QList>

namespace tavik {

// Lists the serial ports present now, from the udev device database: USB adapters and the UARTs
// of any other bus (built-in, PCIe, boards).
class SerialDeviceScanner {
public:
    SerialDeviceScanner() = delete;

    // The devices present now, sorted by path. Any failure of the database yields an empty list.
    static QList<SerialDeviceInfo> scan();
    // The tty devices as udev describes them, unfiltered, in enumeration order.
    static QList<SerialDeviceRecord> udevRecords();
    // Keeps the tty devices with hardware behind them (not virtual consoles, not Bluetooth
    // rfcomm, not the serial driver's placeholder ports), reads the USB ids and texts where there
    // are some, and sorts them by path, stably.
    static QList<SerialDeviceInfo> fromRecords(const QList<SerialDeviceRecord>& records);
    // A device remembered by its path alone (typed by the user) that the scan does not list (a
    // link under /dev/serial, a port udev does not describe) joins the list while its path names
    // a character device, so it is found there.
    static QList<SerialDeviceInfo> withTypedPath(QList<SerialDeviceInfo> devices,
                                                 const std::optional<SerialDeviceIdentity>& identity);
};

} // namespace tavik
