#pragma once

#include "Runtime/ChannelError.h"

#include <chrono>

namespace korvane {

// The login time-out of a connection whose TCP connection (or a jump host's channel) was made. It
// is the runtime's connect time-out still, so callers that know only that read it as before; it
// also tells whether the server had sent its SSH identification by then: a port that takes the
// connection and never answers is another fault than a handshake that stalls.
class LoginTimedOut : public runtime::ChannelError {
public:
    LoginTimedOut(std::chrono::nanoseconds timeout, bool serverIdentified)
        : ChannelError(Kind::connectTimeout, timeout), serverIdentified_(serverIdentified)
    {}
    bool serverIdentified() const { return serverIdentified_; }

private:
    bool serverIdentified_;
};

} // namespace korvane
