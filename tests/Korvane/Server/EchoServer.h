#pragma once
// A plain TCP echo server on 127.0.0.1 for the forwarding tests: each connection gets back what it
// sends, and is closed once the other side has ended its output.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvane::test {

class EchoServer {
public:
    EchoServer()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("echo server");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                ++accepted;
                workers_.emplace_back([c] {
                    char buffer[16384];
                    for (;;) {
                        const auto n = ::read(c, buffer, sizeof buffer);
                        if (n <= 0)
                            break;
                        for (ssize_t off = 0; off < n;) {
                            const auto w = ::write(c, buffer + off, static_cast<std::size_t>(n - off));
                            if (w <= 0)
                                break;
                            off += w;
                        }
                    }
                    ::close(c);
                });
            }
        });
    }
    ~EchoServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
        for (auto& w : workers_)
            w.join();
    }
    int port() const { return port_; }
    std::atomic<int> accepted{0};

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::thread> workers_;
};

// A blocking connection to 127.0.0.1:`port` whose reads and writes give up after 30 s; -1 when
// the connect fails.
inline int connectToLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Connects to 127.0.0.1:port, sends `text`, ends its output and reads everything until the peer
// closes. Empty when the connection fails.
inline std::string roundTrip(int port, const std::string& text)
{
    const int fd = connectToLoopback(port);
    std::string out;
    if (fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
        ::shutdown(fd, SHUT_WR);
        char buffer[16384];
        for (;;) {
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (fd >= 0)
        ::close(fd);
    return out;
}

} // namespace korvane::test
