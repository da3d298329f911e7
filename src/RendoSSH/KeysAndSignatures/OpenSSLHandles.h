/*
 * Gives each libcrypto object type a unique_ptr alias whose deleter calls the matching free
 * function, so that early returns and exceptions release it. Keys are typically built in a PKey,
 * tested for null and then passed to share(), which turns sole ownership into a reference-counted
 * handle that key objects can copy cheaply.
 */
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace rendossh::openssl {

// RAII owners for the libcrypto objects the engine and the client library use.
struct PKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PKeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BigNumFree {
    // BN_clear_free overwrites the number before releasing it, which matters when it holds a
    // private scalar; plain BN_free would not promise that.
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct EcdsaSigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct ParamBuildFree {
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct EcGroupFree {
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
};
struct EcPointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};

using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using BigNum = std::unique_ptr<BIGNUM, BigNumFree>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, EcdsaSigFree>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamFree>;
using EcGroup = std::unique_ptr<EC_GROUP, EcGroupFree>;
using EcPoint = std::unique_ptr<EC_POINT, EcPointFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// Shared, immutable key objects (libcrypto keys are reference counted and safe to share for
// signing and verifying).
using SharedPKey = std::shared_ptr<EVP_PKEY>;
// Takes over the key and leaves the caller's handle empty. Test the PKey for null before the call,
// because a null key yields a null SharedPKey and no error.
inline SharedPKey share(PKey key)
{
    // The deleter has to be given again, since release() hands over a bare pointer. Should
    // allocating the reference count throw, shared_ptr runs the deleter itself, so the key does
    // not leak.
    return SharedPKey(key.release(), PKeyFree{});
}

} // namespace rendossh::openssl
