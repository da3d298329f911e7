// The serial device picker: entries, the chosen entry, captions and what a choice remembers.
#include "SiteViewsFixture.h"

#include "Tavik/UI/Sites/SerialDevicePicker.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace tavik;
using namespace tavik::test;

namespace {

// Leaves the last member, the USB interface number, at its default. Tests that depend on it build
// the struct themselves.
SerialDeviceInfo device(const QString& path, std::optional<qint64> vendor, std::optional<qint64> product,
                        std::optional<QString> serial, std::optional<QString> name)
{
    return {path, vendor, product, serial, name};
}

// Builds the identity a choice is expected to leave behind. The interface number is not among the
// parameters, so a test that needs one sets it on the result.
SerialDeviceIdentity remembered(const QString& lastPath, std::optional<qint64> vendor = std::nullopt,
                                std::optional<qint64> product = std::nullopt,
                                std::optional<QString> serial = std::nullopt,
                                std::optional<QString> name = std::nullopt)
{
    SerialDeviceIdentity identity;
    identity.lastPath = lastPath;
    identity.vendorID = vendor;
    identity.productID = product;
    identity.serialNumber = serial;
    identity.name = name;
    return identity;
}

// Checks the three static rules without a widget. A known serial number finds the device at
// another place: remembered at ttyUSB7, found at ttyUSB0. Without one the USB numbers decide, and
// among equals the last path: ttyUSB2 picks ch2, while ttyUSB9 matches neither and the user has to
// choose again.
TEST(SerialDevicePickerRules, EntriesChosenTagAndCaption)
{
    const auto ftdi = device(QStringLiteral("/dev/ttyUSB0"), 0x0403, 0x6001, QStringLiteral("A1B2"),
                             QStringLiteral("FT232R"));
    // An empty name here and none at all in ch2: both devices must be listed by their port alone.
    const auto ch1 = device(QStringLiteral("/dev/ttyUSB1"), 0x1a86, 0x7523, std::nullopt, QString());
    const auto ch2 = device(QStringLiteral("/dev/ttyUSB2"), 0x1a86, 0x7523, std::nullopt, std::nullopt);
    const auto bare =
        device(QStringLiteral("/dev/ttyACM0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    using E = SerialDevicePicker::Entry;
    const QString missing = SerialDevicePicker::missingTag;

    struct Case {
        const char* what;
        std::optional<SerialDeviceIdentity> selection;
        QList<SerialDeviceInfo> devices;
        QList<E> entries;
        // The data of the entry to be selected. It is empty with no choice made, and missingTag
        // when the remembered device cannot be settled on. With two of a kind and neither at the
        // last place, no entry carries that tag.
        QString tag;
        QString caption;
    };
    const Case cases[] = {
        {"nothing at all",
         std::nullopt,
         {},
         {{QStringLiteral("꽂힌 장치가 없습니다"), QString()}},
         QString(),
         QStringLiteral("USB로 꽂은 보드나 어댑터를 고릅니다. 경로가 아니라 장치를 기억합니다.")},
        {"devices, no choice",
         std::nullopt,
         {ftdi, ch1},
         {{QStringLiteral("고르십시오"), QString()},
          {QStringLiteral("FT232R — ttyUSB0"), ftdi.path},
          {QStringLiteral("ttyUSB1"), ch1.path}},
         QString(),
         QStringLiteral("USB로 꽂은 보드나 어댑터를 고릅니다. 경로가 아니라 장치를 기억합니다.")},
        {"found by serial number elsewhere",
         remembered(QStringLiteral("/dev/ttyUSB7"), 0x0403, 0x6001, QStringLiteral("A1B2")),
         {ftdi},
         {{QStringLiteral("FT232R — ttyUSB0"), ftdi.path}},
         ftdi.path,
         QStringLiteral("일련번호 A1B2 로 기억합니다 — 다른 자리에 꽂아도 이 장치를 찾습니다.")},
        {"missing with a name",
         remembered(QStringLiteral("/dev/ttyUSB3"), 0x0403, 0x6001, QStringLiteral("ZZ"),
                    QStringLiteral("Board")),
         {ch1},
         {{QStringLiteral("Board — 지금 없음"), missing}, {QStringLiteral("ttyUSB1"), ch1.path}},
         missing,
         QStringLiteral("지금 꽂혀 있지 않습니다. 마지막 자리는 /dev/ttyUSB3 입니다.")},
        {"missing without a name",
         remembered(QStringLiteral("/dev/ttyUSB3")),
         {},
         {{QStringLiteral("ttyUSB3 — 지금 없음"), missing}},
         missing,
         QStringLiteral("지금 꽂혀 있지 않습니다. 마지막 자리는 /dev/ttyUSB3 입니다.")},
        {"two of a kind, neither at the last place",
         remembered(QStringLiteral("/dev/ttyUSB9"), 0x1a86, 0x7523),
         {ch1, ch2},
         {{QStringLiteral("ttyUSB1"), ch1.path}, {QStringLiteral("ttyUSB2"), ch2.path}},
         missing,
         QStringLiteral("같은 종류의 장치가 여러 개입니다. 붙을 것을 다시 고르십시오.")},
        {"two of a kind, one at the last place",
         remembered(QStringLiteral("/dev/ttyUSB2"), 0x1a86, 0x7523),
         {ch1, ch2},
         {{QStringLiteral("ttyUSB1"), ch1.path}, {QStringLiteral("ttyUSB2"), ch2.path}},
         ch2.path,
         QStringLiteral("이 칩에는 일련번호가 없어 종류로 기억합니다. 같은 종류가 둘이면 마지막 "
                        "자리(ttyUSB2)로 고릅니다.")},
        {"no USB numbers",
         remembered(QStringLiteral("/dev/ttyACM0")),
         {bare},
         {{QStringLiteral("ttyACM0"), bare.path}},
         bare.path,
         QStringLiteral("USB 정보가 없어 경로로 기억합니다.")},
    };
    // Every menu ends with the entry that takes a typed path.
    const E typed{QStringLiteral("경로 직접 입력…"), SerialDevicePicker::typedPathTag};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table leaves out the entry for a typed path, which is the same in every row and is
        // added here.
        EXPECT_EQ(SerialDevicePicker::entries(c.selection, c.devices), c.entries + QList<E>{typed});
        EXPECT_EQ(SerialDevicePicker::selectedTag(c.selection, c.devices), c.tag);
        EXPECT_EQ(SerialDevicePicker::caption(c.selection, c.devices), c.caption);
    }
}

TEST(SerialDevicePickerWidget, ScansWhenShownAndRemembersAChosenDevice)
{
    // The scan reads this list through a reference, so emptying it later acts like pulling the
    // plug.
    QList<SerialDeviceInfo> plugged{device(QStringLiteral("/dev/ttyUSB0"), 0x0403, 0x6001,
                                           QStringLiteral("A1B2"), QStringLiteral("FT232R"))};
    int scans = 0;
    std::optional<SerialDeviceIdentity> selection;
    // Declared after the variables that the picker's callbacks capture by reference, so the window
    // and the picker it owns are destroyed before them.
    QWidget window;
    auto* picker = new SerialDevicePicker(
        {[&] { return selection; }, [&](std::optional<SerialDeviceIdentity> v) { selection = v; }},
        [&] {
            ++scans;
            return plugged;
        },
        &window);
    // Creating the picker does not scan. The first scan comes with being shown, and the counter
    // below expects exactly one.
    EXPECT_EQ(picker->picker()->count(), 2); // nothing scanned yet: the placeholder, the typed path
    window.show();
    EXPECT_EQ(scans, 1);
    ASSERT_EQ(picker->picker()->count(), 3);
    EXPECT_EQ(picker->picker()->currentText(), QStringLiteral("고르십시오"));

    // The placeholder changes nothing.
    emit picker->picker()->activated(0);
    EXPECT_FALSE(selection.has_value());

    // Entry 0 is the placeholder, so 1 is the device. The signal is emitted by hand because Qt
    // sends activated() for a user's choice and not when code changes the index.
    emit picker->picker()->activated(1);
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(*selection, remembered(QStringLiteral("/dev/ttyUSB0"), 0x0403, 0x6001, QStringLiteral("A1B2"),
                                     QStringLiteral("FT232R")));
    // With a device chosen, the placeholder is no longer the current entry and the box shows the
    // device's name and port.
    EXPECT_EQ(picker->picker()->currentText(), QStringLiteral("FT232R — ttyUSB0"));

    // Unplugged: the rescan shows the device as absent and keeps it remembered.
    plugged.clear();
    picker->rescanButton()->click();
    EXPECT_EQ(scans, 2);
    // The name comes from the remembered identity, since the scan no longer returns the device.
    EXPECT_EQ(picker->picker()->currentText(), QStringLiteral("FT232R — 지금 없음"));
    EXPECT_EQ(picker->captionLabel()->text(),
              QStringLiteral("지금 꽂혀 있지 않습니다. 마지막 자리는 /dev/ttyUSB0 입니다."));
    // A rescan must not drop the choice: plugging the device in again should be enough to find it.
    EXPECT_TRUE(selection.has_value());
}

TEST(SerialDevicePickerWidget, TheSecondPortOfATwoPortAdapterStaysChosen)
{
    // Both ports carry the adapter's one serial number; only their USB interfaces differ.
    SerialDeviceInfo portA{QStringLiteral("/dev/ttyUSB0"),  0x0403, 0x6010, QStringLiteral("FT1"),
                           QStringLiteral("Dual RS232-HS"), 0};
    // Apart from the path, only the last value differs from portA. Matching by serial number alone
    // would fit both ports and could return the first.
    SerialDeviceInfo portB{QStringLiteral("/dev/ttyUSB1"),  0x0403, 0x6010, QStringLiteral("FT1"),
                           QStringLiteral("Dual RS232-HS"), 1};
    std::optional<SerialDeviceIdentity> selection;
    QWidget window;
    auto* picker = new SerialDevicePicker(
        {[&] { return selection; }, [&](std::optional<SerialDeviceIdentity> v) { selection = v; }},
        [&] {
            return QList<SerialDeviceInfo>{portA, portB};
        },
        &window);
    window.show();
    picker->choose(portB.path);
    ASSERT_TRUE(selection.has_value());
    // The interface number is part of what is remembered, and it is what leads back to this port.
    EXPECT_EQ(selection->interfaceNumber, 1);
    EXPECT_EQ(picker->picker()->currentData().toString(), portB.path) << "the choice does not snap back";
    // The selection has to hold after a new scan too, when the device is looked up again from its
    // remembered identity.
    picker->rescanButton()->click();
    EXPECT_EQ(picker->picker()->currentData().toString(), portB.path);
}

TEST(SerialDevicePickerWidget, TakesATypedDevicePath)
{
    // Given an interface number, unlike the devices made with device(), so the test also sees
    // whether a typed path takes it over.
    const SerialDeviceInfo listed{QStringLiteral("/dev/ttyUSB0"), 0x0403, 0x6001, QStringLiteral("A1B2"),
                                  QStringLiteral("FT232R"),       0};
    std::optional<SerialDeviceIdentity> selection;
    QWidget window;
    auto* picker = new SerialDevicePicker(
        {[&] { return selection; }, [&](std::optional<SerialDeviceIdentity> v) { selection = v; }},
        [&] { return QList<SerialDeviceInfo>{listed}; }, &window);
    window.show();
    // findData() returns -1 when no entry carries the tag, which the next line rules out.
    const int typeItem = picker->picker()->findData(SerialDevicePicker::typedPathTag);
    ASSERT_GE(typeItem, 0);
    EXPECT_EQ(picker->picker()->itemText(typeItem), QStringLiteral("경로 직접 입력…"));

    struct Case {
        const char* typed;
        std::optional<SerialDeviceIdentity> remembered; // none: the choice stays as it was
    };
    const Case cases[] = {
        // A port the list does not show (a symlink by id, a UART the scan cannot see) is kept by
        // its path alone.
        {"/dev/serial/by-id/usb-board-if00", remembered(QStringLiteral("/dev/serial/by-id/usb-board-if00"))},
        {"  /dev/ttyAMA1 ", remembered(QStringLiteral("/dev/ttyAMA1"))},
        // A listed device typed by its path is that device.
        {"/dev/ttyUSB0",
         [&] {
             auto identity =
                 remembered(listed.path, 0x0403, 0x6001, QStringLiteral("A1B2"), QStringLiteral("FT232R"));
             identity.interfaceNumber = 0;
             return identity;
         }()},
        {"ttyUSB3", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Set afresh in every round, so a refused input shows as this path being unchanged. The
        // widget is not told: it reads the selection through the getter, which is why the field
        // below starts with /dev/ttyS9.
        selection = remembered(QStringLiteral("/dev/ttyS9"));
        // The position is looked up each time because the entries before it depend on the
        // selection and the devices.
        emit picker->picker()->activated(picker->picker()->findData(SerialDevicePicker::typedPathTag));
        QLineEdit* field = picker->pathField();
        ASSERT_TRUE(field);
        EXPECT_TRUE(field->isVisibleTo(&window));
        EXPECT_EQ(field->text(), QStringLiteral("/dev/ttyS9")) << "starts from the remembered path";
        field->setText(QString::fromUtf8(c.typed));
        // Return takes the text over. Outer spaces are dropped, so "  /dev/ttyAMA1 " is remembered
        // as /dev/ttyAMA1; "ttyUSB3" without a directory and an empty text leave the choice alone.
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(selection, c.remembered.value_or(remembered(QStringLiteral("/dev/ttyS9"))));
        // The field is put away after a refused input as well as after an accepted one.
        EXPECT_FALSE(field->isVisibleTo(&window));
    }
}

} // namespace
