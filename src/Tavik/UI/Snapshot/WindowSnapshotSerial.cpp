// The demonstration serial console: a pseudo-terminal stands in for a USB serial adapter and a
// thread on its master side plays a development board.
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"
#include "Tavik/Transport/Serial/SerialLineConfig.h"
#include "Tavik/UI/Snapshot/WindowSnapshot.h"
#include "Tavik/UI/Snapshot/WindowSnapshotState.h"

#include <QSettings>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace tavik {

namespace {

// Turns one Latin-1 byte into UTF-8. From 0x80 up, the top two bits go into the lead byte and the
// low six into the second: 0xE9 becomes 0xC3 0xA9.
std::string utf8OfLatin1(unsigned char byte)
{
    if (byte < 0x80)
        return std::string(1, char(byte));
    return {char(0xC0 | (byte >> 6)), char(0x80 | (byte & 0x3F))};
}

} // namespace

// Takes over `master`, which the destructor closes. The thread starts last because loop() reads
// both `master_` and `wake_`.
FakeSerialConsole::FakeSerialConsole(int master) : master_(master)
{
    // Without a pipe both ends stay -1, which loop() and the destructor test before using them.
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { loop(); });
}

// The order matters: wake the thread, join it, then close. Closing the descriptors first would let
// their numbers be reused while loop() still polls or reads them.
FakeSerialConsole::~FakeSerialConsole()
{
    // The byte's value is never read; its presence in the pipe is enough to end the poll.
    if (wake_[1] >= 0) {
        const char stop = 1;
        [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
    }
    if (thread_.joinable())
        thread_.join();
    ::close(master_);
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

void FakeSerialConsole::say(const std::string& text) const
{
    // Sends up to the first NUL, or the whole text when it has none.
    const auto length = ::strnlen(text.c_str(), text.size());
    [[maybe_unused]] const auto written = ::write(master_, text.data(), length);
}

// The board: boot log, a login, and answers to a few commands, until it is closed.
void FakeSerialConsole::loop()
{
    say("\r\nU-Boot 2024.01 (Aug 18 2026)\r\nHit any key to stop autoboot:  0\r\n");
    for (int n = 1; n <= 40; ++n)
        say("[    " + std::to_string(n) + ".000000] init: line " + std::to_string(n) + "\r\n");
    say("board login: ");

    // The line so far and the echo state outlive a single read, which may bring half a line or
    // several.
    std::string line;
    bool hidden = false;
    std::array<unsigned char, 256> buffer{};
    for (;;) {
        // With no pipe only the first entry is polled, and the second keeps its zero `revents`, so
        // the stop test below stays false.
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Tested before the read, so a stop wins over input still waiting.
        if (fds[1].revents != 0)
            return;
        const auto count = ::read(master_, buffer.data(), buffer.size());
        // On Linux the master's read fails once no slave is open, which ends the thread; the
        // descriptor stays open until the destructor.
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i) {
            const unsigned char byte = buffer[std::size_t(i)];
            // Enter arrives as a carriage return. Other bytes below 32, line feed included, are
            // dropped.
            if (byte == 13) {
                say("\r\n");
                // "root" mutes the echo for the next line only. Whatever that line holds, the
                // following Enter turns the echo on again.
                hidden = line == "root";
                if (line == "root")
                    say("Password: ");
                else if (line == "ls")
                    say("bin  etc  lib  usr  var\r\nroot@board:~# ");
                else if (line == "cat /etc/hostname")
                    say("board\r\nroot@board:~# ");
                else
                    say("root@board:~# ");
                line.clear();
            } else if (byte >= 32) {
                // Each byte is one Latin-1 character, never part of a UTF-8 sequence.
                const auto character = utf8OfLatin1(byte);
                line += character;
                if (!hidden)
                    say(character);
            }
        }
    }
}

void WindowSnapshot::openFakeSerialSession(AppState& state)
{
    int master = -1;
    int slave = -1;
    std::array<char, 128> name{};
    if (::openpty(&master, &slave, name.data(), nullptr, nullptr) != 0)
        return;
    ::close(slave);
    // Only the slave's path is needed from here on: startSerial() is given the path, not the
    // descriptor.
    const QString slavePath = QString::fromLocal8Bit(name.data());
    auto& s = windowSnapshotState();
    // Ends an earlier demonstration console and joins its thread. When openpty() fails, that
    // console is left running.
    s.closeMaster();

    Site site;
    site.name = QStringLiteral("개발 보드 (시험)");
    site.settings.baudRate = 1500000;
    site.kind = SiteKind::serial;
    SerialDeviceIdentity device;
    device.vendorID = 0x303A;
    device.productID = 0x1001;
    device.serialNumber = QStringLiteral("SHOT");
    device.lastPath = slavePath;
    device.name = QStringLiteral("ESP32-S3");
    site.serialDevice = device;

    auto session = state.sessions().open(site, state.store().resolved(site), false, false);
    // No console owns the master yet, so this exit must close it itself.
    if (!session) {
        ::close(master);
        return;
    }
    // The pseudo-terminal carries any speed; the port opens at the usual one.
    (void)session->terminal()->startSerial(slavePath, SerialLineConfig{});
    session->setState(ConnectionState::connected());
    // Started once the terminal holds the slave open: before that the master only reads a hang-up.
    s.console = std::make_unique<FakeSerialConsole>(master);

    // The demonstration password is a setting, so that no password is built into the program.
    const QString password =
        QSettings().value(QStringLiteral("shotDemoPassword"), QStringLiteral("pelkam4")).toString();
    const QStringList typed{QStringLiteral("root"), password, QStringLiteral("ls"),
                            QStringLiteral("cat /etc/hostname")};
    // The timers hold the session weakly, so a session gone before one fires is skipped, not kept
    // alive.
    std::weak_ptr<Session> weak = session;
    for (int i = 0; i < typed.size(); ++i) {
        // Lines go out at 0.3, 0.65, 1.0 and 1.35 seconds. The order is fixed by loop(): the
        // second line must follow "root" to be taken while the echo is off.
        after(0.3 + 0.35 * i, [weak, line = typed.at(i)] {
            if (const auto s = weak.lock())
                s->terminal()->write((line + QStringLiteral("\r")).toUtf8(), false);
        });
    }
    // Runs 0.65 seconds after the last typed line, leaving the board time to answer.
    after(2.0, [weak] {
        const auto s = weak.lock();
        if (!s)
            return;
        if (const auto& console = s->console())
            console->addScrap(QStringLiteral("MAC 00:11:22:33:44:55\nIP 192.168.0.42"));
        s->setFocus(PaneID::remoteFiles);
    });
}

} // namespace tavik
