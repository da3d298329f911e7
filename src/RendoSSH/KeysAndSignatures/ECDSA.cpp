/*
 * Signs and verifies with ECDSA on three NIST curves, converting between fixed-width byte strings
 * and the key objects and DER signatures that OpenSSL uses. Widths, group names and hashes come
 * from `curveInfo`, and keys supplied as bytes are built by `keyFromParams`. The raw form that
 * signing produces, r followed by s, is the form that verification accepts. Bad key bytes and
 * library failures throw CryptographyError, whereas verification answers false for a signature it
 * cannot process.
 */
#include "RendoSSH/KeysAndSignatures/ECDSA.h"

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>

#include <array>

namespace rendossh {

namespace {

[[noreturn]] void fail(CryptographyError::Kind kind, const char* what)
{
    throw CryptographyError(kind, what);
}

// The returned digests are static objects owned by OpenSSL, so callers never free them.
const EVP_MD* mdFor(SHA2Algorithm h)
{
    switch (h) {
    case SHA2Algorithm::sha1:
        return EVP_sha1();
    case SHA2Algorithm::sha256:
        return EVP_sha256();
    case SHA2Algorithm::sha384:
        return EVP_sha384();
    case SHA2Algorithm::sha512:
        return EVP_sha512();
    }
    return EVP_sha256();
}

int nidFor(ECDSACurve curve)
{
    switch (curve) {
    case ECDSACurve::p256:
        return NID_X9_62_prime256v1;
    case ECDSACurve::p384:
        return NID_secp384r1;
    case ECDSACurve::p521:
        return NID_secp521r1;
    }
    return NID_X9_62_prime256v1;
}

// Builds a public key when `priv` is null and a key pair otherwise. Returns null when OpenSSL
// rejects the values, leaving callers to choose the error; only a failure to assemble the
// parameters throws here.
openssl::PKey keyFromParams(const char* groupName, std::span<const std::uint8_t> pub, const BIGNUM* priv)
{
    openssl::ParamBuild bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size()) != 1 ||
        (priv && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv) != 1))
        fail(CryptographyError::Kind::libraryFailure, "parameter building failed");
    // The builder refers to the pushed data until this call copies it, so `groupName`, `pub` and
    // `priv` must stay alive up to here.
    openssl::Params params(OSSL_PARAM_BLD_to_param(bld.get()));
    openssl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return openssl::PKey(raw);
}

} // namespace

const ECDSACurveInfo& curveInfo(ECDSACurve curve)
{
    // Indexed by the enum's numeric value, so the rows must keep the order of ECDSACurve. The
    // width is the field size rounded up to whole bytes: 521 bits need 66, not the 64 of the
    // SHA-512 digest.
    static const std::array<ECDSACurveInfo, 3> infos = {{
        {"ecdsa-sha2-nistp256", "nistp256", "P-256", 32, SHA2Algorithm::sha256},
        {"ecdsa-sha2-nistp384", "nistp384", "P-384", 48, SHA2Algorithm::sha384},
        {"ecdsa-sha2-nistp521", "nistp521", "P-521", 66, SHA2Algorithm::sha512},
    }};
    return infos[static_cast<std::size_t>(curve)];
}

ECDSAPublicKey::ECDSAPublicKey(ECDSACurve curve, std::span<const std::uint8_t> x963Representation)
    : curve_(curve)
{
    const auto& info = curveInfo(curve);
    // One marker byte plus two coordinates: 65 bytes for P-256, 133 for P-521. The size is tested
    // first so that an empty span is never indexed.
    if (x963Representation.size() != 1 + 2 * info.pointSize || x963Representation[0] != 0x04)
        fail(CryptographyError::Kind::invalidKeyBytes, "ECDSA public key is not an uncompressed point");
    // Decoding the point checks that it lies on the curve.
    openssl::PKey key = keyFromParams(info.openSSLGroupName.data(), x963Representation, nullptr);
    if (!key)
        fail(CryptographyError::Kind::invalidKeyBytes, "ECDSA public key is not on the curve");
    x963_.assign(x963Representation.begin(), x963Representation.end());
    key_ = openssl::share(std::move(key));
}

// Splits the raw signature into r and s and re-encodes them as DER, the form EVP_DigestVerify
// expects. Library failures also give false, so the caller cannot tell them from a mismatch.
bool ECDSAPublicKey::isValidSignature(std::span<const std::uint8_t> rawSignature,
                                      std::span<const std::uint8_t> message) const
{
    const auto& info = curveInfo(curve_);
    if (rawSignature.size() != 2 * info.pointSize)
        return false;
    openssl::EcdsaSig sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(rawSignature.data(), static_cast<int>(info.pointSize), nullptr);
    BIGNUM* s = BN_bin2bn(rawSignature.data() + info.pointSize, static_cast<int>(info.pointSize), nullptr);
    // On success `sig` takes ownership of r and s; on any failure they are still ours and must be
    // freed, which BN_free allows for null.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    // A null pointer makes OpenSSL allocate the buffer, which is why the result is held in `ok`
    // until the buffer has been freed.
    unsigned char* der = nullptr;
    int derLength = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLength <= 0)
        return false;
    openssl::MdCtx ctx(EVP_MD_CTX_new());
    // Compared with 1 exactly, because errors can be negative and would otherwise count as true.
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, mdFor(info.hash), nullptr, key_.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(derLength), message.data(),
                               message.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

