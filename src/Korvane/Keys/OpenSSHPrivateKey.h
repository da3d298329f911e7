#pragma once

#include "Korvane/Algorithms/RSAPrivateKey.h"
#include "Korvane/Keys/Curve25519SigningPrivateKey.h"
#include "Korvane/Keys/OpenSSHCipher.h"
#include "Korvane/Keys/OpenSSHKDF.h"
#include "Korvane/Keys/OpenSSHKeyType.h"
#include "RendoSSH/ByteBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane::OpenSSH {

inline constexpr std::string_view beginLine = "-----BEGIN OPENSSH PRIVATE KEY-----";
inline constexpr std::string_view endLine = "-----END OPENSSH PRIVATE KEY-----";

// What the container decoder needs of a key kind: its key type, its public-key type and the readers
// of its public blob and private fields.
template <class Key> struct KeyKind;

template <> struct KeyKind<Curve25519SigningPrivateKey> {
    using PublicKey = rendossh::Ed25519PublicKey;
    static constexpr KeyType keyType = KeyType::sshEd25519;
    // One string of 32 bytes: InvalidOpenSSHKey "missingPublicKeyBuffer" when absent,
    // rendossh::CryptographyError for another length.
    static PublicKey readPublicKey(rendossh::ByteBuffer& buffer);
    static Curve25519SigningPrivateKey readPrivateKey(rendossh::ByteBuffer& buffer);
};

template <> struct KeyKind<std::shared_ptr<const Insecure::RSA::PrivateKey>> {
    using PublicKey = std::shared_ptr<const Insecure::RSA::PublicKey>;
    static constexpr KeyType keyType = KeyType::sshRsa;
    // e then n: RSAError "Invalid signature format" when either is missing.
    static PublicKey readPublicKey(rendossh::ByteBuffer& buffer);
    // n, e, d, iqmp, p, q: InvalidOpenSSHKey "invalidLayout" when one is not whole.
    static std::shared_ptr<const Insecure::RSA::PrivateKey> readPrivateKey(rendossh::ByteBuffer& buffer);
};

// One decoded "openssh-key-v1" container holding one key of the given kind.
template <class Key> struct PrivateKey {
    Cipher cipher = Cipher::none;
    KDF kdf;
    int numberOfKeys = 1;
    typename KeyKind<Key>::PublicKey publicKey;
    Key privateKey;
    std::string comment;

    // All or nothing: throws InvalidOpenSSHKey with the named reason, KeyError, KorvaneError's
    // cryptographicError, RSAError or rendossh::CryptographyError, and keeps nothing of the file.
    static PrivateKey decode(std::string_view text,
                             std::optional<std::span<const std::uint8_t>> decryptionKey = {});
};

using Ed25519PrivateKeyFile = PrivateKey<Curve25519SigningPrivateKey>;
using RSAPrivateKeyFile = PrivateKey<std::shared_ptr<const Insecure::RSA::PrivateKey>>;

extern template struct PrivateKey<Curve25519SigningPrivateKey>;
extern template struct PrivateKey<std::shared_ptr<const Insecure::RSA::PrivateKey>>;

// The file's bytes as text; InvalidOpenSSHKey "invalidUTF8String" when they are not UTF-8.
std::string_view textOfKeyFile(std::span<const std::uint8_t> fileBytes);

} // namespace korvane::OpenSSH
