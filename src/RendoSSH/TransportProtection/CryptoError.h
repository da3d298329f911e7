#pragma once
// Failures reported by the cryptographic primitives (the counterpart of the platform
// cryptography framework's errors): a malformed peer key, a failed tag check, or a failure
// inside the library. Never carries key material.

#include <stdexcept>

namespace rendossh {

class CryptoError : public std::runtime_error {
public:
    enum class Kind { invalidPublicKey, authenticationFailure, invalidKeySize, libraryFailure };
    explicit CryptoError(Kind kind) : std::runtime_error(describe(kind)), kind_(kind) {}
    Kind kind() const { return kind_; }

    static const char* describe(Kind k)
    {
        switch (k) {
        case Kind::invalidPublicKey:
            return "invalid public key";
        case Kind::authenticationFailure:
            return "authentication failure";
        case Kind::invalidKeySize:
            return "invalid key size";
        case Kind::libraryFailure:
            return "cryptographic library failure";
        }
        return "cryptographic failure";
    }

private:
    Kind kind_;
};

} // namespace rendossh
