#pragma once

#include "Korvane/Algorithms/RSASignature.h"
#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKeyProtocol.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace korvane::Insecure::RSA {

class PublicKey final : public rendossh::RendoSSHPublicKeyProtocol {
public:
    static constexpr std::string_view prefix = "ssh-rsa";

    // Takes ownership of both numbers.
    PublicKey(rendossh::openssl::BigNum publicExponent, rendossh::openssl::BigNum modulus);
    // Reads mpint e, then mpint n; RSAError "Invalid signature format" when either is missing,
    // RSAKeyTooShort for a modulus under 1024 bits.
    static std::shared_ptr<const PublicKey> read(rendossh::ByteBuffer& buffer);

    const BIGNUM* publicExponent() const { return e_.get(); }
    const BIGNUM* modulus() const { return n_.get(); }

    std::string publicKeyPrefix() const override { return std::string(prefix); }
    // mpint e then mpint n, as write() appends them.
    std::vector<std::uint8_t> rawRepresentation() const override;
    // False for another signature type, numbers libcrypto refuses, a public exponent of more than
    // 64 bits, or a bad signature. The digest is the one the signature's name says (SHA-512, SHA-256
    // or SHA-1).
    bool isValidSignature(const rendossh::RendoSSHSignatureProtocol& signature,
                          std::span<const std::uint8_t> data) const override;
    bool isValidSignature(const Signature& signature, std::span<const std::uint8_t> data) const;
    std::size_t write(rendossh::ByteBuffer& buffer) const override;
    // RSA encryption is not offered: always KorvaneError::unsupported.
    [[noreturn]] void encrypt(std::span<const std::uint8_t> data) const;

private:
    rendossh::openssl::BigNum e_;
    rendossh::openssl::BigNum n_;
};

} // namespace korvane::Insecure::RSA
