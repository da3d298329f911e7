// Finding serial adapters: the udev record filters, the resolver's three rules, speeds, the
// line attributes and the open failures, all without hardware.
#include "Tavik/Transport/Serial/SerialBaud.h"
#include "Tavik/Transport/Serial/SerialDeviceResolver.h"
#include "Tavik/Transport/Serial/SerialDeviceScanner.h"
#include "Tavik/Transport/Serial/SerialPort.h"

#include <QLocale>
#include <cerrno>
#include <gtest/gtest.h>
#include <termios.h>

using namespace tavik;

namespace {

// Builds a USB tty record as udev would report it, with ids as text. An absent attribute is
// nullopt, which differs from a present but empty or blank one; the scanner tests rely on passing
// both. The interface number is not a parameter, so tests set it on the returned record.
SerialDeviceRecord usb(const char* devnode, std::optional<QString> vendor, std::optional<QString> product,
                       std::optional<QString> serial = std::nullopt,
                       std::optional<QString> name = std::nullopt)
{
    SerialDeviceRecord r;
    r.devnode = QString::fromUtf8(devnode);
    // Section -1 is the part after the last slash: "/dev/ttyUSB1" gives "ttyUSB1", and an empty
    // devnode gives an empty sysname.
    r.sysname = r.devnode.section(QLatin1Char('/'), -1);
    r.hasDevice = true;
    r.hasUsbParent = true;
    r.idVendor = std::move(vendor);
    r.idProduct = std::move(product);
    r.serial = std::move(serial);
    r.product = std::move(name);
    return r;
}

// Builds a device as the scanner would list it, with ids already numeric, for use both as resolver
// input and as expected result.
SerialDeviceInfo info(const char* path, std::optional<qint64> vendor, std::optional<qint64> product,
                      std::optional<QString> serial = std::nullopt,
                      std::optional<qint64> interface = std::nullopt)
{
    // The fifth field, the product name, stays nullopt, so no resolver case here depends on it.
    return SerialDeviceInfo{QString::fromUtf8(path), vendor,       product,
                            std::move(serial),       std::nullopt, interface};
}

// A tty of another bus: a built-in, PCIe or board UART.
SerialDeviceRecord uart(const char* devnode, std::optional<QString> type)
{
    // Neither hasUsbParent nor the USB attributes are set, so uartType is what tells one of these
    // records from another apart from its name.
    SerialDeviceRecord r;
    r.devnode = QString::fromUtf8(devnode);
    r.sysname = r.devnode.section(QLatin1Char('/'), -1);
    r.hasDevice = true;
    r.uartType = std::move(type);
    return r;
}

} // namespace

