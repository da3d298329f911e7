#pragma once
// A pseudo-terminal pair that stands in for a USB serial adapter: code under test opens path()
// as its device; the test plays the board on the master side and "unplugs" it by closing that.
//
// path() is a link of the test's own to the terminal's slave side, removed on unplug: once the
// slave is let go the kernel hands its /dev/pts number to the next pseudo-terminal (often one of
// another test running at the same time), so the slave's own name could come back as a device.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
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
        char folder[] = "/tmp/tavik-board-XXXXXX";
        if (!::mkdtemp(folder))
            throw std::runtime_error("mkdtemp failed");
        m_folder = folder;
        m_link = m_folder + "/ttyUSB0";
        if (::symlink(name, m_link.c_str()) != 0)
            throw std::runtime_error("symlink failed");
        m_path = QString::fromStdString(m_link);
    }
    ~PseudoTerminal()
    {
        unplug();
        ::rmdir(m_folder.c_str());
    }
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

    // The board is gone for good: its link goes first, then the master side.
    void unplug()
    {
        ::unlink(m_link.c_str());
        if (m_master >= 0)
            ::close(std::exchange(m_master, -1));
    }

private:
    int m_master = -1;
    std::string m_folder;
    std::string m_link;
    QString m_path;
};

} // namespace tavik::test
