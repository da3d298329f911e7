#pragma once

#include <QString>
#include <optional>

namespace tavik {

// What the device database says about one tty device, before any filtering: the scanner's
// input, so the filters test without hardware. The USB fields come from the nearest USB
// device above the tty, as text (vendor and product ids are hexadecimal, e.g. "10c4").
struct SerialDeviceRecord {
    QString devnode;
    QString sysname;
    bool hasUsbParent = false;
    std::optional<QString> idVendor;
    std::optional<QString> idProduct;
    std::optional<QString> serial;
    std::optional<QString> product;
};

} // namespace tavik
