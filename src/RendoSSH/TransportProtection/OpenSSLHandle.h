#pragma once
// Owning handles for the OpenSSL objects the engine's cryptography uses.

#include <openssl/evp.h>

#include <memory>

namespace rendossh {

struct OpenSSLDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
    void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};

template <class T> using OpenSSLHandle = std::unique_ptr<T, OpenSSLDeleter>;

} // namespace rendossh
