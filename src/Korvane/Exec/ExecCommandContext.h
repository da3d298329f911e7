#pragma once

namespace korvane {

// A running command, as its exec delegate returned it. Both operations run off the event loop, on
// a thread of their own, and may throw (the failure is dropped).
class ExecCommandContext {
public:
    virtual ~ExecCommandContext() = default;
    // The SSH channel has gone away: stop the command.
    virtual void terminate() = 0;
    // The client has ended its input (its end of file).
    virtual void inputClosed() {}
};

} // namespace korvane
