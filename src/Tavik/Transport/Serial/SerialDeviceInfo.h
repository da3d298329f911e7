#pragma once

#include <QString>
#include <optional>

namespace tavik {

// One serial device present now: a USB adapter (with its numbers) or a port of another bus.
struct SerialDeviceInfo {
    QString path{};
    std::optional<qint64> vendorID{};
    std::optional<qint64> productID{};
    // Absent when missing or blank; otherwise exactly as the device reports it.
    std::optional<QString> serialNumber{};
    std::optional<QString> name{};
    // The USB interface of this port, which tells apart the ports of a multi-port adapter.
    std::optional<qint64> interfaceNumber{};

    const QString& id() const { return path; }
    bool operator==(const SerialDeviceInfo&) const = default;
};

} // namespace tavik
