#pragma once

#include "Korvane/Algorithms/RSAPublicKey.h"
#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKeyProtocol.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::Insecure::RSA {

class PrivateKey final : public rendossh::RendoSSHPrivateKeyProtocol {
public:
    static constexpr std::string_view prefix = "ssh-rsa";

    // Takes ownership of the three numbers. No primes: every signature uses d directly.
    PrivateKey(rendossh::openssl::BigNum privateExponent, rendossh::openssl::BigNum publicExponent,
               rendossh::openssl::BigNum modulus);
    // Not an RSA key: the group-14 Diffie-Hellman pair. `bits` is ignored; the private exponent is
    // a fresh 2047-bit x and the public key's modulus is 2^x mod the RFC 3526 group-14 prime.
    // An OpenSSH private-key file's text (or bytes, which must be UTF-8) with the passphrase of a
    // protected file: a fresh key with copies of the file's n, e and d. Throws what the decoder throws.
    static std::shared_ptr<const PrivateKey>
    fromSSHRsa(std::string_view text, std::optional<std::span<const std::uint8_t>> decryptionKey = {});
    static std::shared_ptr<const PrivateKey>
    fromSSHRsa(std::span<const std::uint8_t> fileBytes,
               std::optional<std::span<const std::uint8_t>> decryptionKey = {});
    static std::shared_ptr<PrivateKey> groupFourteenKeyPair(int bits,
                                                            std::span<const std::uint8_t> publicExponent);

    const BIGNUM* privateExponent() const { return d_.get(); }
    const std::shared_ptr<const PublicKey>& rsaPublicKey() const { return publicKey_; }

    std::string keyPrefix() const override { return std::string(prefix); }
    std::shared_ptr<const rendossh::RendoSSHPublicKeyProtocol> publicKey() const override
    {
        return publicKey_;
    }
    // PKCS #1 v1.5 over SHA-1 ("ssh-rsa"); KorvaneError::signingError when libcrypto refuses.
    std::shared_ptr<const rendossh::RendoSSHSignatureProtocol>
    signature(std::span<const std::uint8_t> data) const override;
    // "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa".
    std::vector<std::string> signatureAlgorithms() const override;
    // Under one of signatureAlgorithms(); another name is KorvaneError::signingError.
    std::shared_ptr<const rendossh::RendoSSHSignatureProtocol>
    signature(std::span<const std::uint8_t> data, std::string_view algorithm) const override;

private:
    rendossh::openssl::BigNum d_;
    std::shared_ptr<const PublicKey> publicKey_;
};

} // namespace korvane::Insecure::RSA
