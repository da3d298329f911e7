#include "Tavik/Transport/Serial/SerialDeviceResolver.h"

namespace tavik {

SerialDeviceResolver::Resolution SerialDeviceResolver::resolve(const SerialDeviceIdentity& identity,
                                                               const QList<SerialDeviceInfo>& devices)
{
    if (identity.serialNumber && !identity.serialNumber->isEmpty()) {
        for (const SerialDeviceInfo& device : devices) {
            if (device.serialNumber == identity.serialNumber && device.vendorID == identity.vendorID &&
                device.productID == identity.productID)
                return Resolution::found(device);
        }
    }
    if (identity.vendorID && identity.productID) {
        QList<SerialDeviceInfo> candidates;
        for (const SerialDeviceInfo& device : devices) {
            if (device.vendorID == identity.vendorID && device.productID == identity.productID)
                candidates.append(device);
        }
        if (candidates.size() == 1)
            return Resolution::found(candidates.front());
        if (candidates.size() > 1) {
            for (const SerialDeviceInfo& candidate : candidates) {
                if (candidate.path == identity.lastPath)
                    return Resolution::found(candidate);
            }
            return Resolution::ambiguous(candidates);
        }
    }
    for (const SerialDeviceInfo& device : devices) {
        if (device.path == identity.lastPath)
            return Resolution::found(device);
    }
    return Resolution::missing();
}

} // namespace tavik
