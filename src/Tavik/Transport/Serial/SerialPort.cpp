#include "Tavik/Transport/Serial/SerialPort.h"

#include "Tavik/Transport/OutputRelay.h"
#include "Tavik/Transport/Serial/SerialBaud.h"
#include "Tavik/Transport/Serial/SerialSpeed.h"
#include "Tavik/Transport/Serial/SleepInhibitor.h"

#include <QCoreApplication>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace tavik {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto flushInterval = std::chrono::milliseconds(8);
constexpr auto slicePause = std::chrono::milliseconds(2);

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<speed_t> standardSpeed(qint64 speed)
{
    switch (speed) {
    case 50:
        return B50;
    case 75:
        return B75;
    case 110:
        return B110;
    case 134:
        return B134;
    case 150:
        return B150;
    case 200:
        return B200;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return std::nullopt;
    }
}

} // namespace

struct SerialPort::Callbacks {
    OutputHandler onOutput;
    CloseHandler onClose;
};

// What the main thread and the reading thread share. fd, closed and pendingWrites only under
// the lock; wakeFd is fixed for the port's life and closed by the port after the thread ended.
// inFlight counts output handed to the main thread and not yet taken there.
struct SerialPort::Line {
    std::mutex lock;
    int fd = -1;
    bool closed = false;
    std::deque<QByteArray> pendingWrites;
    int wakeFd = -1;
    qint64 baudRate = 9600;
    std::atomic<qsizetype> inFlight{0};
    // Keeps the machine awake from open until the line ends, however it ends.
    std::shared_ptr<SleepInhibitor> awake;
    // Set before the thread starts and read by it alone.
    std::function<void()> onSlicePause;

    bool isClosed()
    {
        std::lock_guard guard(lock);
        return closed;
    }

    void wake() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
};

namespace {

enum class Wait { ready, woken, timedOut, closed };

} // namespace

// The reading thread's side of a port.
class SerialPort::Reader {
public:
    Reader(std::shared_ptr<SerialPort::Line> line, int fd, std::shared_ptr<OutputRelay> relay)
        : m_line(std::move(line)), m_fd(fd), m_relay(std::move(relay)), m_buffer(SerialPort::readBufferSize)
    {}

