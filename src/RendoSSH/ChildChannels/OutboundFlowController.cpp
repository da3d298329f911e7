/*
 * Renders the window, the waiting bytes and the writable flag derived from them as one line of
 * text.
 */
#include "RendoSSH/ChildChannels/OutboundFlowController.h"

namespace rendossh {

std::string OutboundFlowController::description() const
{
    return "OutboundFlowController(freeWindowSpace: " + std::to_string(freeWindowSpace) +
           ", bufferedBytes: " + std::to_string(bufferedBytes) +
           ", isWritable: " + (isWritable() ? "true" : "false") + ")";
}

} // namespace rendossh
