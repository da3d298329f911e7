#pragma once

#include <stdexcept>
#include <string>

namespace rendossh {

// Raised by the cryptography layer itself: key bytes it refuses, a failed authentication tag, a
// library failure. Carries no secret material.
class CryptographyError : public std::runtime_error {
public:
    enum class Kind { invalidKeyBytes, invalidSignatureBytes, authenticationFailure, libraryFailure };

    CryptographyError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

} // namespace rendossh
