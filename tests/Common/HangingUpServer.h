#pragma once

#include "Common/AcceptLoop.h"

#include <string>

namespace tavik::test {

// A TCP server on 127.0.0.1 that takes every connection and closes it at once: before a word is
// said (a server past its connection limits, a wrapper that refuses the client), or after saying
// `greeting` and reading what the client sends first (a server that hangs up during the key
// exchange).
class HangingUpServer {
public:
    explicit HangingUpServer(std::string greeting = {});

    int port() const { return m_loop.port(); }

private:
    const std::string m_greeting;
    AcceptLoop m_loop;
};

} // namespace tavik::test
