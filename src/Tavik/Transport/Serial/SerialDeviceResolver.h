#pragma once

#include "Tavik/Core/Serial/SerialDeviceIdentity.h"
#include "Tavik/Transport/Serial/SerialDeviceInfo.h"

#include <QList>

namespace tavik {

// Finds a site's remembered adapter among the devices present now: by serial number, then by
// vendor and product, then by the path it last had.
class SerialDeviceResolver {
public:
    class Resolution {
    public:
        enum class Case { found, ambiguous, missing };

        static Resolution found(SerialDeviceInfo device)
        {
            return Resolution(Case::found, {std::move(device)});
        }
        static Resolution ambiguous(QList<SerialDeviceInfo> candidates)
        {
            return Resolution(Case::ambiguous, std::move(candidates));
        }
        static Resolution missing() { return Resolution(Case::missing, {}); }

        Case type() const { return m_case; }
        // The device to open; only for found.
        const SerialDeviceInfo& device() const { return m_devices.front(); }
        // Every candidate, in list order; only for ambiguous.
        const QList<SerialDeviceInfo>& candidates() const { return m_devices; }

        bool operator==(const Resolution&) const = default;

    private:
        Resolution(Case c, QList<SerialDeviceInfo> devices) : m_case(c), m_devices(std::move(devices)) {}
        Case m_case;
        QList<SerialDeviceInfo> m_devices;
    };

    SerialDeviceResolver() = delete;

    static Resolution resolve(const SerialDeviceIdentity& identity, const QList<SerialDeviceInfo>& devices);
};

} // namespace tavik
