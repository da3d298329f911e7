/*
 * Builds a libcrypto key from bare RSA numbers in three steps: a builder collects them, the
 * builder yields a parameter array, and an "RSA" context imports that array.
 */
#include "Korvane/Algorithms/RSAKeyHandles.h"

#include <openssl/core_names.h>

namespace korvane {

rendossh::openssl::PKey makeRSAKey(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d)
{
    using namespace rendossh::openssl;
    ParamBuild build(OSSL_PARAM_BLD_new());
    if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e) ||
        (d && !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d))) {
        return nullptr;
    }
    Params params(OSSL_PARAM_BLD_to_param(build.get()));
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    // No primes or CRT values go in, so a private operation works from n, e and d alone; without d
    // only the public part is imported.
    if (EVP_PKEY_fromdata(ctx.get(), &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    return PKey(key);
}

} // namespace korvane
