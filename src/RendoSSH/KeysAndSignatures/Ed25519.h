#pragma once

#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace rendossh {

// Ed25519 (RFC 8032) through libcrypto: the one place the engine touches this algorithm.
class Ed25519PublicKey {
public:
    // Throws CryptographyError unless the bytes are a 32-byte key libcrypto accepts.
    explicit Ed25519PublicKey(std::span<const std::uint8_t> rawRepresentation);
    const std::array<std::uint8_t, 32>& rawRepresentation() const { return raw_; }
    bool isValidSignature(std::span<const std::uint8_t> signature,
                          std::span<const std::uint8_t> message) const;

private:
    std::array<std::uint8_t, 32> raw_{};
    openssl::SharedPKey key_;
};

class Ed25519PrivateKey {
public:
    static Ed25519PrivateKey generate();
    // The 32-byte seed (RFC 8032's private key).
    static Ed25519PrivateKey fromSeed(std::span<const std::uint8_t> seed);
    Ed25519PublicKey publicKey() const;
    std::vector<std::uint8_t> signature(std::span<const std::uint8_t> message) const;

private:
    explicit Ed25519PrivateKey(openssl::SharedPKey key) : key_(std::move(key)) {}
    openssl::SharedPKey key_;
};

} // namespace rendossh
