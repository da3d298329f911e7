/*
 * Computes a message digest in one call through OpenSSL's EVP interface, throwing
 * CryptographyError if the library reports failure.
 */
#include "RendoSSH/KeysAndSignatures/SHA2.h"

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"

#include <openssl/evp.h>

namespace rendossh {

std::vector<std::uint8_t> digest(SHA2Algorithm algorithm, std::span<const std::uint8_t> message)
{
    const EVP_MD* md = nullptr;
    switch (algorithm) {
    case SHA2Algorithm::sha1:
        md = EVP_sha1();
        break;
    case SHA2Algorithm::sha256:
        md = EVP_sha256();
        break;
    case SHA2Algorithm::sha384:
        md = EVP_sha384();
        break;
    case SHA2Algorithm::sha512:
        md = EVP_sha512();
        break;
    }
    // The buffer must have its full size before the call, as EVP_Digest writes straight into it:
    // 20 bytes for SHA-1, 32 for SHA-256.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), out.data(), &length, md, nullptr) != 1)
        throw CryptographyError(CryptographyError::Kind::libraryFailure, "digest failed");
    out.resize(length);
    return out;
}

} // namespace rendossh
