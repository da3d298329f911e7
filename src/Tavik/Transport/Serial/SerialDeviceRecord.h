#pragma once

#include <QString>
#include <optional>

namespace tavik {

// What the device database says about one tty device, before any filtering: the scanner's
// input, so the filters test without hardware. The USB fields come from the nearest USB
// device above the tty, as text (vendor and product ids are hexadecimal, e.g. "10c4"; the
// interface number too, e.g. "01").
struct SerialDeviceRecord {
    QString devnode;
    QString sysname;
    // Hardware stands behind the tty (virtual consoles and pseudo-terminals have none).
    bool hasDevice = false;
    // The serial core's port type; "0" is a port the driver registered without a UART.
    std::optional<QString> uartType;
    bool hasUsbParent = false;
    std::optional<QString> interfaceNumber;
    std::optional<QString> idVendor;
    std::optional<QString> idProduct;
    std::optional<QString> serial;
    std::optional<QString> product;
};

} // namespace tavik
