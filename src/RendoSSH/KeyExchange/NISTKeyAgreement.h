#pragma once
// ECDH over P-256, P-384 or P-521. Public values are uncompressed points (0x04 || X || Y) of the
// curve's exact length; a peer value is checked to lie on the curve before it is used.

#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"

#include <cstdint>
#include <span>
#include <vector>

namespace rendossh {

class NISTKeyAgreement {
public:
    enum class Curve { p256, p384, p521 };

    explicit NISTKeyAgreement(Curve curve);
    // A fixed private scalar, big-endian (known-answer tests).
    NISTKeyAgreement(Curve curve, std::span<const std::uint8_t> privateScalar);

    Curve curve() const { return curve_; }
    static std::size_t coordinateLength(Curve c)
    {
        return c == Curve::p256 ? 32 : c == Curve::p384 ? 48 : 66;
    }
    static std::size_t publicKeyLength(Curve c) { return 1 + 2 * coordinateLength(c); }

    std::vector<std::uint8_t> publicKey() const;
    // The x-coordinate of the shared point, fixed length. Throws CryptographyError invalidKeyBytes for
    // anything but an uncompressed point of the exact length that lies on the curve.
    std::vector<std::uint8_t> sharedSecret(std::span<const std::uint8_t> peerPublicKey) const;

private:
    Curve curve_;
    openssl::PKey key_;
};

} // namespace rendossh
