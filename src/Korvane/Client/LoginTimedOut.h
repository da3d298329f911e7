#pragma once

#include "Runtime/ChannelError.h"

#include <chrono>

namespace korvane {

// The login time-out of a connection whose TCP connection (or a jump host's channel) was made. It
// is the runtime's connect time-out still, so callers that know only that read it as before; it
// also tells the step the login stood at when its time ran out: a port that takes the connection
// and never answers, a key exchange that stalls and an authentication that never ends are
// different faults with different remedies. (The clock stands still while a host key or a login
// question waits for a person, so no time runs out there.)
class LoginTimedOut : public runtime::ChannelError {
public:
    enum class Step {
        identification, // the server never identified itself as SSH
        keyExchange,    // it did, and the key exchange did not finish
        authentication, // the keys were exchanged, and the login did not succeed
    };

    LoginTimedOut(std::chrono::nanoseconds timeout, Step step)
        : ChannelError(Kind::connectTimeout, timeout), step_(step)
    {}
    Step step() const { return step_; }
    bool serverIdentified() const { return step_ != Step::identification; }

private:
    Step step_;
};

} // namespace korvane
