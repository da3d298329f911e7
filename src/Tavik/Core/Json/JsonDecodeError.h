#pragma once
#include <stdexcept>
#include <string>

namespace tavik {

// A document that does not have the expected shape. Carries a developer-facing reason only;
// callers decide what the user sees.
class JsonDecodeError : public std::runtime_error {
public:
    explicit JsonDecodeError(const std::string& reason) : std::runtime_error(reason) {}
};

} // namespace tavik
