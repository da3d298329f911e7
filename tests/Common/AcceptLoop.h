#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tavik::test {

// Listens on 127.0.0.1 at a port of the system's choice and hands every connection taken there to
// `serve`, one after another on a thread of its own, until stopped or destroyed. `serve` owns the
// descriptor it is given.
class AcceptLoop {
public:
    explicit AcceptLoop(std::function<void(int client)> serve);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    int port() const { return m_port; }
    // Takes no more connections; returns once `serve` has returned for the last one.
    void stop();

private:
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace tavik::test
