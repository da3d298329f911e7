#pragma once

#include <stdexcept>
#include <string>

namespace rendossh {

// Raised by the cryptography layer itself (keys, signatures, key agreement, ciphers, MACs): key
// bytes it refuses (a malformed or off-curve peer key included), a key of the wrong size, a failed
// authentication tag, a library failure. Carries no secret material.
class CryptographyError : public std::runtime_error {
public:
    enum class Kind {
        invalidKeyBytes,
        invalidSignatureBytes,
        invalidKeySize,
        authenticationFailure,
        libraryFailure
    };

    explicit CryptographyError(Kind kind) : CryptographyError(kind, describe(kind)) {}
    CryptographyError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

    static const char* describe(Kind kind)
    {
        switch (kind) {
        case Kind::invalidKeyBytes:
            return "invalid key bytes";
        case Kind::invalidSignatureBytes:
            return "invalid signature bytes";
        case Kind::invalidKeySize:
            return "invalid key size";
        case Kind::authenticationFailure:
            return "authentication failure";
        case Kind::libraryFailure:
            return "cryptographic library failure";
        }
        return "cryptographic failure";
    }

private:
    Kind kind_;
};

} // namespace rendossh
