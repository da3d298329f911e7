// Registers the hot key on a private Xvfb server and presses it through the XTEST extension.
#include "Tavik/Features/Hotkey/GlobalHotkey.h"
#include "Tavik/Features/Hotkey/X11Activation.h"

#include "Common/TestSupport.h"
#include "Support/XvfbServer.h"

#include <gtest/gtest.h>

#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace tavik;
using Combo = GlobalHotkey::Combo;
using tavik::test::XvfbServer;

namespace {

// Key transitions through XTEST on the server: "space+" goes down, "space-" comes up ("alt" and
// "space"); "hold" keeps what is down long enough for the server to auto-repeat it many times.
tavik::test::ProcessResult keys(const XvfbServer& server, const std::string& transitions)
{
    static const std::string script = R"(
import ctypes, sys, time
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
codes = {"alt": x11.XKeysymToKeycode(d, 0xffe9), "space": x11.XKeysymToKeycode(d, 0x20)}
x11.XkbSetAutoRepeatRate.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
x11.XkbSetAutoRepeatRate(d, 0x100, 20, 10)
for step in sys.argv[2].split():
    if step == "hold":
        x11.XSync(d, 0)
        time.sleep(0.3)
        continue
    xtst.XTestFakeKeyEvent(d, codes[step[:-1]], 1 if step[-1] == "+" else 0, 0)
x11.XSync(d, 0)
)";
    return tavik::test::runProcess(
        {"/usr/bin/python3", "-c", script, server.display().toStdString(), transitions});
}

// Presses and releases Alt+Space as a keyboard would, through XTEST.
tavik::test::ProcessResult pressAltSpace(const XvfbServer& server)
{
    return keys(server, "alt+ space+ space- alt-");
}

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

    const auto pressed = pressAltSpace(server);
    ASSERT_EQ(pressed.exitCode, 0) << pressed.err;
    EXPECT_TRUE(QTest::qWaitFor([&] { return presses == 1; }, 10000));

    // Released: the combination is free for the other client, and presses go there.
    first.unregister();
    int secondPresses = 0;
    second.onPress = [&] { ++secondPresses; };
    ASSERT_TRUE(second.registerCombo(Combo::optionSpace()));
    ASSERT_EQ(pressAltSpace(server).exitCode, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return secondPresses == 1; }, 10000));
    EXPECT_EQ(presses, 1);
}

// Holding the hot key down sends the server's auto-repeats; the application toggles once per press.
TEST(GlobalHotkeyIntegrationTest, AHeldKeyIsOnePress)
{
    XvfbServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    GlobalHotkey hotkey(server.display());
    int presses = 0;
    hotkey.onPress = [&] { ++presses; };
    ASSERT_TRUE(hotkey.registerCombo(Combo::optionSpace()));

    // Down, held through the server's repeats, up; then one short press. Events arrive in order:
    // when the second press is in, every repeat of the first has been seen.
    const auto held = keys(server, "alt+ space+ hold space- alt-");
    ASSERT_EQ(held.exitCode, 0) << held.err;
    ASSERT_EQ(pressAltSpace(server).exitCode, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses >= 2; }, 10000));
    EXPECT_EQ(presses, 2);
}

// An X client of its own in the test: windows, the server's time, and a window manager's part.
class XClient {
public:
    explicit XClient(const QString& display)
        : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~XClient() { xcb_disconnect(m_connection); }

    xcb_connection_t* connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    xcb_window_t mappedWindow()
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(m_connection, window);
        sync();
        return window;
    }

    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name),
                                  nullptr),
            &std::free);
        return reply->atom;
    }

    // The server's time now: the time of a property change on a window of ours.
    xcb_timestamp_t serverTime(xcb_window_t window)
    {
        const xcb_atom_t stamp = atom("TAVIK_TEST_STAMP");
        xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, window, stamp, XCB_ATOM_STRING, 8, 0,
                            nullptr);
        xcb_flush(m_connection);
        for (;;) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_wait_for_event(m_connection),
                                                                             &std::free);
            if (!event)
                return 0;
            if ((event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY)
                return reinterpret_cast<xcb_property_notify_event_t*>(event.get())->time;
        }
    }

    xcb_window_t focus()
    {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr), &std::free);
        return reply ? reply->focus : XCB_NONE;
    }

    void sync()
    {
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
};

