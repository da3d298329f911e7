/*
 * Runs ECDH on the NIST curves through OpenSSL's provider interface. Keys that arrive as raw
 * bytes, whether a fixed scalar or a peer's point, are packed into an OSSL_PARAM list and imported
 * by keyFromParams, while an ordinary ephemeral key is generated directly. sharedSecret then
 * checks the peer's point and derives with key_. Failures on the peer's input surface as
 * invalidKeyBytes and other failures as libraryFailure, so callers can tell a bad message from a
 * local problem.
 */
#include "RendoSSH/KeyExchange/NISTKeyAgreement.h"

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

namespace rendossh {

namespace {

const char* groupName(NISTKeyAgreement::Curve c)
{
    switch (c) {
    case NISTKeyAgreement::Curve::p256:
        return "P-256";
    case NISTKeyAgreement::Curve::p384:
        return "P-384";
    case NISTKeyAgreement::Curve::p521:
        return "P-521";
    }
    return "";
}

// The small owners below release OpenSSL objects on every way out, including the throws between
// building and importing a key.
struct ParamBld {
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    ~ParamBld() { OSSL_PARAM_BLD_free(b); }
};
struct Params {
    OSSL_PARAM* p = nullptr;
    ~Params() { OSSL_PARAM_free(p); }
};
// Holds a private scalar, hence BN_clear_free, which wipes the number before releasing it.
struct Bignum {
    BIGNUM* n = nullptr;
    ~Bignum() { BN_clear_free(n); }
};

// Returns null on failure and leaves the meaning to the caller: the scalar constructor reports
// libraryFailure, while sharedSecret blames the peer's bytes. The error queue is cleared so that a
// stale entry is not taken for the failure of a later OpenSSL call.
openssl::PKey keyFromParams(OSSL_PARAM* params, int selection)
{
    openssl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return openssl::PKey(key);
}

} // namespace

NISTKeyAgreement::NISTKeyAgreement(Curve curve)
    : curve_(curve), key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", groupName(curve)))
{
    if (!key_)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}

NISTKeyAgreement::NISTKeyAgreement(Curve curve, std::span<const std::uint8_t> scalar) : curve_(curve)
{
    // Derive the public point from the scalar, then import both.
    openssl::PKey tmp;
    EC_GROUP* group = EC_GROUP_new_by_curve_name(curve == Curve::p256   ? NID_X9_62_prime256v1
                                                 : curve == Curve::p384 ? NID_secp384r1
                                                                        : NID_secp521r1);
    Bignum d;
    d.n = BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr);
    EC_POINT* point = group ? EC_POINT_new(group) : nullptr;
    std::vector<std::uint8_t> pub(publicKeyLength(curve));
    // Passing d.n as the first scalar multiplies the curve's generator, which gives the public
    // point. The && chain stops at the first failure, so a null group or point never reaches the
    // calls after it. The encoded size must match exactly: 1 + 2 * 32 = 65 bytes for P-256.
    bool ok = group && d.n && point && EC_POINT_mul(group, point, d.n, nullptr, nullptr, nullptr) == 1 &&
              EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(),
                                 nullptr) == pub.size();
    // These two raw pointers have no owner object, so they are freed before the throw below. Both
    // functions accept null.
    EC_POINT_free(point);
    EC_GROUP_free(group);
    if (!ok)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    // The builder refers to pub and d.n without copying them until OSSL_PARAM_BLD_to_param runs,
    // so both must outlive that call.
    ParamBld bld;
    Params params;
    if (!bld.b ||
        OSSL_PARAM_BLD_push_utf8_string(bld.b, OSSL_PKEY_PARAM_GROUP_NAME, groupName(curve), 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.b, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.b, OSSL_PKEY_PARAM_PRIV_KEY, d.n) != 1 ||
        !(params.p = OSSL_PARAM_BLD_to_param(bld.b)))
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    key_ = keyFromParams(params.p, EVP_PKEY_KEYPAIR);
    if (!key_)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}

std::vector<std::uint8_t> NISTKeyAgreement::publicKey() const
{
    std::vector<std::uint8_t> out(publicKeyLength(curve_));
    std::size_t len = 0;
    // The length and the 0x04 tag are both checked, because a key can also be encoded in
    // compressed form, which peers of this exchange do not expect.
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &len) !=
            1 ||
        len != out.size() || out[0] != 0x04)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    return out;
}

std::vector<std::uint8_t> NISTKeyAgreement::sharedSecret(std::span<const std::uint8_t> peer) const
{
    // The size test comes first, so peer[0] is not read from an empty span. The accepted lengths
    // are 65, 97 and 133 bytes.
    if (peer.size() != publicKeyLength(curve_) || peer[0] != 0x04)
        throw CryptographyError(CryptographyError::Kind::invalidKeyBytes);
    ParamBld bld;
    Params params;
    if (!bld.b ||
        OSSL_PARAM_BLD_push_utf8_string(bld.b, OSSL_PKEY_PARAM_GROUP_NAME, groupName(curve_), 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.b, OSSL_PKEY_PARAM_PUB_KEY, peer.data(), peer.size()) != 1 ||
        !(params.p = OSSL_PARAM_BLD_to_param(bld.b)))
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    auto peerKey = keyFromParams(params.p, EVP_PKEY_PUBLIC_KEY);
    if (!peerKey)
        throw CryptographyError(CryptographyError::Kind::invalidKeyBytes);
    {
        // The imported point gets a full public-key check before the private key is combined with
        // it; a point off the curve ends here as invalidKeyBytes.
        openssl::PKeyCtx check(EVP_PKEY_CTX_new(peerKey.get(), nullptr));
        if (!check || EVP_PKEY_public_check(check.get()) != 1) {
            ERR_clear_error();
            throw CryptographyError(CryptographyError::Kind::invalidKeyBytes);
        }
    }
    openssl::PKeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    if (EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1) {
        ERR_clear_error();
        throw CryptographyError(CryptographyError::Kind::invalidKeyBytes);
    }
    // len goes in as the buffer's capacity and comes back as the bytes written. The secret keeps
    // its leading zeros, so it must fill the whole coordinate: 66 bytes for P-521, since 521 bits
    // need 65 bytes and one bit more.
    std::vector<std::uint8_t> out(coordinateLength(curve_));
    std::size_t len = out.size();
    if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size()) {
        ERR_clear_error();
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    }
    return out;
}

} // namespace rendossh
