#pragma once
// Keys typed through the test's X server as a hand types them, and what the application's
// connection to it carries, as the server stamped it.

#include <QAbstractNativeEventFilter>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::test {

// Every key press the application reads, and the moment each question was first drawn (its guard's
// mark), with the server's stamps. It also reads the server's clock, in order with the keys: once
// it has, every key typed before has been read.
class ServerStamps : public QAbstractNativeEventFilter {
public:
    ServerStamps();
    ~ServerStamps() override;
    ServerStamps(const ServerStamps&) = delete;
    ServerStamps& operator=(const ServerStamps&) = delete;

    // The server's time now; every key it stamped before has been read by the application.
    std::uint32_t now();
    // Returns once the server's clock has passed `at`.
    void waitUntil(std::uint32_t at);
    // A pause in typing: the server's clock passes the last key by `pause`, and a little more.
    void pauseAfterTheLastKey(std::chrono::milliseconds pause);

    int keys = 0;
    std::uint32_t firstKey = 0;
    std::uint32_t lastKey = 0;
    // When each question was first drawn, and how many keys had been read by then.
    std::vector<std::pair<std::uint32_t, int>> drawn;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;

private:
    std::uint32_t m_window = 0;
    std::uint32_t m_clock = 0;
    std::uint32_t m_shownMark = 0;
    std::optional<std::uint32_t> m_now;
};

// A key another program sends straight to `window` through a connection of its own, as an on-screen
// keyboard does (XSendEvent): a press and a release with no time, whatever window has the keyboard.
// Not xdotool's --window, which types through the keyboard when the window has it. A window gone
// before the release is no fault of the sender's.
void sendKeyFromAnotherProgram(std::uint32_t window, std::uint32_t keysym);
constexpr std::uint32_t returnKeysym = 0xff0d;

// xdotool typing in a process of its own while the application runs on, `delay` milliseconds a key,
// as a hand types: a line and Return, or keys by their names.
class TypingHand {
public:
    TypingHand(const std::string& line, int delay);
    TypingHand(const std::vector<std::string>& keys, int delay);
    // xdotool's own commands, chained.
    explicit TypingHand(const QStringList& commands);

    struct Pause {
        std::size_t after = 0;
        std::chrono::milliseconds length{0};
    };
    // A line and Return at `delay` milliseconds a key, with one pause after the first `pause->after`
    // characters.
    static TypingHand typist(const std::string& line, int delay, std::optional<Pause> pause);
    ~TypingHand();
    TypingHand(const TypingHand&) = delete;
    TypingHand& operator=(const TypingHand&) = delete;

    bool finished() const { return m_process.state() == QProcess::NotRunning; }
    // Waits until the whole line is typed.
    ::testing::AssertionResult done();

private:
    TypingHand(const QString& program, const QStringList& arguments);

    QProcess m_process;
};

} // namespace tavik::test