    void run()
    {
        pthread_setname_np(pthread_self(), "tavik-serial");
        m_lastFlush = Clock::now();
        bool unexpected = false;
        for (;;) {
            if (m_line->isClosed())
                break;
            if (!drainWrites())
                break;
            if (m_line->inFlight.load() >= SerialPort::inFlightLimit) {
                // The main thread is behind: read on once it has taken some (it wakes us).
                flush();
                if (m_line->inFlight.load() >= SerialPort::inFlightLimit &&
                    wait(0, std::nullopt, true) == Wait::closed)
                    break;
                continue;
            }
            const ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (n > 0) {
                m_pending.append(m_buffer.data(), n);
                if (m_pending.size() >= SerialPort::flushBytes || Clock::now() - m_lastFlush >= flushInterval)
                    flush();
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                // The line went quiet: hand over what there is, then sleep until input, queued
                // writes or close.
                flush();
                if (wait(POLLIN, std::nullopt, true) == Wait::closed)
                    break;
                continue;
            }
            // End of file or a hard error: the device is gone.
            unexpected = true;
            break;
        }
        // What was read before the end still reaches the terminal, ahead of the report.
        flush();
        finish(unexpected);
    }

private:
    // Waits until the descriptor has `events` (none: only the deadline or close), the port is
    // closed, or the deadline passes. A wake-up from queued writes ends the wait only when
    // `wakeEnds`; pacing waits sit it out.
    Wait wait(short events, std::optional<Clock::time_point> deadline, bool wakeEnds = false)
    {
        for (;;) {
            if (m_line->isClosed())
                return Wait::closed;
            timespec timeout{};
            timespec* timeoutPointer = nullptr;
            if (deadline) {
                const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
                timeoutPointer = &timeout;
            }
            pollfd fds[2] = {{m_line->wakeFd, POLLIN, 0}, {m_fd, events, 0}};
            const int count = ::ppoll(fds, events ? 2 : 1, timeoutPointer, nullptr);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                return Wait::timedOut;
            }
            bool woken = false;
            if (fds[0].revents & POLLIN) {
                std::uint64_t value = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_line->wakeFd, &value, sizeof value);
                woken = true;
            }
            if (events && fds[1].revents)
                return Wait::ready;
            if (woken && wakeEnds)
                return m_line->isClosed() ? Wait::closed : Wait::woken;
            if (deadline && Clock::now() >= *deadline)
                return Wait::timedOut;
            if (!deadline && !events)
                return Wait::timedOut;
        }
    }

    // Sends the queued input in slices of 16 bytes, pausing after each slice but the last of
    // its write until the line has drained (bounded, so a line held by flow control cannot
    // hang the thread) plus 2 ms. False when the port was closed meanwhile.
    bool drainWrites()
    {
        for (;;) {
            std::deque<QByteArray> queue;
            {
                std::lock_guard guard(m_line->lock);
                queue.swap(m_line->pendingWrites);
            }
            if (queue.empty())
                return true;
            for (const QByteArray& bytes : queue) {
                for (qsizetype offset = 0; offset < bytes.size(); offset += SerialPort::writeSlice) {
                    if (m_line->isClosed())
                        return false;
                    const qsizetype length =
                        std::min<qsizetype>(SerialPort::writeSlice, bytes.size() - offset);
                    if (!writeSlice(bytes.constData() + offset, length))
                        return false;
                    if (offset + length < bytes.size()) {
                        if (!waitForDrain())
                            return false;
                        if (wait(0, Clock::now() + slicePause) == Wait::closed)
                            return false;
                        if (m_line->onSlicePause)
                            m_line->onSlicePause();
                    }
                }
            }
        }
    }

    // False only when the port was closed while waiting; a hard error loses the slice.
    bool writeSlice(const char* data, qsizetype length)
    {
        while (length > 0) {
            const ssize_t n = ::write(m_fd, data, static_cast<size_t>(length));
            if (n > 0) {
                data += n;
                length -= n;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (wait(POLLOUT, std::nullopt) == Wait::closed)
                    return false;
                continue;
            }
            return true;
        }
        return true;
    }

    // Waits until the driver's output queue is empty, at most about four times as long as one
    // slice takes on the wire. False when the port was closed meanwhile.
    bool waitForDrain()
    {
        const auto sliceTime = std::chrono::microseconds(SerialPort::writeSlice * 12 * 1'000'000LL /
                                                         std::max<qint64>(1, m_line->baudRate));
        const auto deadline = Clock::now() + std::chrono::milliseconds(50) + 4 * sliceTime;
        for (;;) {
            int queued = 0;
            if (::ioctl(m_fd, TIOCOUTQ, &queued) != 0 || queued <= 0)
                return true;
            if (Clock::now() >= deadline)
                return true;
            if (wait(0, std::min(deadline, Clock::now() + std::chrono::milliseconds(1))) == Wait::closed)
                return false;
        }
    }

    void flush()
    {
        if (m_pending.isEmpty())
            return;
        m_line->inFlight += m_pending.size();
        m_relay->push(m_pending);
        m_pending.clear();
        m_lastFlush = Clock::now();
    }

    void finish(bool unexpected)
    {
        bool wasOpen = false;
        std::shared_ptr<SleepInhibitor> awake;
        {
            std::lock_guard guard(m_line->lock);
            if (m_line->fd >= 0) {
                // A pseudo-terminal outlives this descriptor and would keep refusing opens.
                ::ioctl(m_line->fd, TIOCNXCL);
                ::close(m_line->fd);
                m_line->fd = -1;
                wasOpen = true;
            }
            m_line->closed = true;
            m_line->pendingWrites.clear();
            awake = std::exchange(m_line->awake, nullptr);
        }
        if (awake)
            awake->release();
        if (!wasOpen || !unexpected)
            return;
        m_relay->end(QCoreApplication::translate("Tavik", "장치가 빠졌습니다"));
    }

    std::shared_ptr<SerialPort::Line> m_line;
    const int m_fd;
    const std::shared_ptr<OutputRelay> m_relay;
    std::vector<char> m_buffer;
    QByteArray m_pending;
    Clock::time_point m_lastFlush;
};

