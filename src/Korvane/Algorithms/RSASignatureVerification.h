#pragma once

#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace korvane {

// Checks a PKCS #1 v1.5 RSA signature over `data` with the digest that `algorithm` names
// ("rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"). A signature shorter than the modulus is taken with
// the zero bytes it lost in front put back, as OpenSSH takes it: some servers send the number
// without its leading zeros, about one signature in 256. Longer than the modulus, or a name of no
// digest, is false.
bool isValidRSASignature(EVP_PKEY* key, std::string_view algorithm, std::span<const std::uint8_t> signature,
                         std::span<const std::uint8_t> data);

} // namespace korvane
