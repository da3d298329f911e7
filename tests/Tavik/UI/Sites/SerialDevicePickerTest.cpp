// The serial device picker: entries, the chosen entry, captions and what a choice remembers.
#include "SiteViewsFixture.h"

#include "Tavik/UI/Sites/SerialDevicePicker.h"

#include <QComboBox>
#include <QToolButton>

using namespace tavik;
using namespace tavik::test;

namespace {

SerialDeviceInfo device(const QString& path, std::optional<qint64> vendor, std::optional<qint64> product,
                        std::optional<QString> serial, std::optional<QString> name)
{
    return {path, vendor, product, serial, name};
}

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

TEST(SerialDevicePickerRules, EntriesChosenTagAndCaption)
{
    const auto ftdi = device(QStringLiteral("/dev/ttyUSB0"), 0x0403, 0x6001, QStringLiteral("A1B2"),
                             QStringLiteral("FT232R"));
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SerialDevicePicker::entries(c.selection, c.devices), c.entries);
        EXPECT_EQ(SerialDevicePicker::selectedTag(c.selection, c.devices), c.tag);
        EXPECT_EQ(SerialDevicePicker::caption(c.selection, c.devices), c.caption);
    }
}

TEST(SerialDevicePickerWidget, ScansWhenShownAndRemembersAChosenDevice)
{
    QList<SerialDeviceInfo> plugged{device(QStringLiteral("/dev/ttyUSB0"), 0x0403, 0x6001,
                                           QStringLiteral("A1B2"), QStringLiteral("FT232R"))};
    int scans = 0;
    std::optional<SerialDeviceIdentity> selection;
    QWidget window;
    auto* picker = new SerialDevicePicker(
        {[&] { return selection; }, [&](std::optional<SerialDeviceIdentity> v) { selection = v; }},
        [&] {
            ++scans;
            return plugged;
        },
        &window);
    EXPECT_EQ(picker->picker()->count(), 1); // nothing scanned yet
    window.show();
    EXPECT_EQ(scans, 1);
    ASSERT_EQ(picker->picker()->count(), 2);
    EXPECT_EQ(picker->picker()->currentText(), QStringLiteral("고르십시오"));

    // The placeholder changes nothing.
    emit picker->picker()->activated(0);
    EXPECT_FALSE(selection.has_value());

    emit picker->picker()->activated(1);
    ASSERT_TRUE(selection.has_value());
    EXPECT_EQ(*selection, remembered(QStringLiteral("/dev/ttyUSB0"), 0x0403, 0x6001, QStringLiteral("A1B2"),
                                     QStringLiteral("FT232R")));
    EXPECT_EQ(picker->picker()->currentText(), QStringLiteral("FT232R — ttyUSB0"));

    // Unplugged: the rescan shows the device as absent and keeps it remembered.
    plugged.clear();
    picker->rescanButton()->click();
    EXPECT_EQ(scans, 2);
    EXPECT_EQ(picker->picker()->currentText(), QStringLiteral("FT232R — 지금 없음"));
    EXPECT_EQ(picker->captionLabel()->text(),
              QStringLiteral("지금 꽂혀 있지 않습니다. 마지막 자리는 /dev/ttyUSB0 입니다."));
    EXPECT_TRUE(selection.has_value());
}

} // namespace
