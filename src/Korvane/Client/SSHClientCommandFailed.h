#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace korvane {

// A command's exit status was not zero. Reached as SSHClient::CommandFailed. Wide enough for every
// status the protocol carries (an unsigned 32-bit number), so none turns negative.
struct SSHClientCommandFailed : std::exception {
    explicit SSHClientCommandFailed(std::int64_t exitCode)
        : exitCode(exitCode), text_("CommandFailed(exitCode: " + std::to_string(exitCode) + ")")
    {}
    std::int64_t exitCode;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

} // namespace korvane
