/*
 * Holds one X25519 private key in OpenSSL and combines it with a peer's public value. Both
 * constructors throw if OpenSSL yields no key, so the other methods can rely on key_ being set. A
 * malformed peer value throws, while an all-zero result comes back as an empty optional.
 */
#include "RendoSSH/KeyExchange/Curve25519KeyAgreement.h"

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace rendossh {

Curve25519KeyAgreement::Curve25519KeyAgreement() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"))
{
    if (!key_)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}

Curve25519KeyAgreement::Curve25519KeyAgreement(std::span<const std::uint8_t, keyLength> privateKey)
    : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()))
{
    if (!key_)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
}

std::array<std::uint8_t, Curve25519KeyAgreement::keyLength> Curve25519KeyAgreement::publicKey() const
{
    std::array<std::uint8_t, keyLength> out{};
    std::size_t len = out.size();
    // len goes in as the buffer's capacity and comes back as the number of bytes written.
    if (EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &len) != 1 || len != keyLength)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    return out;
}

std::optional<std::vector<std::uint8_t>>
Curve25519KeyAgreement::sharedSecret(std::span<const std::uint8_t> peer) const
{
    if (peer.size() != keyLength)
        throw CryptographyError(CryptographyError::Kind::invalidKeyBytes);
    openssl::PKey peerKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    openssl::PKeyCtx ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!peerKey || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1)
        throw CryptographyError(CryptographyError::Kind::libraryFailure);
    // A refusal here is blamed on the peer's value rather than on the library. The error queue is
    // emptied so that a later OpenSSL call on this thread does not report this stale error.
    if (EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1) {
        ERR_clear_error();
        throw CryptographyError(CryptographyError::Kind::invalidKeyBytes);
    }
    std::vector<std::uint8_t> out(keyLength);
    std::size_t len = out.size();
    if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) {
        // OpenSSL refuses an all-zero output itself; that is the only way a 32-byte value fails.
        ERR_clear_error();
        return std::nullopt;
    }
    // Repeats the all-zero test on the output itself, in constant time because the bytes are
    // secret.
    static const std::uint8_t zeros[keyLength] = {};
    if (len != keyLength || CRYPTO_memcmp(out.data(), zeros, keyLength) == 0)
        return std::nullopt;
    return out;
}

} // namespace rendossh
