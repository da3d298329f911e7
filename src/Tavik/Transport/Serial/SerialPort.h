#pragma once

#include "Tavik/Transport/Serial/SerialLineConfig.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct termios;

namespace tavik {

class OutputRelay;

// One open serial line. A thread of its own reads the line, hands what it reads to the main
// thread in batches, and writes queued input in paced slices of 16 bytes. It stops reading while
// inFlightLimit bytes are on their way to a main thread that has not taken them yet, so a board
// that floods its console meets the line's own flow control (or the driver's buffer) instead of
// an ever-growing queue. That thread alone
// closes the descriptor, so a closing port can never leave a descriptor number behind that
// something else reuses while a read or a keystroke is still under way.
//
// Used on the main thread: set the handlers, open once, write, close (or drop the port).
class SerialPort {
public:
    class OpenFailure {
    public:
        enum class Kind { busy, missing, permission, other };

        static OpenFailure busy() { return OpenFailure(Kind::busy, QString()); }
        static OpenFailure missing() { return OpenFailure(Kind::missing, QString()); }
        static OpenFailure permission() { return OpenFailure(Kind::permission, QString()); }
        static OpenFailure other(QString text) { return OpenFailure(Kind::other, std::move(text)); }
        // The failure an errno of the open means.
        static OpenFailure fromErrno(int error);

        Kind kind() const { return m_kind; }
        // The sentence shown to the user.
        QString message() const;

        bool operator==(const OpenFailure&) const = default;

    private:
        OpenFailure(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
        Kind m_kind;
        QString m_text;
    };

    using OutputHandler = std::function<void(const QByteArray&)>;
    using CloseHandler = std::function<void(const QString&)>;

    static constexpr int writeSlice = 16;
    static constexpr int flushBytes = 16384;
    static constexpr int readBufferSize = 65536;
    static constexpr int inFlightLimit = 256 * 1024;

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Set before open. Called on the main thread: each batch of output in order, and once
    // "장치가 빠졌습니다" when the device goes away (never after close()).
    void setOnOutput(OutputHandler handler);
    void setOnClose(CloseHandler handler);
    // Set before open. Runs on the line's own thread at each pause between two slices of one
    // write, once the pause is over and before the next slice goes out: the one place where the
    // slices can be told apart whatever the scheduler does (tests).
    void setOnSlicePause(std::function<void()> handler);

    // Opens and configures the line and starts reading; none means success. Once per port.
    std::optional<OpenFailure> open(const QString& path, const SerialLineConfig& config);
    // Queues bytes for the reading thread to send; returns at once. Dropped once closed.
    void write(const QByteArray& bytes);
    // Stops reading and writing; the reading thread closes the descriptor. No report follows.
    void close();

    // The raw-mode line attributes for `config`, applied over the device's current ones
    // (speed excepted).
    static void applyLineSettings(struct termios& attributes, const SerialLineConfig& config);

private:
    struct Callbacks;
    struct Line;
    class Reader;

    std::shared_ptr<Callbacks> m_callbacks;
    std::shared_ptr<OutputRelay> m_relay;
    std::shared_ptr<Line> m_line;
    std::thread m_readThread;
    bool m_opened = false;
};

} // namespace tavik
