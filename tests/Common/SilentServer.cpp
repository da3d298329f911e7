/*
 * Greets clients on the accept thread and keeps their descriptors in a mutex-guarded list until
 * destruction.
 */
#include "Common/SilentServer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace tavik::test {

SilentServer::SilentServer(std::string greeting)
    : m_greeting(std::move(greeting)), m_loop([this](int client) {
          if (!m_greeting.empty())
              (void)::send(client, m_greeting.data(), m_greeting.size(), MSG_NOSIGNAL);
          std::lock_guard lock(m_mutex);
          m_clients.push_back(client);
      })
{}

SilentServer::~SilentServer()
{
    // Joining the accept thread first means nothing can append to m_clients during the unlocked
    // loop below.
    m_loop.stop();
    for (const int client : m_clients)
        ::close(client);
}

int SilentServer::accepted() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_clients.size());
}

} // namespace tavik::test
