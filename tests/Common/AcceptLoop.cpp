/*
 * Binds a loopback listener in the constructor and accepts clients on a worker thread, which ends
 * when stop() wakes its accept and joins it.
 */
#include "Common/AcceptLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tavik::test {

AcceptLoop::AcceptLoop(std::function<void(int client)> serve)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is 0 at bind, so the system picks one; getsockname writes it back
    // for m_port.
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(m_socket, 8) != 0) {
        if (m_socket >= 0)
            ::close(m_socket);
        throw std::runtime_error("AcceptLoop: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, serve = std::move(serve)] {
        while (!m_stopping) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client >= 0)
                serve(client);
        }
    });
}

AcceptLoop::~AcceptLoop()
{
    stop();
}

void AcceptLoop::stop()
{
    if (!m_thread.joinable())
        return;
    // Set before the shutdown, so the accept it wakes returns to a loop condition that is already
    // false.
    m_stopping = true;
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_thread.join();
}

} // namespace tavik::test
