#include "Support/XvfbServer.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <signal.h>

namespace tavik::test {

namespace {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Only a hang ends a wait: on two cores beside busy loops Xvfb or twm has taken more than 15 s to
// come up.
constexpr std::chrono::seconds hangBound(90);

// Tells the case's own process which twm manages its server.
constexpr const char* windowManagerVariable = "TAVIK_TEST_WINDOW_MANAGER_PID";

} // namespace

XvfbServer::XvfbServer(QSize screen) : m_log(m_dir.file("xvfb.log"))
{
    // Xvfb takes a free display itself and names it on its standard output (the log): tests that
    // pick a number each could pick the same one and share a server.
    m_server = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                                 std::to_string(screen.width()) + "x" + std::to_string(screen.height()) +
                                     "x24"},
        m_log);
    m_ready = waitFor(
        [this] {
            if (m_display.isEmpty()) {
                for (const QString& line : QString::fromStdString(readFile(m_log)).split(QLatin1Char('\n'))) {
                    bool number = false;
                    line.trimmed().toInt(&number);
                    if (number)
                        m_display = QLatin1Char(':') + line.trimmed();
                }
                if (m_display.isEmpty())
                    return false;
            }
            xcb_connection_t* c = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
            const bool ok = !xcb_connection_has_error(c);
            xcb_disconnect(c);
            return ok;
        },
        hangBound);
}

std::string XvfbServer::log() const
{
    std::string text = readFile(m_log);
    if (m_windowManager)
        text += readFile(m_dir.file("twm.log"));
    return text;
}

bool XvfbServer::startTwm()
{
    // Every font twm draws with is named: its defaults live in font packages Xvfb does not bring, and
    // without them twm quits at the first window it frames. "fixed" is built into the server.
    writeFile(m_dir.file("twmrc"), "RandomPlacement\nUsePPosition \"on\"\n"
                                   "TitleFont \"fixed\"\nMenuFont \"fixed\"\nIconFont \"fixed\"\n"
                                   "ResizeFont \"fixed\"\nIconManagerFont \"fixed\"\n");
    m_windowManager = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"twm", "-display", m_display.toStdString(), "-f", m_dir.file("twmrc")},
        m_dir.file("twm.log"));
    // A manager asks for the root window's map and configure requests; once it has, every window
    // mapped after it is its.
    xcb_connection_t* c = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const bool managing = waitFor(
        [&] {
            if (!m_windowManager->running())
                return true;
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr);
            const bool redirected =
                attributes && (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
            std::free(attributes);
            return redirected;
        },
        hangBound);
    xcb_disconnect(c);
    return managing && m_windowManager->running();
}

namespace {

// The state letter of a process, as /proc shows it ('T' once stopped); '?' when unreadable.
char processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(") ");
    return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

} // namespace

StillWindowManager::StillWindowManager()
{
    const char* variable = std::getenv(windowManagerVariable);
    const pid_t pid = variable ? std::atoi(variable) : 0;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (pid <= 0 || xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    // twm grabs the server while it handles some events: stopped inside such a grab it would freeze
    // every client. A stop is only counted once twm has really stopped (the signal lands at its next
    // pass through the kernel) and the server, given time to read whatever twm wrote before it
    // stopped, still answers another client; otherwise twm goes on and is stopped again.
    const auto answered = [c](std::chrono::milliseconds within) {
        const xcb_get_input_focus_cookie_t asked = xcb_get_input_focus(c);
        xcb_flush(c);
        void* reply = nullptr;
        const auto until = std::chrono::steady_clock::now() + within;
        while (!reply && std::chrono::steady_clock::now() < until) {
            xcb_generic_error_t* error = nullptr;
            if (xcb_poll_for_reply(c, asked.sequence, &reply, &error) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::free(error);
        }
        std::free(reply);
        return reply != nullptr;
    };
    for (int attempt = 0; attempt < 100 && m_pid <= 0; ++attempt) {
        if (::kill(pid, SIGSTOP) != 0)
            break;
        bool stopped = false;
        for (int look = 0; look < 250 && !stopped; ++look) {
            stopped = processState(pid) == 'T';
            if (!stopped)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (stopped && answered(std::chrono::milliseconds(500))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (answered(std::chrono::milliseconds(500))) {
                m_pid = pid;
                break;
            }
        }
        ::kill(pid, SIGCONT);
        // Whatever was asked and not answered is answered once twm lets go.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
}

StillWindowManager::~StillWindowManager()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGCONT);
}

bool ranOnItsOwnServerUnderTwm(const OwnServer& own)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return false;
    const std::string missing = missingProgram({"Xvfb", "twm", "xdotool"});
    if (!missing.empty()) {
        ADD_FAILURE() << missing << " is not installed; scripts/setup installs it";
        return true;
    }
    XvfbServer server(own.screen);
    if (!server.ready() || !server.startTwm()) {
        ADD_FAILURE() << "no X server with twm: " << server.log();
        return true;
    }
    // The cases type through another program, which a loaded machine may stop between a key's press
    // and its release for longer than the server's repeat delay: the server would type the key again.
    xcb_connection_t* c = xcb_connect(server.display().toLocal8Bit().constData(), nullptr);
    if (!xcb_connection_has_error(c)) {
        const std::uint32_t off = XCB_AUTO_REPEAT_MODE_OFF;
        xcb_change_keyboard_control(c, XCB_KB_AUTO_REPEAT_MODE, &off);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    xcb_disconnect(c);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ProcessOptions options;
    options.env = own.env;
    options.env.insert_or_assign("DISPLAY", server.display().toStdString());
    options.env.insert_or_assign("TAVIK_TEST_PLATFORM", "xcb");
    options.env.insert_or_assign(windowManagerVariable, std::to_string(server.windowManagerPid()));
    options.timeout = std::chrono::seconds(300);
    const ProcessResult result =
        runProcess({QCoreApplication::applicationFilePath().toStdString(),
                    std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                   options);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err << server.log();
    return true;
}

void xdotool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "xdotool");
    const ProcessResult result = runProcess(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

} // namespace tavik::test
