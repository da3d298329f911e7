/*
 * Hands out the spdlog logger registered under a name, creating one on stderr at first use.
 */
#include "Korvane/ClientLogger.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace korvane {

std::shared_ptr<spdlog::logger> clientLogger(const std::string& name)
{
    static std::mutex mutex;
    // Covers lookup and registration together, because registering a name twice makes spdlog
    // throw.
    std::lock_guard lock(mutex);
    if (auto existing = spdlog::get(name))
        return existing;
    auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_mt>());
    logger->set_level(spdlog::level::warn);
    spdlog::register_logger(logger);
    return logger;
}

} // namespace korvane
