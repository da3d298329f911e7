// Registers the hot key on a private Xvfb server and presses it through the XTEST extension.
#include "Tavik/Features/Hotkey/GlobalHotkey.h"

#include "Common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

#include <xcb/xcb.h>

#include <memory>

using namespace tavik;
using Combo = GlobalHotkey::Combo;

namespace {

class XvfbServer {
public:
    XvfbServer() : m_log(m_dir.file("xvfb.log"))
    {
        for (int n = 70; n < 200; ++n) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
                !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
                m_display = QStringLiteral(":%1").arg(n);
                break;
            }
        }
        m_process = std::make_unique<tavik::test::BackgroundProcess>(
            std::vector<std::string>{"Xvfb", m_display.toStdString(), "-nolisten", "tcp", "-noreset",
                                     "-screen", "0", "640x480x24"},
            m_log);
        m_ready = QTest::qWaitFor(
            [this] {
                xcb_connection_t* c = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
                const bool ok = !xcb_connection_has_error(c);
                xcb_disconnect(c);
                return ok;
            },
            15000);
    }

    const QString& display() const { return m_display; }
    bool ready() const { return m_ready; }
    std::string log() const { return tavik::test::readFile(m_log); }

    // Presses and releases Alt+Space as a keyboard would, through XTEST.
    tavik::test::ProcessResult pressAltSpace() const
    {
        static const std::string script = R"(
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x11.XOpenDisplay(sys.argv[1].encode())
if not d:
    sys.exit("no display")
alt = x11.XKeysymToKeycode(d, 0xffe9)
space = x11.XKeysymToKeycode(d, 0x20)
for code, down in ((alt, 1), (space, 1), (space, 0), (alt, 0)):
    xtst.XTestFakeKeyEvent(d, code, down, 0)
x11.XSync(d, 0)
)";
        return tavik::test::runProcess({"/usr/bin/python3", "-c", script, m_display.toStdString()});
    }

private:
    tavik::test::TempDir m_dir;
    std::string m_log;
    QString m_display;
    std::unique_ptr<tavik::test::BackgroundProcess> m_process;
    bool m_ready = false;
};

TEST(GlobalHotkeyIntegrationTest, GrabRegistersIsExclusiveAndDeliversPresses)
{
    XvfbServer server;
    ASSERT_TRUE(server.ready()) << server.log();

    GlobalHotkey first(server.display());
    int presses = 0;
    first.onPress = [&] { ++presses; };
    ASSERT_TRUE(first.registerCombo(Combo::optionSpace()))
        << GlobalHotkey::failureText(first.lastFailure().value_or(GlobalHotkey::Failure::taken))
               .toStdString();
    EXPECT_FALSE(first.lastFailure().has_value());
    // Registering again replaces the earlier grab instead of colliding with it.
    ASSERT_TRUE(first.registerCombo(Combo::optionSpace()));
    EXPECT_TRUE(first.isRegistered());

    // Another client holds the combination: refused, and nothing of the attempt remains.
    GlobalHotkey second(server.display());
    EXPECT_FALSE(second.registerCombo(Combo::optionSpace()));
    EXPECT_EQ(second.lastFailure(), GlobalHotkey::Failure::taken);
    EXPECT_FALSE(second.isRegistered());
    // A different combination is free.
    EXPECT_TRUE(second.registerCombo({Combo::spaceKeyCode, Combo::optionKey | Combo::shiftKey}));

    const auto pressed = server.pressAltSpace();
    ASSERT_EQ(pressed.exitCode, 0) << pressed.err;
    EXPECT_TRUE(QTest::qWaitFor([&] { return presses == 1; }, 10000));

    // Released: the combination is free for the other client, and presses go there.
    first.unregister();
    int secondPresses = 0;
    second.onPress = [&] { ++secondPresses; };
    ASSERT_TRUE(second.registerCombo(Combo::optionSpace()));
    ASSERT_EQ(server.pressAltSpace().exitCode, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return secondPresses == 1; }, 10000));
    EXPECT_EQ(presses, 1);
}

} // namespace
