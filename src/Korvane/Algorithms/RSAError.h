#pragma once

#include <stdexcept>
#include <string>

namespace korvane {

// The RSA key types' error: one text, e.g. "Invalid signature format".
class RSAError : public std::runtime_error {
public:
    explicit RSAError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace korvane
