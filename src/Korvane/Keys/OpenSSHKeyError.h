#pragma once

#include <exception>

namespace korvane::OpenSSH {

// A protected key that cannot be opened: no passphrase was given, or the key derivation or the
// cipher set-up refused its inputs.
class KeyError : public std::exception {
public:
    enum class Kind { missingDecryptionKey, cryptoError };

    explicit KeyError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override
    {
        return kind_ == Kind::missingDecryptionKey ? "missingDecryptionKey" : "cryptoError";
    }

private:
    Kind kind_;
};

} // namespace korvane::OpenSSH
