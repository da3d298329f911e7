#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/Ed25519.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

// An Ed25519 signing key as the key-file reader and writer see it: the 32-byte seed (wiped when the
// key goes) and its public key. Signing is the engine's: `engineKey()`.
class Curve25519SigningPrivateKey {
public:
    // Throws rendossh::CryptographyError unless the seed is 32 bytes.
    static Curve25519SigningPrivateKey fromRawRepresentation(std::span<const std::uint8_t> seed);
    static Curve25519SigningPrivateKey generate();

    // An OpenSSH private-key file's text (or bytes, which must be UTF-8: else InvalidOpenSSHKey
    // "invalidUTF8String"), with the passphrase of a protected file. Throws what the decoder throws.
    static Curve25519SigningPrivateKey
    fromSSHEd25519(std::string_view text, std::optional<std::span<const std::uint8_t>> decryptionKey = {});
    static Curve25519SigningPrivateKey
    fromSSHEd25519(std::span<const std::uint8_t> fileBytes,
                   std::optional<std::span<const std::uint8_t>> decryptionKey = {});

    Curve25519SigningPrivateKey(const Curve25519SigningPrivateKey& other) = default;
    Curve25519SigningPrivateKey& operator=(const Curve25519SigningPrivateKey& other) = default;
    ~Curve25519SigningPrivateKey();

    const std::array<std::uint8_t, 32>& rawRepresentation() const { return seed_; }
    const rendossh::Ed25519PublicKey& publicKey() const { return publicKey_; }
    rendossh::Ed25519PrivateKey engineKey() const;

    // Appends the seed and then the public key (64 bytes, no length); returns 64.
    std::size_t write(rendossh::ByteBuffer& buffer) const;

    // The unencrypted "openssh-key-v1" text of this key with the comment: armour lines around one
    // line of Base64, each ending in a line feed.
    std::string makeSSHRepresentation(std::string_view comment) const;

private:
    Curve25519SigningPrivateKey(std::array<std::uint8_t, 32> seed, rendossh::Ed25519PublicKey publicKey)
        : seed_(seed), publicKey_(std::move(publicKey))
    {}

    std::array<std::uint8_t, 32> seed_{};
    rendossh::Ed25519PublicKey publicKey_;
};

} // namespace korvane
