/*
 * Signs data with an RSA private exponent, and can also fill the same type with a Diffie-Hellman
 * pair. The signing call without a name forwards to the named one, which looks up the digest,
 * builds a libcrypto key for that single call and returns the raw bytes together with the name, so
 * that a verifier can pick the same digest. Failures in libcrypto surface as KorvaneError.
 */
#include "Korvane/Algorithms/RSAPrivateKey.h"

#include "Korvane/Algorithms/RSAKeyHandles.h"
#include "Korvane/Algorithms/RSASignatureAlgorithm.h"
#include "Korvane/KorvaneError.h"

namespace korvane::Insecure::RSA {

using rendossh::openssl::BigNum;

// The public half sits in a shared object of its own, so whoever obtained it may keep it after
// this key is gone.
PrivateKey::PrivateKey(BigNum privateExponent, BigNum publicExponent, BigNum modulus)
    : d_(std::move(privateExponent)),
      publicKey_(std::make_shared<const PublicKey>(std::move(publicExponent), std::move(modulus)))
{}

std::shared_ptr<PrivateKey> PrivateKey::groupFourteenKeyPair(int,
                                                             std::span<const std::uint8_t> publicExponent)
{
    BigNum p(BN_get_rfc3526_prime_2048(nullptr));
    BigNum g(BN_new());
    BigNum x(BN_secure_new());
    BigNum y(BN_new());
    BigNum e(BN_bin2bn(publicExponent.data(), static_cast<int>(publicExponent.size()), nullptr));
    rendossh::openssl::BnCtx ctx(BN_CTX_secure_new());
    // BN_RAND_TOP_ONE sets the highest of the 2,047 bits, so x is at least 2^2046 and stays below
    // the 2,048-bit prime.
    if (!p || !g || !x || !y || !e || !ctx || !BN_set_word(g.get(), 2) ||
        !BN_rand(x.get(), 2047, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY)) {
        throw KorvaneError::cryptographicError();
    }
    // x is secret: every exponentiation with it must take the same time whatever its bits (the
    // flag also keeps OpenSSL off its faster one-word path for g = 2).
    BN_set_flags(x.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_exp_mont_consttime(y.get(), g.get(), x.get(), p.get(), ctx.get(), nullptr))
        throw KorvaneError::cryptographicError();
    // x takes the place of d and y that of the modulus; e is only carried along and plays no part
    // in computing y.
    return std::make_shared<PrivateKey>(std::move(x), std::move(e), std::move(y));
}

std::shared_ptr<const rendossh::RendoSSHSignatureProtocol>
PrivateKey::signature(std::span<const std::uint8_t> data) const
{
    return signature(data, Signature::prefix);
}

std::vector<std::string> PrivateKey::signatureAlgorithms() const
{
    return {RSASignatureAlgorithm::names.begin(), RSASignatureAlgorithm::names.end()};
}

std::shared_ptr<const rendossh::RendoSSHSignatureProtocol>
PrivateKey::signature(std::span<const std::uint8_t> data, std::string_view algorithm) const
{
    const EVP_MD* digest = RSASignatureAlgorithm::digest(algorithm);
    const auto key = makeRSAKey(publicKey_->modulus(), publicKey_->publicExponent(), d_.get());
    rendossh::openssl::MdCtx ctx(EVP_MD_CTX_new());
    // An unknown name must stop here, because libcrypto takes a null digest as a request for the
    // key's default one.
    if (!digest || !key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, digest, nullptr, key.get()) != 1) {
        throw KorvaneError::signingError();
    }
    std::size_t length = 0;
    // With a null output this call signs nothing and only reports the room needed, 256 bytes for a
    // 2,048-bit key.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) {
        throw KorvaneError::signingError();
    }
    std::vector<std::uint8_t> raw(length);
    if (EVP_DigestSign(ctx.get(), raw.data(), &length, data.data(), data.size()) != 1) {
        throw KorvaneError::signingError();
    }
    // The second call stores the length really written, which may be less than the room asked for.
    raw.resize(length);
    return std::make_shared<const Signature>(raw, algorithm);
}

} // namespace korvane::Insecure::RSA
