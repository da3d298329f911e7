/*
 * Computes HMAC codes with OpenSSL's EVP_MAC interface. The constructor puts digest and key into a
 * context that serves many codes: begin restarts it under the same key, updates feed the data in
 * order and finish writes the code. A new object is ready for updates at once, as
 * authenticationCode shows, but after finish a begin must come first.
 */
#include "RendoSSH/TransportProtection/HMAC.h"

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>

#include <cstdio>

namespace rendossh {

namespace {
EVP_MAC* hmacAlgorithm()
{
    // Fetched on the first call, once even with several threads, and used for each context made
    // afterwards.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr); // a constant of the process
    return mac;
}
} // namespace

HMAC::HMAC(Algorithm algorithm, std::span<const std::uint8_t> key) : algorithm_(algorithm)
{
    ctx_.reset(EVP_MAC_CTX_new(hmacAlgorithm()));
    if (!ctx_)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    // The parameter takes a non-const pointer, so the name is put in a local array, which must
    // live until EVP_MAC_init has read it.
    char digest[16];
    std::snprintf(digest, sizeof digest, "%s",
                  algorithm == Algorithm::sha1     ? "SHA1"
                  : algorithm == Algorithm::sha256 ? "SHA256"
                                                   : "SHA512");
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_END};
    // A null key would tell EVP_MAC_init to keep an earlier key, and an empty span may hold null.
    // Pointing at a byte with length 0 passes an empty key instead.
    static const std::uint8_t empty = 0;
    if (EVP_MAC_init(ctx_.get(), key.empty() ? &empty : key.data(), key.size(), params) != 1)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}

void HMAC::begin()
{
    if (EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}

void HMAC::update(std::span<const std::uint8_t> data)
{
    if (EVP_MAC_update(ctx_.get(), data.data(), data.size()) != 1)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}

void HMAC::finish(std::span<std::uint8_t> out)
{
    std::size_t len = 0;
    // The buffer may be longer than the code: with SHA-256 and 64 bytes of room, the first 32 are
    // written.
    if (out.size() < codeLength() || EVP_MAC_final(ctx_.get(), out.data(), &len, out.size()) != 1)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}

std::vector<std::uint8_t> HMAC::authenticationCode(Algorithm algorithm, std::span<const std::uint8_t> key,
                                                   std::span<const std::uint8_t> data)
{
    HMAC h(algorithm, key);
    h.update(data);
    std::vector<std::uint8_t> out(h.codeLength());
    h.finish(out);
    return out;
}

bool HMAC::isValidAuthenticationCode(std::span<const std::uint8_t> code,
                                     std::span<const std::uint8_t> expected)
{
    // The size test comes first so that CRYPTO_memcmp stays within both spans.
    return code.size() == expected.size() && CRYPTO_memcmp(code.data(), expected.data(), code.size()) == 0;
}

} // namespace rendossh
