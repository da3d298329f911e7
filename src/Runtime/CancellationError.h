#pragma once
// The error with which work ends because its caller cancelled it, not because anything failed.

#include <stdexcept>

namespace runtime {

class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("cancelled") {}
};

} // namespace runtime