SerialPort::OpenFailure SerialPort::OpenFailure::fromErrno(int error)
{
    switch (error) {
    case EBUSY:
    case EAGAIN:
        return busy();
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return missing();
    case EPERM:
    case EACCES:
        return permission();
    default:
        return other(systemError(error));
    }
}

QString SerialPort::OpenFailure::message() const
{
    switch (m_kind) {
    case Kind::busy:
        return QCoreApplication::translate(
            "Tavik", "다른 프로그램이 장치를 잡고 있습니다 — picocom·screen·Arduino IDE 등을 닫으십시오");
    case Kind::missing:
        return QCoreApplication::translate("Tavik", "장치가 없습니다 — 빠졌거나 자리가 바뀌었습니다");
    case Kind::permission:
        return QCoreApplication::translate("Tavik", "장치를 열 권한이 없습니다");
    case Kind::other:
        return m_text;
    }
    return m_text;
}

SerialPort::SerialPort() : m_callbacks(std::make_shared<Callbacks>()), m_line(std::make_shared<Line>())
{
    // Batches as the line is read: at most one flush's worth plus one read each.
    const std::weak_ptr<Callbacks> callbacks = m_callbacks;
    const std::weak_ptr<Line> line = m_line;
    m_relay = OutputRelay::create(
        [callbacks, line](const QByteArray& batch) {
            if (auto alive = callbacks.lock(); alive && alive->onOutput) {
                const auto handler = alive->onOutput;
                handler(batch);
            }
            if (const auto shared = line.lock()) {
                const qsizetype before = shared->inFlight.fetch_sub(batch.size());
                if (before >= inFlightLimit && shared->wakeFd >= 0)
                    shared->wake();
            }
        },
        [callbacks](const QString& message) {
            if (auto alive = callbacks.lock(); alive && alive->onClose) {
                const auto handler = alive->onClose;
                handler(message);
            }
        },
        flushBytes - 1 + readBufferSize);
}

SerialPort::~SerialPort()
{
    close();
    // A port that never started its thread may still hold nothing but its wake-up descriptor.
    if (m_line->wakeFd >= 0)
        ::close(m_line->wakeFd);
}

void SerialPort::setOnOutput(OutputHandler handler)
{
    m_callbacks->onOutput = std::move(handler);
}

void SerialPort::setOnClose(CloseHandler handler)
{
    m_callbacks->onClose = std::move(handler);
}

void SerialPort::setOnSlicePause(std::function<void()> handler)
{
    m_line->onSlicePause = std::move(handler);
}

void SerialPort::applyLineSettings(struct termios& attributes, const SerialLineConfig& config)
{
    ::cfmakeraw(&attributes);
    attributes.c_cflag &= ~(CSIZE | CSTOPB | CREAD | PARENB | PARODD | CLOCAL | CRTSCTS);
    attributes.c_cflag |= CREAD | CLOCAL;
    switch (config.dataBits) {
    case 5:
        attributes.c_cflag |= CS5;
        break;
    case 6:
        attributes.c_cflag |= CS6;
        break;
    case 7:
        attributes.c_cflag |= CS7;
        break;
    default:
        attributes.c_cflag |= CS8;
        break;
    }
    if (config.stopBits == 2)
        attributes.c_cflag |= CSTOPB;
    switch (config.parity) {
    case SerialParity::none:
        break;
    case SerialParity::even:
        attributes.c_cflag |= PARENB;
        break;
    case SerialParity::odd:
        attributes.c_cflag |= PARENB | PARODD;
        break;
    }
    if (config.flowControl == SerialFlowControl::rtsCts)
        attributes.c_cflag |= CRTSCTS;
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 0;
}

