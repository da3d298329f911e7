#pragma once

#include <exception>

namespace tavik {

// An "ssh-rsa" key or signature blob that ends before its strings do.
class RSAHostKeyError : public std::exception {
public:
    enum class Kind { malformed };
    static RSAHostKeyError malformed() { return RSAHostKeyError(); }
    Kind kind() const { return Kind::malformed; }
    const char* what() const noexcept override { return "malformed"; }
};

} // namespace tavik