TEST(SerialDeviceScanner, KeepsUsbTtysAndReadsTheirRecords)
{
    // A ttyS with no device behind it is one of the serial driver's placeholders.
    SerialDeviceRecord legacy;
    // Neither this record nor the console below sets hasDevice, unlike those from usb() and
    // uart(), and both must be missing from the result.
    legacy.devnode = QStringLiteral("/dev/ttyS0");
    legacy.sysname = QStringLiteral("ttyS0");
    SerialDeviceRecord console;
    console.devnode = QStringLiteral("/dev/tty1");
    console.sysname = QStringLiteral("tty1");
    // Valid ids do not help a record without a device node: there is no path to open, so it must
    // be dropped.
    SerialDeviceRecord noNode = usb("", QStringLiteral("0403"), QStringLiteral("6001"));
    // A Bluetooth serial port can sit on a USB Bluetooth dongle: it is still not an adapter.
    SerialDeviceRecord rfcomm = usb("/dev/rfcomm0", QStringLiteral("8087"), QStringLiteral("0a2b"));

    // The inputs are out of path order and mix id and text forms. Ids are read as hexadecimal in
    // either case, so "EA60" becomes 0xea60, while "zz" becomes no number without costing the
    // device its place in the list. A blank serial or product ("   ", "\t", or a null string)
    // counts as absent, but " A1 " keeps its spaces because it is not blank.
    const QList<SerialDeviceRecord> records{
        usb("/dev/ttyUSB1", QStringLiteral("10c4"), QStringLiteral("EA60"), QStringLiteral(" A1 "),
            QStringLiteral("CP2102 USB to UART")),
        legacy,
        usb("/dev/ttyACM0", QStringLiteral("2341"), QStringLiteral("0043"), QStringLiteral("   "),
            QStringLiteral("\t")),
        console,
        rfcomm,
        noNode,
        usb("/dev/ttyUSB0", QStringLiteral("zz"), std::nullopt, QString(), std::nullopt),
    };
    // Three of the seven records remain, sorted by path: ttyACM0, ttyUSB0, ttyUSB1.
    const QList<SerialDeviceInfo> expected{
        {QStringLiteral("/dev/ttyACM0"), 0x2341, 0x0043, std::nullopt, std::nullopt},
        {QStringLiteral("/dev/ttyUSB0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {QStringLiteral("/dev/ttyUSB1"), 0x10c4, 0xea60, QStringLiteral(" A1 "),
         QStringLiteral("CP2102 USB to UART")},
    };
    EXPECT_EQ(SerialDeviceScanner::fromRecords(records), expected);
    EXPECT_TRUE(SerialDeviceScanner::fromRecords({}).isEmpty());
}

TEST(SerialDeviceScanner, ListsRealPortsOfEveryBusAndSkipsPlaceholders)
{
    // Both ports of this adapter share vendor, product, serial and product name; the interface
    // number and the path are all that differ.
    auto ftdiA = usb("/dev/ttyUSB0", QStringLiteral("0403"), QStringLiteral("6010"), QStringLiteral("FT1"),
                     QStringLiteral("Dual RS232-HS"));
    ftdiA.interfaceNumber = QStringLiteral("00");
    auto ftdiB = usb("/dev/ttyUSB1", QStringLiteral("0403"), QStringLiteral("6010"), QStringLiteral("FT1"),
                     QStringLiteral("Dual RS232-HS"));
    // Interface numbers arrive as text too: "00" must come out as 0 and "01" as 1, and 0 is a real
    // port, distinct from nullopt.
    ftdiB.interfaceNumber = QStringLiteral("01");
    SerialDeviceRecord virtualConsole;
    virtualConsole.devnode = QStringLiteral("/dev/tty3");
    virtualConsole.sysname = QStringLiteral("tty3");
    // A UART type of "0" drops the record, whereas a missing type keeps it: ttyAMA0 has none and
    // is still listed. Types "4" and "62" are both kept, so any filter change must not tie the
    // listing to one type.
    const QList<SerialDeviceRecord> records{
        uart("/dev/ttyS0", QStringLiteral("4")),    // a real 16550A
        uart("/dev/ttyS1", QStringLiteral("0")),    // a placeholder: no UART there
        uart("/dev/ttyAMA0", std::nullopt),         // a board's PL011
        uart("/dev/ttymxc1", QStringLiteral("62")), // an i.MX UART
        virtualConsole,
        ftdiB,
        ftdiA,
    };
    // The order is by character code, not by language rules: after "tty" come 'A', 'S', 'U' and
    // then lowercase 'm', so ttymxc1 is last. A case-insensitive sort would put it before ttyS0.
    const QList<SerialDeviceInfo> expected{
        {QStringLiteral("/dev/ttyAMA0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {QStringLiteral("/dev/ttyS0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {QStringLiteral("/dev/ttyUSB0"), 0x0403, 0x6010, QStringLiteral("FT1"),
         QStringLiteral("Dual RS232-HS"), 0},
        {QStringLiteral("/dev/ttyUSB1"), 0x0403, 0x6010, QStringLiteral("FT1"),
         QStringLiteral("Dual RS232-HS"), 1},
        {QStringLiteral("/dev/ttymxc1"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
    };
    EXPECT_EQ(SerialDeviceScanner::fromRecords(records), expected);
}

TEST(SerialDeviceResolver, TellsThePortsOfOneAdapterApart)
{
    // A two-port adapter: one serial number, two interfaces. A site set to the second port must
    // open the second port.
    using R = SerialDeviceResolver::Resolution;
    const auto portA = info("/dev/ttyUSB0", 0x0403, 0x6010, QStringLiteral("FT1"), 0);
    const auto portB = info("/dev/ttyUSB1", 0x0403, 0x6010, QStringLiteral("FT1"), 1);
    const auto movedA = info("/dev/ttyUSB4", 0x0403, 0x6010, QStringLiteral("FT1"), 0);
    const auto movedB = info("/dev/ttyUSB5", 0x0403, 0x6010, QStringLiteral("FT1"), 1);
    const auto otherBoardB = info("/dev/ttyUSB7", 0x0403, 0x6010, QStringLiteral("FT2"), 1);
    // The fields are vendor, product, serial, last path, product name and interface number. The
    // path points at portB, so the cases with moved ports show whether a match can be made without
    // it.
    const SerialDeviceIdentity secondPort{
        0x0403, 0x6010, QStringLiteral("FT1"), QStringLiteral("/dev/ttyUSB1"), std::nullopt, 1};
    // Remembered before ports were told apart: the path decides, else the user chooses again.
    SerialDeviceIdentity withoutPort = secondPort;
    // An identity with no interface number must not be read as interface 0, or it would pick the
    // first port.
    withoutPort.interfaceNumber.reset();
    struct Case {
        const char* what;
        SerialDeviceIdentity identity;
        QList<SerialDeviceInfo> devices;
        R expected;
    };
    // The interface number counts in the serial rule and in the model rule. In the third case
    // portA has the right serial FT1 but interface 0, so it is passed over; otherBoardB has serial
    // FT2 but the same model and interface 1, so it is found. In the last case both devices fit
    // and neither is at /dev/ttyUSB1, so both are returned for a choice.
    const Case cases[] = {
        {"the remembered port", secondPort, {portA, portB}, R::found(portB)},
        {"the same port plugged in elsewhere", secondPort, {movedA, movedB}, R::found(movedB)},
        {"the same port of another board of that model",
         secondPort,
         {portA, otherBoardB},
         R::found(otherBoardB)},
        {"an older memory: the port at the last path", withoutPort, {portA, portB}, R::found(portB)},
        {"an older memory, both ports moved", withoutPort, {movedA, movedB}, R::ambiguous({movedA, movedB})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialDeviceResolver::resolve(c.identity, c.devices), c.expected) << c.what;
}

TEST(SerialDeviceScanner, SortIsByPathAndStable)
{
    // The first two records share a path and differ in serial number, which makes their relative
    // order visible after the sort.
    auto a = usb("/dev/ttyUSB0", QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("first"));
    auto b = usb("/dev/ttyUSB0", QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("second"));
    auto c = usb("/dev/ttyACM9", QStringLiteral("1"), QStringLiteral("2"));
    const auto devices = SerialDeviceScanner::fromRecords({a, c, b});
    // This has to stop the test on failure, since the lines below index up to element 2.
    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].path, QStringLiteral("/dev/ttyACM9"));
    EXPECT_EQ(devices[1].serialNumber, QStringLiteral("first"));
    EXPECT_EQ(devices[2].serialNumber, QStringLiteral("second"));
}

TEST(SerialDeviceScanner, ScanOfThisMachineIsSortedUsbOnly)
{
    // The result depends on the hardware present, so what is checked has to hold for any list,
    // including an empty one.
    const auto devices = SerialDeviceScanner::scan();
    // Starting at 1 compares each entry with its predecessor; a list of zero or one entries passes
    // without a comparison.
    for (qsizetype i = 1; i < devices.size(); ++i)
        EXPECT_LE(devices[i - 1].path, devices[i].path);
    for (const auto& device : devices)
        EXPECT_FALSE(device.path.contains(QLatin1String("rfcomm")));
}

TEST(SerialDeviceResolver, AppliesSerialThenModelThenPath)
{
    using R = SerialDeviceResolver::Resolution;
    // The remembered path is /dev/ttyUSB9, where just twinAtLast and noNumbers sit, so a result
    // elsewhere must come from the serial or the model rule.
    const SerialDeviceIdentity x12{1, 2, QStringLiteral("X"), QStringLiteral("/dev/ttyUSB9"), std::nullopt};
    const auto atOther = info("/dev/ttyUSB3", 1, 2, QStringLiteral("X"));
    const auto sameSerialOtherProduct = info("/dev/ttyUSB0", 1, 3, QStringLiteral("X"));
    const auto twinA = info("/dev/ttyUSB1", 1, 2, QStringLiteral("Y"));
    const auto twinB = info("/dev/ttyUSB2", 1, 2, QStringLiteral("Z"));
    const auto twinAtLast = info("/dev/ttyUSB9", 1, 2, QStringLiteral("W"));
    const auto noNumbers = info("/dev/ttyUSB9", std::nullopt, std::nullopt);

    SerialDeviceIdentity emptySerial = x12;
    // This is a present but empty serial, not nullopt. Treating it as a value would match a device
    // that also reports an empty serial.
    emptySerial.serialNumber = QString();
    SerialDeviceIdentity vendorOnly{1, std::nullopt, std::nullopt, QStringLiteral("/dev/ttyUSB9"),
                                    std::nullopt};
    SerialDeviceIdentity noSerialNoNumbers{std::nullopt, std::nullopt, std::nullopt,
                                           QStringLiteral("/dev/ttyUSB9"), std::nullopt};

    struct Case {
        const char* what;
        SerialDeviceIdentity identity;
        QList<SerialDeviceInfo> devices;
        R expected;
    };
    // Each rule is tried when the one before finds nothing. In the second case serial X sits on
    // product 3 rather than 2, so it is no match, and twinA is then the single device of model
    // 1:2. With several of one model the last path breaks the tie, else all are returned in the
    // order given, not sorted. With the empty serial, the device at ttyUSB5 must not win by having
    // an empty serial as well. The vendor-only identity ignores twinA although vendor 1 agrees,
    // because the model rule needs both numbers.
    const Case cases[] = {
        {"serial number wins even at another path", x12, {twinA, atOther}, R::found(atOther)},
        {"serial with another product is no match; the model rule takes the only twin",
         x12,
         {sameSerialOtherProduct, twinA},
         R::found(twinA)},
        {"two of the same model: the one at the last path",
         x12,
         {twinA, twinAtLast, twinB},
         R::found(twinAtLast)},
        {"two of the same model elsewhere: ambiguous, in list order",
         x12,
         {twinB, twinA},
         R::ambiguous({twinB, twinA})},
        {"an empty serial skips the first rule",
         emptySerial,
         {twinA, info("/dev/ttyUSB5", 1, 2, QString())},
         R::ambiguous({twinA, info("/dev/ttyUSB5", 1, 2, QString())})},
        {"a vendor without product is found only by path",
         vendorOnly,
         {twinA, noNumbers},
         R::found(noNumbers)},
        {"no numbers, not at the path", noSerialNoNumbers, {twinA}, R::missing()},
        {"nothing present", x12, {}, R::missing()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialDeviceResolver::resolve(c.identity, c.devices), c.expected) << c.what;
}

TEST(SerialBaud, KnowsTheStandardSpeedsAndShowsThemGrouped)
{
    EXPECT_EQ(SerialBaud::standard().size(), 18u);
    // Being common is not enough: 250000 and 460800 are outside the standard list, while the
    // odd-looking 134 is in it. Zero and negative speeds must give false.
    const std::pair<int, bool> cases[] = {{134, true}, {230400, true}, {50, true},     {250000, false},
                                          {0, false},  {-9600, false}, {460800, false}};
    for (const auto& [speed, standard] : cases)
        EXPECT_EQ(SerialBaud::isStandard(speed), standard) << speed;
    // The default locale is shared by the whole process, and display() must follow it at the time
    // of each call: the same speed is grouped with a comma here and with a dot after the switch to
    // German.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(SerialBaud::display(115200), QStringLiteral("115,200"));
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(SerialBaud::display(115200), QStringLiteral("115.200"));
    // Puts the system locale back for tests that run later in this process. The checks above do
    // not abort on failure, so this line is still reached.
    QLocale::setDefault(QLocale::system());
}

TEST(SerialPort, LineAttributesFollowTheConfiguration)
{
    // `set` holds the bits that must be on, including the character size, and `clear` those that
    // must be off. Bits named in neither are not checked for that case.
    struct Case {
        SerialLineConfig config;
        tcflag_t set;
        tcflag_t clear;
    };
    // Even parity is PARENB without PARODD; odd parity needs both. Values out of range fall back
    // rather than fail: 3 stop bits give one (CSTOPB off), and 4 or 9 data bits give CS8.
    const Case cases[] = {
        {{9600, 7, 2, SerialParity::even, SerialFlowControl::none},
         CS7 | PARENB | CSTOPB | CREAD | CLOCAL,
         PARODD | CRTSCTS},
        {{9600, 8, 1, SerialParity::odd, SerialFlowControl::rtsCts},
         CS8 | PARENB | PARODD | CRTSCTS | CREAD | CLOCAL,
         CSTOPB},
        {{9600, 5, 1, SerialParity::none, SerialFlowControl::none},
         CS5 | CREAD | CLOCAL,
         PARENB | CSTOPB | CRTSCTS},
        {{9600, 6, 3, SerialParity::none, SerialFlowControl::none}, CS6, CSTOPB},
        {{9600, 4, 1, SerialParity::none, SerialFlowControl::none}, CS8, 0},
        {{9600, 9, 1, SerialParity::none, SerialFlowControl::none}, CS8, 0},
    };
    for (const Case& c : cases) {
        termios t{};
        // Leftovers from the device's previous user must not survive, except what we keep.
        t.c_cflag = CS8 | CSTOPB | PARENB | PARODD | CRTSCTS | HUPCL;
        t.c_lflag = ICANON | ECHO | ISIG;
        SerialPort::applyLineSettings(t, c.config);
        // The character size is a field of several bits, not a flag, so it is compared whole under
        // its mask. A plain bit test would accept CS8 where CS6 was asked for, as CS8 contains its
        // bits.
        EXPECT_EQ(t.c_cflag & CSIZE, c.set & CSIZE) << c.config.dataBits;
        EXPECT_EQ(t.c_cflag & (c.set & ~CSIZE), c.set & ~CSIZE) << c.config.dataBits;
        EXPECT_EQ(t.c_cflag & c.clear, 0u) << c.config.dataBits;
        // Hang-up on close was on beforehand and must stay on, so the settings have to be changed
        // bit by bit rather than by overwriting c_cflag.
        EXPECT_TRUE(t.c_cflag & HUPCL);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        // With VMIN 1 and VTIME 0 a blocking read waits for the first byte and then returns what
        // is there, with no timeout. The struct began zeroed, so the 1 must come from
        // applyLineSettings.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }
}

TEST(SerialPort, OpenFailuresSayWhy)
{
    const QString busy =
        QStringLiteral("다른 프로그램이 장치를 잡고 있습니다 — picocom·screen·Arduino IDE 등을 닫으십시오");
    const QString missing = QStringLiteral("장치가 없습니다 — 빠졌거나 자리가 바뀌었습니다");
    const QString permission = QStringLiteral("장치를 열 권한이 없습니다");
    // Several errno values share one message, since the user's remedy is the same. One outside
    // these groups, such as EIO, falls back to the system's own text, computed here at run time
    // because it can vary with the locale.
    const std::pair<int, QString> cases[] = {
        {EBUSY, busy},        {EAGAIN, busy},
        {ENOENT, missing},    {ENXIO, missing},
        {ENODEV, missing},    {EPERM, permission},
        {EACCES, permission}, {EIO, QString::fromLocal8Bit(strerror(EIO))},
    };
    for (const auto& [error, message] : cases)
        EXPECT_EQ(SerialPort::OpenFailure::fromErrno(error).message(), message) << error;
    // The fallback text alone does not show the kind, so it is checked separately.
    EXPECT_EQ(SerialPort::OpenFailure::fromErrno(EIO).kind(), SerialPort::OpenFailure::Kind::other);
}
