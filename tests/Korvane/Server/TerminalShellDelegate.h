#pragma once
// A shell delegate that runs /bin/sh on a pseudo-terminal set up as sshd sets one up: the size, the
// TERM and the terminal modes the client's "pty-req" carried, and the prompt the tests wait for.

#include "Korvane/Shell/Server/ShellDelegate.h"
#include "Korvane/Shell/Server/TerminalModes.h"

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace korvane::test {

class TerminalShellDelegate final : public ShellDelegate {
public:
    explicit TerminalShellDelegate(std::string prompt) : prompt_(std::move(prompt)) {}

    void startShell(AsyncThrowingStream<ShellClientEvent> inbound, ShellOutboundWriter outbound,
                    SSHShellContext context) override
    {
        if (!context.terminal)
            throw std::runtime_error("no terminal");
        winsize size{};
        size.ws_col = static_cast<unsigned short>(context.terminal->size.columns);
        size.ws_row = static_cast<unsigned short>(context.terminal->size.rows);
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
            throw std::system_error(errno, std::generic_category(), "openpty");
        termios settings{};
        ::tcgetattr(slave, &settings);
        applyTerminalModes(context.terminal->modes, settings);
        ::tcsetattr(slave, TCSANOW, &settings);

        std::vector<std::string> environment{"TERM=" + context.terminal->term, "PS1=" + prompt_,
                                             "PATH=/usr/bin:/bin", "HOME=/"};
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char sh[] = "/bin/sh", dashI[] = "-i";
        char* argv[] = {sh, dashI, nullptr};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(master);
            if (::login_tty(slave) != 0)
                ::_exit(126);
            ::execve(sh, argv, envp.data());
            ::_exit(127);
        }
        ::close(slave);
        if (pid < 0) {
            ::close(master);
            throw std::system_error(errno, std::generic_category(), "fork");
        }
        // The terminal's output goes to the client until the shell has gone; then the input ends.
        std::thread output([master, outbound, inbound] {
            std::vector<std::uint8_t> buffer(65536);
            for (;;) {
                const auto n = ::read(master, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                outbound.write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
            }
            inbound.continuation().finish();
        });
        for (;;) {
            auto event = inbound.next().wait();
            if (!event)
                break;
            const auto view = std::get<ShellClientEvent::Stdin>(event->value).bytes.readableBytesView();
            for (std::size_t done = 0; done < view.size();) {
                const auto n = ::write(master, view.data() + done, view.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
        }
        // The client has gone, or the shell has: a shell still running is hung up on, as sshd does.
        ::kill(pid, SIGHUP);
        output.join();
        ::close(master);
        int status = 0;
        ::waitpid(pid, &status, 0);
        outbound.exit(WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status)) : 255);
    }

private:
    std::string prompt_;
};

} // namespace korvane::test
