#pragma once

#include <openssl/bn.h>

#include <stdexcept>

namespace korvane {

// An RSA key whose modulus is shorter than OpenSSH's least, 1024 bits: refused wherever a key is
// read (a server's host key, a user's key file), as OpenSSH refuses it ("Invalid key length").
class RSAKeyTooShort : public std::runtime_error {
public:
    static constexpr int minimumBits = 1024;

    explicit RSAKeyTooShort(int bits);
    // The modulus's length in bits.
    int bits() const { return bits_; }

    // Throws for a modulus under minimumBits.
    static void refuseIfShort(const BIGNUM* modulus);

private:
    int bits_;
};

} // namespace korvane
