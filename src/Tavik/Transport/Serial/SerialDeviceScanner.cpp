#include "Tavik/Transport/Serial/SerialDeviceScanner.h"

#include <algorithm>
#include <libudev.h>
#include <memory>

namespace tavik {

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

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
    if (trimmed.isEmpty() || trimmed.size() > 8)
        return std::nullopt;
    bool ok = false;
    const qint64 number = trimmed.toLongLong(&ok, 16);
    if (!ok || number < 0)
        return std::nullopt;
    return number;
}

std::optional<QString> unlessBlank(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    for (QChar c : *value) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return value;
    }
    return std::nullopt;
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
        if (!device)
            continue;
        SerialDeviceRecord record;
        record.devnode = text(udev_device_get_devnode(device.get())).value_or(QString());
        record.sysname = text(udev_device_get_sysname(device.get())).value_or(QString());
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
        if (record.devnode.isEmpty() || !record.hasUsbParent || isBluetooth(record))
            continue;
        devices.append(SerialDeviceInfo{record.devnode, hexNumber(record.idVendor),
                                        hexNumber(record.idProduct), unlessBlank(record.serial),
                                        unlessBlank(record.product)});
    }
    std::stable_sort(devices.begin(), devices.end(),
                     [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) { return a.path < b.path; });
    return devices;
}

QList<SerialDeviceInfo> SerialDeviceScanner::scan()
{
    return fromRecords(udevRecords());
}

} // namespace tavik
