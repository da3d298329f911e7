/*
 * Lists the serial ports present now by walking the tty subsystem with libudev. udevRecords()
 * reads the device database into plain records; fromRecords() needs no hardware, drops ttys that
 * are not wanted as serial lines and parses the USB numbers; scan() chains the two.
 * withTypedPath() is a separate step over a finished list, which can add a port that a site names
 * by path alone. No state is kept between calls.
 */
#include "Tavik/Transport/Serial/SerialDeviceScanner.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <libudev.h>
#include <memory>
#include <sys/stat.h>

namespace tavik {

namespace {

// One overload per udev handle type, so a single deleter serves each UdevPtr. unique_ptr skips it
// for a null handle.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// Null means the attribute is absent and stays distinct from an empty string, which is returned as
// a value.
std::optional<QString> text(const char* value)
{
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

std::optional<qint64> hexNumber(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = value->trimmed();
    // Eight hex digits fit 32 bits, far inside qint64. "10c4" gives 4292, "01" gives 1; blank,
    // longer or non-hex text gives none.
    if (trimmed.isEmpty() || trimmed.size() > 8)
        return std::nullopt;
    bool ok = false;
    const qint64 number = trimmed.toLongLong(&ok, 16);
    // toLongLong accepts a sign, so "-1" parses and has to be turned away here.
    if (!ok || number < 0)
        return std::nullopt;
    return number;
}

std::optional<QString> unlessBlank(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    // One character other than a space or tab keeps the whole value, untrimmed, because the
    // resolver compares serial numbers exactly. An empty string falls through to none.
    for (QChar c : *value) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return value;
    }
    return std::nullopt;
}

// The serial driver registers ttyS ports whether or not a UART answers there.
bool isPlaceholder(const SerialDeviceRecord& record)
{
    return record.uartType && record.uartType->trimmed() == QLatin1String("0");
}

bool isBluetooth(const SerialDeviceRecord& record)
{
    return record.sysname.startsWith(QLatin1String("rfcomm")) ||
           record.devnode.contains(QLatin1String("rfcomm"));
}

} // namespace

QList<SerialDeviceRecord> SerialDeviceScanner::udevRecords()
{
    QList<SerialDeviceRecord> records;
    UdevPtr<udev> context(udev_new());
    // A udev failure yields an empty list, which callers cannot tell from a machine without ports.
    if (!context)
        return records;
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return records;
    udev_list_entry* item = nullptr;
    udev_list_entry_foreach(item, udev_enumerate_get_list_entry(enumerate.get()))
    {
        UdevPtr<udev_device> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(item)));
        // A device unplugged between the scan and this lookup has no entry any more and is
        // skipped.
        if (!device)
            continue;
        SerialDeviceRecord record;
        // udev owns the returned strings and frees them with the device, so text() copies them
        // into the record.
        record.devnode = text(udev_device_get_devnode(device.get())).value_or(QString());
        record.sysname = text(udev_device_get_sysname(device.get())).value_or(QString());
        // Virtual ttys have no "device" link in sysfs.
        if (const char* syspath = udev_device_get_syspath(device.get()))
            record.hasDevice = QFileInfo::exists(QFile::decodeName(syspath) + QStringLiteral("/device"));
        record.uartType = text(udev_device_get_sysattr_value(device.get(), "type"));
        if (udev_device* interface =
                udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_interface"))
            record.interfaceNumber = text(udev_device_get_sysattr_value(interface, "bInterfaceNumber"));
        // Borrowed from the child; not unreferenced separately.
        if (udev_device* usb =
                udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device")) {
            record.hasUsbParent = true;
            record.idVendor = text(udev_device_get_sysattr_value(usb, "idVendor"));
            record.idProduct = text(udev_device_get_sysattr_value(usb, "idProduct"));
            record.serial = text(udev_device_get_sysattr_value(usb, "serial"));
            record.product = text(udev_device_get_sysattr_value(usb, "product"));
        }
        records.append(std::move(record));
    }
    return records;
}

QList<SerialDeviceInfo> SerialDeviceScanner::fromRecords(const QList<SerialDeviceRecord>& records)
{
    QList<SerialDeviceInfo> devices;
    for (const SerialDeviceRecord& record : records) {
        if (record.devnode.isEmpty() || !record.hasDevice || isBluetooth(record) || isPlaceholder(record))
            continue;
        // Without USB numbers, resolve() can match such a port by its path alone.
        if (!record.hasUsbParent) {
            devices.append(SerialDeviceInfo{record.devnode, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt});
            continue;
        }
        devices.append(SerialDeviceInfo{record.devnode, hexNumber(record.idVendor),
                                        hexNumber(record.idProduct), unlessBlank(record.serial),
                                        unlessBlank(record.product), hexNumber(record.interfaceNumber)});
    }
    // Plain string order: /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) { return a.path < b.path; });
    return devices;
}

QList<SerialDeviceInfo>
SerialDeviceScanner::withTypedPath(QList<SerialDeviceInfo> devices,
                                   const std::optional<SerialDeviceIdentity>& identity)
{
    // Applies to an identity with no vendor, product or serial number. A relative path is left
    // out, since stat() would look it up from the working directory.
    if (!identity || identity->vendorID || identity->productID || identity->serialNumber ||
        !identity->lastPath.startsWith(QLatin1Char('/')))
        return devices;
    for (const SerialDeviceInfo& device : devices)
        if (device.path == identity->lastPath)
            return devices;
    struct stat info {};
    // stat() follows links, so a symbolic link to a character device qualifies and is listed under
    // the path as typed.
    if (::stat(QFile::encodeName(identity->lastPath).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return devices;
    devices.append(SerialDeviceInfo{identity->lastPath, std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt});
    std::stable_sort(devices.begin(), devices.end(),
                     [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) { return a.path < b.path; });
    return devices;
}

QList<SerialDeviceInfo> SerialDeviceScanner::scan()
{
    return fromRecords(udevRecords());
}

} // namespace tavik
