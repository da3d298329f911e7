#include "Tavik/Transport/Serial/SerialDeviceResolver.h"

namespace tavik {

namespace {

// A remembered port number must match; an identity without one takes any port.
bool sameSerialPort(const SerialDeviceIdentity& identity, const SerialDeviceInfo& device)
{
    return !identity.interfaceNumber || device.interfaceNumber == identity.interfaceNumber;
}

// One candidate is the device; of several, the one at the remembered path; else none decides.
std::optional<SerialDeviceResolver::Resolution>
chooseSerialCandidate(const SerialDeviceIdentity& identity, const QList<SerialDeviceInfo>& candidates)
{
    using Resolution = SerialDeviceResolver::Resolution;
    if (candidates.isEmpty())
        return std::nullopt;
    if (candidates.size() == 1)
        return Resolution::found(candidates.front());
    for (const SerialDeviceInfo& candidate : candidates) {
        if (candidate.path == identity.lastPath)
            return Resolution::found(candidate);
    }
    return Resolution::ambiguous(candidates);
}

} // namespace

SerialDeviceResolver::Resolution SerialDeviceResolver::resolve(const SerialDeviceIdentity& identity,
                                                               const QList<SerialDeviceInfo>& devices)
{
    // The ports of a multi-port adapter share its serial number: the port number, or else the
    // remembered path, tells them apart.
    if (identity.serialNumber && !identity.serialNumber->isEmpty()) {
        QList<SerialDeviceInfo> candidates;
        for (const SerialDeviceInfo& device : devices) {
            if (device.serialNumber == identity.serialNumber && device.vendorID == identity.vendorID &&
                device.productID == identity.productID && sameSerialPort(identity, device))
                candidates.append(device);
        }
        if (auto decided = chooseSerialCandidate(identity, candidates))
            return *decided;
    }
    if (identity.vendorID && identity.productID) {
        QList<SerialDeviceInfo> candidates;
        for (const SerialDeviceInfo& device : devices) {
            if (device.vendorID == identity.vendorID && device.productID == identity.productID &&
                sameSerialPort(identity, device))
                candidates.append(device);
        }
        if (auto decided = chooseSerialCandidate(identity, candidates))
            return *decided;
    }
    for (const SerialDeviceInfo& device : devices) {
        if (device.path == identity.lastPath)
            return Resolution::found(device);
    }
    return Resolution::missing();
}

} // namespace tavik
