#pragma once

#include <exception>
#include <string>

namespace korvane {

// A command's exit status was not zero. Reached as SSHClient::CommandFailed.
struct SSHClientCommandFailed : std::exception {
    explicit SSHClientCommandFailed(int exitCode)
        : exitCode(exitCode), text_("CommandFailed(exitCode: " + std::to_string(exitCode) + ")")
    {}
    int exitCode;
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

} // namespace korvane
