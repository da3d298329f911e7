#include "Common/HangingUpServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavik::test {

HangingUpServer::HangingUpServer(std::string greeting)
    : m_greeting(std::move(greeting)), m_loop([this](int client) {
          if (!m_greeting.empty()) {
              (void)::send(client, m_greeting.data(), m_greeting.size(), MSG_NOSIGNAL);
              // Wait for the client's first bytes (its version line, its KEXINIT), then hang up.
              pollfd readable{client, POLLIN, 0};
              char discard[4096];
              if (::poll(&readable, 1, 10000) > 0)
                  (void)::recv(client, discard, sizeof discard, 0);
          }
          ::close(client);
      })
{}

} // namespace tavik::test
