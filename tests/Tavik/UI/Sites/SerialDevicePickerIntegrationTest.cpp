// The serial sheet's device picker under a real window manager (twm on an Xvfb server of the test's
// own): a click through the X server, as a mouse makes it, opens the list of devices. The case runs
// itself again in a process on that server; the offscreen run only starts it and reads its verdict.
#include "SiteViewsFixture.h"

#include "Support/XvfbServer.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Sites/SelectedSiteCard.h"
#include "Tavik/UI/Sites/SerialDevicePicker.h"
#include "Tavik/UI/Widgets/PopupFocusGuard.h"
#include "Tavik/UI/Window/RootView.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tavik::test {
namespace {

using namespace std::chrono_literals;

// Returns once the server has answered a request of the application's own: what it sent before,
// the click's events among them, is then on its way to the application.
void roundTrip()
{
    xcb_connection_t* connection =
        qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

using SerialDevicePickerIntegrationTest = SiteViewsFixture;

// The first click on the picker opens its list, and the list stays until it is closed; so does every
// later one.
TEST_F(SerialDevicePickerIntegrationTest, EveryClickOnThePickerOpensTheDeviceList)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    // As the application has it.
    PopupFocusGuard guard;
    devices = {
        {QStringLiteral("/dev/ttyUSB0"), 0x0403, 0x6001, QStringLiteral("A1B2"), QStringLiteral("FT232R")},
        {QStringLiteral("/dev/ttyACM0"), std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    Site console = addConsole(QStringLiteral("board"));
    console.serialDevice = SerialDeviceIdentity{};
    console.serialDevice->lastPath = QStringLiteral("/dev/ttyUSB0");
    store->update(console);

    // The window as the application shows it; the sheet opened from the selected site's card.
    RootView root(*state, [](const QString&) {});
    root.setGeometry(0, 0, 640, 480);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    ASSERT_TRUE(processEventsUntil([&] { return root.frameGeometry().size() != root.size(); }, 30s));
    state->setSelectedSiteID(console.id);
    SelectedSiteCard* card = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            card = root.findChild<SelectedSiteCard*>();
            return card && card->isVisible();
        },
        30s));
    const QPoint settings = card->settingsButton()->mapToGlobal(card->settingsButton()->rect().center());
    xdotool({"mousemove", std::to_string(settings.x()), std::to_string(settings.y()), "click", "1"});
    ASSERT_TRUE(processEventsUntil(
        [&] { return root.sheets().dialog() && root.sheets().dialog()->isVisible(); }, 30s));
    QDialog* sheet = root.sheets().dialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // Placed and framed by twm before the pointer goes there.
    ASSERT_TRUE(processEventsUntil([&] { return sheet->frameGeometry().size() != sheet->size(); }, 30s));
    auto* picker = sheet->findChild<SerialDevicePicker*>(QStringLiteral("devicePicker"));
    ASSERT_TRUE(picker);
    QComboBox* box = picker->picker();
    ASSERT_TRUE(processEventsUntil([&] { return box->isVisible() && box->count() == 3; }, 30s))
        << box->count() << " entries";

    for (int click = 0; click < 3; ++click) {
        SCOPED_TRACE(click);
        const QPoint at = box->mapToGlobal(box->rect().center());
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        roundTrip();
        ASSERT_TRUE(processEventsUntil([&] { return box->view()->isVisible(); }, 20s)) << "no list came up";
        // What the click brought has reached the application and been handled: the list is still
        // there.
        roundTrip();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(box->view()->isVisible()) << "the list closed by itself";
        EXPECT_EQ(box->count(), 3) << "the two devices and the typed path";
        box->hidePopup();
        ASSERT_TRUE(processEventsUntil([&] { return !box->view()->isVisible(); }, 20s));
    }
}

} // namespace
} // namespace tavik::test