// The keyboard goes to the summoned window only as of a time no older than the focus the other
// program got; the press's own time is such a time, the application's last event time is not.
TEST(GlobalHotkeyIntegrationTest, ThePressTimeActivatesWhereAnOlderTimeIsRefused)
{
    XvfbServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    XClient client(server.display());
    const xcb_window_t ours = client.mappedWindow();
    const xcb_window_t other = client.mappedWindow();
    const xcb_timestamp_t before = client.serverTime(ours);
    ASSERT_GT(before, 1u);
    // The other program takes the keyboard after this application last heard from the server.
    xcb_set_input_focus(client.connection(), XCB_INPUT_FOCUS_PARENT, other, before);
    ASSERT_EQ(client.focus(), other);
    X11Activation::activate(client.connection(), ours, before - 1);
    EXPECT_EQ(client.focus(), other) << "an older time took the keyboard";

    GlobalHotkey hotkey(server.display());
    std::optional<std::uint32_t> pressTime;
    hotkey.onPress = [&] { pressTime = hotkey.pressTime(); };
    ASSERT_TRUE(hotkey.registerCombo(Combo::optionSpace()));
    ASSERT_EQ(pressAltSpace(server).exitCode, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pressTime.has_value(); }, 10000));
    EXPECT_GE(*pressTime, before);
    EXPECT_LE(*pressTime, client.serverTime(ours));
    X11Activation::activate(client.connection(), ours, *pressTime);
    EXPECT_EQ(client.focus(), ours);
}

// Under a window manager that takes activation requests, the request goes to it with the time;
// a list of supported requests left behind by a manager that has gone is not believed.
TEST(GlobalHotkeyIntegrationTest, AWindowManagerGetsTheRequestWithTheTime)
{
    XvfbServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    XClient client(server.display());
    XClient manager(server.display());
    const xcb_window_t ours = client.mappedWindow();
    const xcb_window_t check = manager.mappedWindow();
    const xcb_atom_t activeWindow = manager.atom("_NET_ACTIVE_WINDOW");
    const xcb_atom_t supportingCheck = manager.atom("_NET_SUPPORTING_WM_CHECK");
    xcb_change_property(manager.connection(), XCB_PROP_MODE_REPLACE, manager.root(),
                        manager.atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 1, &activeWindow);
    xcb_change_property(manager.connection(), XCB_PROP_MODE_REPLACE, manager.root(), supportingCheck,
                        XCB_ATOM_WINDOW, 32, 1, &check);
    const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_change_window_attributes(manager.connection(), manager.root(), XCB_CW_EVENT_MASK, &redirect);
    manager.sync();

    // Without the check window naming itself, the list is stale: the focus is set directly.
    const xcb_timestamp_t time = client.serverTime(ours);
    X11Activation::activate(client.connection(), ours, time);
    EXPECT_EQ(client.focus(), ours);

    xcb_set_input_focus(client.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                        XCB_CURRENT_TIME);
    xcb_change_property(manager.connection(), XCB_PROP_MODE_REPLACE, check, supportingCheck, XCB_ATOM_WINDOW,
                        32, 1, &check);
    manager.sync();
    X11Activation::activate(client.connection(), ours, time);
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(nullptr, &std::free);
    while (!event || (event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
        event.reset(xcb_wait_for_event(manager.connection()));
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
    EXPECT_EQ(message->type, activeWindow);
    EXPECT_EQ(message->window, ours);
    EXPECT_EQ(message->data.data32[0], 1u) << "asked for by an application";
    EXPECT_EQ(message->data.data32[1], time);
    EXPECT_NE(client.focus(), ours) << "the manager decides";
}

} // namespace
