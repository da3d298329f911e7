#pragma once

#include <QString>
#include <optional>

namespace tavik {

// One USB serial device present now.
struct SerialDeviceInfo {
    QString path;
    std::optional<qint64> vendorID;
    std::optional<qint64> productID;
    // Absent when missing or blank; otherwise exactly as the device reports it.
    std::optional<QString> serialNumber;
    std::optional<QString> name;

    const QString& id() const { return path; }
    bool operator==(const SerialDeviceInfo&) const = default;
};

} // namespace tavik
