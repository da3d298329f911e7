#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace tavik::test {

// A TCP server on 127.0.0.1 that takes every connection and closes it at once: before a word is
// said (a server past its connection limits, a wrapper that refuses the client), or after saying
// `greeting` and reading what the client sends first (a server that hangs up during the key
// exchange).
class HangingUpServer {
public:
    explicit HangingUpServer(std::string greeting = {});
    ~HangingUpServer();
    HangingUpServer(const HangingUpServer&) = delete;
    HangingUpServer& operator=(const HangingUpServer&) = delete;

    int port() const { return m_port; }

private:
    std::string m_greeting;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace tavik::test
