#pragma once

#include "RendoSSH/GlobalRequestDelegate.h"

namespace rendossh {

// Refuses every forwarding request. What both configurations hold when given no delegate.
class DefaultGlobalRequestDelegate final : public GlobalRequestDelegate {};

} // namespace rendossh
