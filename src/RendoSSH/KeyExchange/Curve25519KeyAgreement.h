#pragma once
// X25519 key agreement (RFC 7748). Public values are the raw 32 bytes.

#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rendossh {

class Curve25519KeyAgreement {
public:
    static constexpr std::size_t keyLength = 32;

    // A fresh random private key.
    Curve25519KeyAgreement();
    // A fixed private key (known-answer tests).
    explicit Curve25519KeyAgreement(std::span<const std::uint8_t, keyLength> privateKey);

    std::array<std::uint8_t, keyLength> publicKey() const;
    // The X25519 output with the peer's raw public value. Throws CryptographyError invalidKeyBytes
    // for a value that is not 32 bytes; answers nothing when the output is all zero (a
    // low-order peer point), which callers must refuse.
    std::optional<std::vector<std::uint8_t>> sharedSecret(std::span<const std::uint8_t> peerPublicKey) const;

private:
    openssl::PKey key_;
};

} // namespace rendossh
