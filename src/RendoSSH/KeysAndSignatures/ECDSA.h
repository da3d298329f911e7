#pragma once

#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"
#include "RendoSSH/KeysAndSignatures/SHA2.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace rendossh {

// ECDSA over NIST P-256, P-384 and P-521 (FIPS 186, RFC 5656) through libcrypto: the one place the
// engine touches this algorithm. Signatures are in raw form: r then s, each big-endian and padded
// on the left to the curve's point size.
enum class ECDSACurve { p256, p384, p521 };

struct ECDSACurveInfo {
    std::string_view keyPrefix;        // "ecdsa-sha2-nistp256"
    std::string_view curveIdentifier;  // "nistp256"
    std::string_view openSSLGroupName; // "P-256"
    std::size_t pointSize;             // bytes of one coordinate: 32, 48, 66
    SHA2Algorithm hash;
};

const ECDSACurveInfo& curveInfo(ECDSACurve curve);

// The ECDSA case of a key or signature kind (any enumeration with ecdsaP256, ecdsaP384 and
// ecdsaP521) for a curve.
template <class Kind> constexpr Kind ecdsaKind(ECDSACurve curve)
{
    switch (curve) {
    case ECDSACurve::p384:
        return Kind::ecdsaP384;
    case ECDSACurve::p521:
        return Kind::ecdsaP521;
    case ECDSACurve::p256:
        break;
    }
    return Kind::ecdsaP256;
}

class ECDSAPublicKey {
public:
    // The uncompressed SEC 1 point (0x04, x, y). Throws CryptographyError when malformed or off
    // the curve.
    ECDSAPublicKey(ECDSACurve curve, std::span<const std::uint8_t> x963Representation);
    ECDSACurve curve() const { return curve_; }
    const std::vector<std::uint8_t>& x963Representation() const { return x963_; }
    // Verifies over the curve's SHA-2 of the message.
    bool isValidSignature(std::span<const std::uint8_t> rawSignature,
                          std::span<const std::uint8_t> message) const;

private:
    ECDSACurve curve_;
    std::vector<std::uint8_t> x963_;
    openssl::SharedPKey key_;
};

class ECDSAPrivateKey {
public:
    static ECDSAPrivateKey generate(ECDSACurve curve);
    // The private scalar as a big-endian integer.
    static ECDSAPrivateKey fromScalar(ECDSACurve curve, std::span<const std::uint8_t> scalar);
    ECDSACurve curve() const { return curve_; }
    ECDSAPublicKey publicKey() const;
    // Signs the curve's SHA-2 of the message; returns the raw form.
    std::vector<std::uint8_t> signature(std::span<const std::uint8_t> message) const;

private:
    ECDSAPrivateKey(ECDSACurve curve, openssl::SharedPKey key) : curve_(curve), key_(std::move(key)) {}
    ECDSACurve curve_;
    openssl::SharedPKey key_;
};

} // namespace rendossh
