#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace korvane {

// The library's named loggers ("io.tavik.client", "io.tavik.client.handshake"), made once and
// shared; quiet unless the application raises their level.
std::shared_ptr<spdlog::logger> clientLogger(const std::string& name = "io.tavik.client");

} // namespace korvane
