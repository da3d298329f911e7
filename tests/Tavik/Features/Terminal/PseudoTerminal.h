#pragma once
// A pseudo-terminal pair that stands in for a USB serial adapter: code under test opens path()
// as its device; the test plays the board on the master side and "unplugs" it by closing that.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <stdexcept>
#include <utility>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace tavik::test {

class PseudoTerminal {
public:
    PseudoTerminal()
    {
        int slave = -1;
        char name[256] = {};
        if (openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        ::close(slave);
        m_path = QString::fromLocal8Bit(name);
    }
    ~PseudoTerminal() { unplug(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const QString& path() const { return m_path; }

    // Sends bytes as the board; false when they could not all be written.
    bool type(const QByteArray& bytes)
    {
        return ::write(m_master, bytes.constData(), bytes.size()) == bytes.size();
    }

    // What the device side received, once `expected` bytes arrived or the time ran out.
    QByteArray received(qsizetype expected, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        QByteArray all;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (all.size() < expected && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buffer[256];
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n > 0)
                    all.append(buffer, n);
            }
        }
        return all;
    }

    void unplug()
    {
        if (m_master >= 0)
            ::close(std::exchange(m_master, -1));
    }

private:
    int m_master = -1;
    QString m_path;
};

} // namespace tavik::test
