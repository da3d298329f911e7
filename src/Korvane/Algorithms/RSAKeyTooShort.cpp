/*
 * Measures a modulus in significant bits and throws an error that carries the length when it is
 * too small.
 */
#include "Korvane/Algorithms/RSAKeyTooShort.h"

#include <string>

namespace korvane {

RSAKeyTooShort::RSAKeyTooShort(int bits)
    : std::runtime_error("Invalid key length: a " + std::to_string(bits) + "-bit RSA key, under the " +
                         std::to_string(minimumBits) + " bits required"),
      bits_(bits)
{}

void RSAKeyTooShort::refuseIfShort(const BIGNUM* modulus)
{
    // Leading zeros do not count: 128 bytes starting with 0x7f make 1,023 bits and are refused.
    const int bits = BN_num_bits(modulus);
    if (bits < minimumBits)
        throw RSAKeyTooShort(bits);
}

} // namespace korvane
