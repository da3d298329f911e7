#include "Common/HangingUpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tavik::test {

HangingUpServer::HangingUpServer(std::string greeting) : m_greeting(std::move(greeting))
{
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(m_socket, 8) != 0) {
        if (m_socket >= 0)
            ::close(m_socket);
        throw std::runtime_error("HangingUpServer: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
        while (!m_stopping) {
            const int client = ::accept(m_socket, nullptr, nullptr);
            if (client < 0)
                continue;
            if (!m_greeting.empty()) {
                (void)::send(client, m_greeting.data(), m_greeting.size(), MSG_NOSIGNAL);
                // Wait for the client's first bytes (its version line, its KEXINIT), then hang up.
                pollfd readable{client, POLLIN, 0};
                char discard[4096];
                if (::poll(&readable, 1, 10000) > 0)
                    (void)::recv(client, discard, sizeof discard, 0);
            }
            ::close(client);
        }
    });
}

HangingUpServer::~HangingUpServer()
{
    m_stopping = true;
    ::shutdown(m_socket, SHUT_RDWR);
    ::close(m_socket);
    m_thread.join();
}

} // namespace tavik::test
