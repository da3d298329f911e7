#pragma once

#include <exception>

namespace korvane {

// Raised as an error event by the channel data wrappers: standard-error data reached a handler
// that passes only ordinary data, or an outbound payload was not a byte buffer.
class SSHChannelError : public std::exception {
public:
    enum class Kind { invalidDataType };

    explicit SSHChannelError(Kind kind) : kind_(kind) {}
    static SSHChannelError invalidDataType() { return SSHChannelError(Kind::invalidDataType); }

    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return "invalidDataType"; }

    friend bool operator==(const SSHChannelError& a, const SSHChannelError& b) { return a.kind_ == b.kind_; }
    std::size_t hashValue() const { return static_cast<std::size_t>(kind_); }

private:
    Kind kind_;
};

} // namespace korvane