std::optional<SerialPort::OpenFailure> SerialPort::open(const QString& path, const SerialLineConfig& config)
{
    if (m_opened)
        return OpenFailure::other(QCoreApplication::translate("Tavik", "이미 열린 포트입니다"));

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return OpenFailure::fromErrno(errno);
    auto fail = [fd](OpenFailure failure) {
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return std::optional<OpenFailure>(std::move(failure));
    };
    // Exclusive use: the lock that picocom and screen respect, and the terminal's own exclusive
    // mode, which refuses every further open (a program that takes no lock would otherwise read
    // bytes meant for us).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? OpenFailure::busy() : OpenFailure::fromErrno(errno));
    if (::ioctl(fd, TIOCEXCL) != 0)
        return fail(OpenFailure::other(systemError(errno)));

    const auto refusedSpeed = [&](const QString& why) {
        return OpenFailure::other(
            QCoreApplication::translate("Tavik", "이 장치는 %1 bps를 받지 않습니다 (%2)")
                .arg(QString::number(config.baudRate), why));
    };
    // A speed the kernel cannot even carry is refused, never cut down to one it can.
    if (config.baudRate < 1 || config.baudRate > SerialSpeed::largest)
        return fail(refusedSpeed(systemError(EINVAL)));

    struct termios attributes {};
    if (::tcgetattr(fd, &attributes) != 0)
        return fail(OpenFailure::other(systemError(errno)));
    applyLineSettings(attributes, config);
    const auto standard = standardSpeed(config.baudRate);
    ::cfsetspeed(&attributes, standard.value_or(B9600));
    if (::tcsetattr(fd, TCSANOW, &attributes) != 0)
        return fail(OpenFailure::other(systemError(errno)));
    if (!standard) {
        if (const int error = SerialSpeed::setCustom(fd, config.baudRate); error != 0)
            return fail(refusedSpeed(systemError(error)));
        // Drivers that cannot make a speed often set another one instead of failing (a fallback
        // to 9600, their highest rate): read it back rather than run at a speed nobody chose.
        const auto set = SerialSpeed::current(fd);
        if (set && !SerialSpeed::driverTakes(config.baudRate, *set))
            return fail(refusedSpeed(QCoreApplication::translate("Tavik", "드라이버가 %1 bps로 바꿉니다")
                                         .arg(QString::number(*set))));
    }
    ::tcflush(fd, TCIOFLUSH);
    int lines = TIOCM_DTR;
    if (config.flowControl == SerialFlowControl::none)
        lines |= TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);

    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return fail(OpenFailure::other(systemError(errno)));
    // A long firmware load on an idle laptop must not be cut by suspend.
    auto awake = SleepInhibitor::request(QCoreApplication::translate("Tavik", "직렬 콘솔 읽기"));
    {
        std::lock_guard guard(m_line->lock);
        m_line->fd = fd;
        m_line->wakeFd = wakeFd;
        m_line->baudRate = config.baudRate;
        m_line->awake = std::move(awake);
    }
    m_opened = true;
    auto reader = std::make_shared<Reader>(m_line, fd, m_relay);
    m_readThread = std::thread([reader]() { reader->run(); });
    return std::nullopt;
}

void SerialPort::write(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard guard(m_line->lock);
        if (m_line->closed)
            return;
        m_line->pendingWrites.push_back(bytes);
    }
    if (m_line->wakeFd >= 0)
        m_line->wake();
}

void SerialPort::close()
{
    {
        std::lock_guard guard(m_line->lock);
        m_line->closed = true;
    }
    if (m_line->wakeFd >= 0)
        m_line->wake();
    if (m_readThread.joinable())
        m_readThread.join();
}

} // namespace tavik
