#pragma once

#include <openssl/evp.h>

#include <array>
#include <string_view>

namespace korvane {

// The names an RSA key signs under, preferred first: PKCS #1 v1.5 over SHA-512 and SHA-256
// (RFC 8332), then the legacy SHA-1 "ssh-rsa" (RFC 4253 section 6.6) for servers that know nothing
// newer.
struct RSASignatureAlgorithm {
    static constexpr std::array<std::string_view, 3> names{"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};

    // The digest of a name above; null for any other name.
    static const EVP_MD* digest(std::string_view name);
};

} // namespace korvane
