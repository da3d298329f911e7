// xterm as the oracle of what a paste sends: on a private Xvfb server, xterm runs a program that
// reads its terminal raw and keeps every byte, the text is put in the primary selection, and xterm
// pastes it (Shift+Insert), once with the program asking for bracketed paste and once without. The
// bytes it keeps must be the bytes the terminal writes for the same text.
#include "Tavik/Features/Terminal/PasteText.h"

#include "Support/XvfbServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

using namespace tavik;
using namespace tavik::test;
using namespace std::chrono_literals;

namespace {

// Asks for bracketed paste when told to, then for xterm's device attributes: once the answer is in,
// xterm has read the request before it. Then it marks itself ready, naming xterm's own window, and
// keeps what comes until the paste's last characters "ZZ" (and, bracketed, the end mark after them).
constexpr const char* rawReader = R"(import os, sys, tty
out, mode, ready = sys.argv[1:4]
tty.setraw(0)
os.write(1, (b'\x1b[?2004h' if mode == 'on' else b'') + b'\x1b[c')
answer = b''
while not answer.endswith(b'c'):
    answer += os.read(0, 1)
open(ready + '.part', 'w').write(os.environ['WINDOWID'])
os.rename(ready + '.part', ready)
end = b'ZZ\x1b[201~' if mode == 'on' else b'ZZ'
data = b''
while not data.endswith(end):
    data += os.read(0, 4096)
open(out + '.part', 'wb').write(data)
os.rename(out + '.part', out)
)";

bool waitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 2min;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(PasteTextXterm, SendsWhatXtermSendsForEveryControl)
{
    ASSERT_EQ(missingProgram({"xterm", "xclip", "xdotool", "python3"}), "");
    XvfbServer server;
    ASSERT_TRUE(server.ready()) << server.log();
    const std::map<std::string, std::string> env = {{"DISPLAY", server.display().toStdString()}};
    TempDir dir;
    writeFile(dir.file("reader.py"), rawReader);

    // Every C0 control and DEL, C1 characters, the bracket marks, CR LF and lone line ends, and
    // characters beyond ASCII.
    std::string pasted = "text";
    for (char c = 0; c < 0x20; ++c)
        pasted += std::string("<") + c + ">";
    pasted +=
        "\x7f<\xc2\x85\xc2\x9b>\x1b[201~\x1b[200~a\r\nb\rc\n\xed\x95\x9c\xea\xb8\x80 \xf0\x9f\x98\x80ZZ";
    writeFile(dir.file("pasted"), pasted);
    const QString text = QString::fromUtf8(pasted.data(), qsizetype(pasted.size()));

    for (const bool bracketed : {false, true}) {
        SCOPED_TRACE(bracketed ? "bracketed" : "plain");
        const std::string tag = bracketed ? "on" : "off";
        const std::string out = dir.file("out-" + tag);
        const std::string ready = dir.file("ready-" + tag);
        BackgroundProcess xterm({"xterm", "-u8", "-e", "python3", dir.file("reader.py"), out, tag, ready},
                                dir.file("xterm.log"), env);
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(ready); }))
            << readFile(dir.file("xterm.log"));
        BackgroundProcess selection({"xclip", "-quiet", "-selection", "primary", "-i", dir.file("pasted")},
                                    dir.file("xclip-" + tag + ".log"), env);
        // xclip says so once it holds the selection.
        ASSERT_TRUE(waitUntil([&] {
            return readFile(dir.file("xclip-" + tag + ".log")).find("Waiting") != std::string::npos;
        }));
        ProcessOptions options;
        options.env = env;
        // The window xterm names to its program: a search by process may find another of its windows.
        const std::string window = readFile(ready);
        const ProcessResult focused = runProcess({"xdotool", "windowfocus", "--sync", window}, options);
        ASSERT_EQ(focused.exitCode, 0) << focused.err;
        // Typed on the keyboard: xterm ignores keys another program sends it.
        const ProcessResult pasted = runProcess({"xdotool", "key", "shift+Insert"}, options);
        ASSERT_EQ(pasted.exitCode, 0) << pasted.err;
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(out); }));
        EXPECT_EQ(readFile(out), PasteText::bytes(PasteText::sendable(text), bracketed).toStdString());
    }
}

} // namespace
