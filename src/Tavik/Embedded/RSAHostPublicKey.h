#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKeyProtocol.h"
#include "Tavik/Embedded/RSAHostSignature.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tavik {

// A server's "ssh-rsa" host key, added to the engine so that RSA-only servers and "ssh-rsa"
// known_hosts lines can be verified. It is negotiated as "rsa-sha2-512", "rsa-sha2-256" (RFC 8332)
// or "ssh-rsa", and verifies the signature with the digest that its name says.
class RSAHostPublicKey final : public rendossh::RendoSSHPublicKeyProtocol {
public:
    static constexpr std::string_view prefix = "ssh-rsa";

    // Reads mpint e, then mpint n: RSAHostKeyError::malformed when either string is cut short;
    // korvane::RSAKeyTooShort for a modulus under 1024 bits; rendossh::CryptographyError when
    // libcrypto will not build the key.
    static std::shared_ptr<const RSAHostPublicKey> read(rendossh::ByteBuffer& buffer);
    // Adds the key and signature types to the engine's registry; repeated calls change nothing.
    static void registerWithEngine();

    RSAHostPublicKey(std::vector<std::uint8_t> n, std::vector<std::uint8_t> e,
                     rendossh::openssl::SharedPKey key)
        : n_(std::move(n)), e_(std::move(e)), key_(std::move(key))
    {}

    // Big-endian, leading zero bytes removed.
    const std::vector<std::uint8_t>& n() const { return n_; }
    const std::vector<std::uint8_t>& e() const { return e_; }

    std::string publicKeyPrefix() const override { return std::string(prefix); }
    std::vector<std::uint8_t> rawRepresentation() const override;
    // PKCS #1 v1.5 over the data with SHA-512, SHA-256 or SHA-1 as the signature's name says, a
    // signature short of its leading zeros included; false for another signature type or a bad
    // signature.
    bool isValidSignature(const rendossh::RendoSSHSignatureProtocol& signature,
                          std::span<const std::uint8_t> data) const override;
    std::size_t write(rendossh::ByteBuffer& buffer) const override;

private:
    std::vector<std::uint8_t> n_;
    std::vector<std::uint8_t> e_;
    rendossh::openssl::SharedPKey key_;
};

} // namespace tavik
