/*
 * Puts key input into the test's X server, through a second connection or a separate process, and
 * watches what arrives on Qt's own connection. A native event filter there counts key presses and
 * keeps their stamps while Qt's event loop runs. The clock is read on the same connection: a
 * property change on a private window comes back as a stamped event, behind the keys sent before
 * it. All this needs a QGuiApplication on the xcb platform that outlives the filter.
 */
#include "Support/KeysOnTheServer.h"

#include "Support/AwaitFuture.h"
#include "Tavik/UI/Sheets/TypingWatch.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tavik::test {

namespace {

using namespace std::chrono_literals;

// Qt reads this connection, so events caused by requests made here pass through its native event
// filters. Qt owns it, and nothing here may disconnect it.
xcb_connection_t* appConnection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

std::uint32_t atom(const char* name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(appConnection(), xcb_intern_atom(appConnection(), 0, std::strlen(name), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : XCB_NONE;
}

} // namespace

void sendKeyFromAnotherProgram(std::uint32_t window, std::uint32_t keysym)
{
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(nullptr, nullptr), &xcb_disconnect);
    // xcb_connect returns an object even when it fails, so the error is asked for rather than a
    // null tested. The assertion leaves only this function: the caller runs on.
    ASSERT_EQ(xcb_connection_has_error(connection.get()), 0) << "no connection to the test's X server";
    const std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(connection.get()), &xcb_key_symbols_free);
    const std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
        xcb_key_symbols_get_keycode(symbols.get(), keysym), &std::free);
    ASSERT_TRUE(codes && *codes != XCB_NO_SYMBOL) << "no key makes " << keysym;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        // A release has the same layout as a press, so one struct serves both. Its state stays
        // zero: no modifier is held.
        xcb_key_press_event_t key{};
        key.response_type = type;
        key.detail = *codes;
        key.time = XCB_CURRENT_TIME;
        key.root = root;
        key.event = window;
        key.child = XCB_NONE;
        key.same_screen = 1;
        xcb_send_event(connection.get(), 1, window, XCB_EVENT_MASK_KEY_PRESS,
                       reinterpret_cast<const char*>(&key));
    }
    // The server has taken both before the connection goes.
    std::free(xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
}

ServerStamps::ServerStamps()
{
    xcb_connection_t* c = appConnection();
    m_window = xcb_generate_id(c);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Never mapped, the window only carries the clock property; the event mask has the server
    // report each change of it to this connection.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window,
                      xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    m_clock = atom("_TAVIK_TEST_CLOCK");
    m_shownMark = atom("_TAVIK_QUESTION_SHOWN");
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ServerStamps::~ServerStamps()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
    xcb_destroy_window(appConnection(), m_window);
    xcb_flush(appConnection());
}

std::uint32_t ServerStamps::now()
{
    // A stamp left from an earlier call would end the wait below at once.
    m_now.reset();
    // Appending nothing leaves the property's contents alone, yet the server still answers with a
    // PropertyNotify that carries its time.
    xcb_change_property(appConnection(), XCB_PROP_MODE_APPEND, m_window, m_clock, XCB_ATOM_CARDINAL, 32, 0,
                        nullptr);
    xcb_flush(appConnection());
    EXPECT_TRUE(processEventsUntil([&] { return m_now.has_value(); }, 30s)) << "the server never answered";
    return m_now.value_or(0);
}

void ServerStamps::waitUntil(std::uint32_t at)
{
    // Stamps are 32-bit milliseconds that wrap, so the difference is read as signed: with `at`
    // 0xFFFFFFF0 and the clock at 0x10 it is 32, and the moment has passed.
    ASSERT_TRUE(processEventsUntil([&] { return std::int32_t(now() - at) >= 0; }, 60s));
}

void ServerStamps::pauseAfterTheLastKey(std::chrono::milliseconds pause)
{
    // Reads the keys still on their way, so that the stamps compared below are up to date.
    now();
    // The application's own last key, which may have come before these stamps began.
    std::uint32_t last = TypingWatch::of().lastStamp().value_or(lastKey);
    // lastKey means nothing until a press has been counted. The later stamp wins: 5000 from the
    // application, 5200 here and a pause of 700 wait for 5900.
    if (keys > 0 && TypingWatch::before(last, lastKey))
        last = lastKey;
    waitUntil(last + std::uint32_t(pause.count()));
}

bool ServerStamps::nativeEventFilter(const QByteArray& type, void* message, qintptr*)
{
    if (type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event made by SendEvent: 0x82 becomes 2, XCB_KEY_PRESS, so keys sent
    // that way count too.
    const int kind = event->response_type & ~0x80;
    if (kind == XCB_KEY_PRESS) {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (keys++ == 0)
            firstKey = key->time;
        lastKey = key->time;
    } else if (kind == XCB_PROPERTY_NOTIFY) {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (property->window == m_window && property->atom == m_clock)
            m_now = property->time;
        // A window's properties go with it, each told as deleted: the window of a question that has
        // gone is no drawing of the next.
        else if (property->atom == m_shownMark && property->state == XCB_PROPERTY_NEW_VALUE)
            drawn.emplace_back(property->time, keys);
    }
    return false;
}

TypingHand::TypingHand(const std::string& line, int delay)
{
    // A line break in the text is typed as Return.
    m_process.start(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                QString::number(delay), QString::fromStdString(line + "\n")});
}

TypingHand::TypingHand(const std::vector<std::string>& keys, int delay)
{
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QString::number(delay)};
    for (const std::string& key : keys)
        arguments.append(QString::fromStdString(key));
    m_process.start(QStringLiteral("xdotool"), arguments);
}

TypingHand::TypingHand(const QStringList& commands) : TypingHand(QStringLiteral("xdotool"), commands) {}

TypingHand::TypingHand(const QString& program, const QStringList& arguments)
{
    m_process.start(program, arguments);
}

// With "hello", a pause after 2 and a length of 1500 ms, the shell types "he", sleeps 1.5 s, then
// types "llo" and Return. The text goes in as positional parameters, so the shell does not expand
// it. `pause->after` must not exceed the line's length, or substr throws.
TypingHand TypingHand::typist(const std::string& line, int delay, std::optional<Pause> pause)
{
    if (!pause)
        return TypingHand(line, delay);
    // xdotool's type takes every word after it as text: the two halves are typed by two runs, the
    // pause between them.
    return TypingHand(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral(R"(xdotool type --delay "$1" "$2" && sleep "$3" && xdotool type --delay "$1" "$4")"),
         QStringLiteral("sh"), QString::number(delay), QString::fromStdString(line.substr(0, pause->after)),
         QString::number(double(pause->length.count()) / 1000.0),
         QString::fromStdString(line.substr(pause->after) + "\n")});
}

TypingHand::~TypingHand()
{
    // Destroying a QProcess kills a program still running, so the typing first gets up to a minute
    // to end.
    m_process.waitForFinished(60'000);
}

::testing::AssertionResult TypingHand::done()
{
    // Events are processed during the wait, so the application reads keys as they are typed. The
    // whole typing, pause included, must fit in the 120 s.
    if (!processEventsUntil([&] { return finished(); }, 120s))
        return ::testing::AssertionFailure() << "xdotool never finished";
    if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)
        return ::testing::AssertionFailure()
               << "xdotool failed: " << m_process.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace tavik::test