ECDSAPrivateKey ECDSAPrivateKey::generate(ECDSACurve curve)
{
    openssl::PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curveInfo(curve).openSSLGroupName.data()));
    if (!key)
        fail(CryptographyError::Kind::libraryFailure, "ECDSA key generation failed");
    return ECDSAPrivateKey(curve, openssl::share(std::move(key)));
}

// Derives the public point from the scalar, since the key pair is imported with both halves.
ECDSAPrivateKey ECDSAPrivateKey::fromScalar(ECDSACurve curve, std::span<const std::uint8_t> scalar)
{
    const auto& info = curveInfo(curve);
    openssl::EcGroup group(EC_GROUP_new_by_curve_name(nidFor(curve)));
    openssl::BigNum priv(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    openssl::BnCtx bnCtx(BN_CTX_new());
    if (!group || !priv || !bnCtx)
        fail(CryptographyError::Kind::libraryFailure, "ECDSA key import failed");
    // A valid scalar lies between 1 and the group order minus 1.
    if (BN_is_zero(priv.get()) || BN_cmp(priv.get(), EC_GROUP_get0_order(group.get())) >= 0)
        fail(CryptographyError::Kind::invalidKeyBytes, "ECDSA private scalar out of range");
    openssl::EcPoint point(EC_POINT_new(group.get()));
    // With the point and second scalar null, this computes just the scalar times the curve's
    // generator.
    if (!point || EC_POINT_mul(group.get(), point.get(), priv.get(), nullptr, nullptr, bnCtx.get()) != 1)
        fail(CryptographyError::Kind::libraryFailure, "ECDSA public point computation failed");
    std::vector<std::uint8_t> pub(1 + 2 * info.pointSize);
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, pub.data(), pub.size(),
                           bnCtx.get()) != pub.size())
        fail(CryptographyError::Kind::libraryFailure, "ECDSA public point encoding failed");
    openssl::PKey key = keyFromParams(info.openSSLGroupName.data(), pub, priv.get());
    if (!key)
        fail(CryptographyError::Kind::invalidKeyBytes, "invalid ECDSA private key");
    return ECDSAPrivateKey(curve, openssl::share(std::move(key)));
}

ECDSAPublicKey ECDSAPrivateKey::publicKey() const
{
    const auto& info = curveInfo(curve_);
    std::vector<std::uint8_t> pub(1 + 2 * info.pointSize);
    std::size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size(),
                                        &length) != 1 ||
        length != pub.size())
        fail(CryptographyError::Kind::libraryFailure, "ECDSA public key unavailable");
    // Goes through the public constructor, so the exported point is checked again like one from a
    // peer.
    return ECDSAPublicKey(curve_, pub);
}

// Lets OpenSSL hash and sign to DER, then unpacks r and s into fixed-width halves.
std::vector<std::uint8_t> ECDSAPrivateKey::signature(std::span<const std::uint8_t> message) const
{
    const auto& info = curveInfo(curve_);
    openssl::MdCtx ctx(EVP_MD_CTX_new());
    std::size_t derLength = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, mdFor(info.hash), nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &derLength, message.data(), message.size()) != 1)
        fail(CryptographyError::Kind::libraryFailure, "ECDSA signing failed");
    // The first call gave only an upper bound, for example 72 bytes on P-256. The second sets
    // `derLength` to the real size, which may be smaller, so decoding uses it and not
    // `der.size()`.
    std::vector<std::uint8_t> der(derLength);
    if (EVP_DigestSign(ctx.get(), der.data(), &derLength, message.data(), message.size()) != 1)
        fail(CryptographyError::Kind::libraryFailure, "ECDSA signing failed");
    // Decoding advances the pointer it is given, hence the separate variable.
    const unsigned char* p = der.data();
    openssl::EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLength)));
    if (!sig)
        fail(CryptographyError::Kind::libraryFailure, "ECDSA signature decoding failed");
    std::vector<std::uint8_t> raw(2 * info.pointSize);
    // Left-pads with zeros: on P-256 a 31-byte r still fills bytes 0 to 31 and s starts at 32.
    // Without padding the halves could not be split by position.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), static_cast<int>(info.pointSize)) < 0 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + info.pointSize,
                     static_cast<int>(info.pointSize)) < 0)
        fail(CryptographyError::Kind::libraryFailure, "ECDSA signature encoding failed");
    return raw;
}

} // namespace rendossh
