#pragma once
#include "Tavik/Core/Json/JsonWriter.h"
#include <QJsonObject>
#include <QString>
#include <optional>

namespace tavik {

// The USB serial adapter a serial-console site remembers: found again by serial number, by
// vendor and product, or by the path it last had. An adapter with several ports behind one serial
// number (FT2232, CP2105 …) tells them apart by the USB interface number of the port.
struct SerialDeviceIdentity {
    std::optional<qint64> vendorID{};
    std::optional<qint64> productID{};
    std::optional<QString> serialNumber{};
    QString lastPath{};
    std::optional<QString> name{};
    std::optional<qint64> interfaceNumber{};

    bool operator==(const SerialDeviceIdentity&) const = default;

    QJsonObject toJson() const;
    // The same members as toJson(), streamed in sorted key order (for saving large catalogues).
    void writeJson(JsonWriter& out) const;

    // Throws JsonDecodeError; "lastPath" is required.
    static SerialDeviceIdentity fromJson(const QJsonValue& value);
    // From JsonFields or JsonTextFields.
    template <typename Fields> static SerialDeviceIdentity read(const Fields& fields);
};

size_t qHash(const SerialDeviceIdentity& identity, size_t seed = 0) noexcept;

} // namespace tavik
