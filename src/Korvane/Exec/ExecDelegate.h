#pragma once

#include "Korvane/Exec/ExecCommandContext.h"
#include "Korvane/Exec/ExecOutputHandler.h"

#include <memory>
#include <string>

namespace korvane {

// Runs the commands of exec requests for a server's owner. Each operation runs off the event loop,
// on a thread of its own, and may block and throw.
class ExecDelegate {
public:
    virtual ~ExecDelegate() = default;
    // Starts `command` (exactly as the client sent it) on the handler's pipes and returns the running
    // command; reports its end later through handler->succeed, handler->exitSignal or handler->fail.
    // A throw here is not shown to the client.
    virtual std::shared_ptr<ExecCommandContext> start(const std::string& command,
                                                      std::shared_ptr<ExecOutputHandler> handler) = 0;
    // An "env" request: the value first, then the name.
    virtual void setEnvironmentValue(const std::string& value, const std::string& name) = 0;
};

} // namespace korvane
