#pragma once

#include "Common/AcceptLoop.h"

#include <mutex>
#include <string>
#include <vector>

namespace tavik::test {

// A TCP server on 127.0.0.1 that takes every connection, says `greeting` (nothing when empty) and
// then nothing more, holding the connection open until it is destroyed: a port where something
// other than SSH listens and never speaks first, or an SSH server that stalls after its
// identification.
class SilentServer {
public:
    explicit SilentServer(std::string greeting = {});
    ~SilentServer();

    int port() const { return m_loop.port(); }
    // Connections taken so far.
    int accepted() const;

private:
    const std::string m_greeting;
    mutable std::mutex m_mutex;
    std::vector<int> m_clients;
    AcceptLoop m_loop;
};

} // namespace tavik::test
