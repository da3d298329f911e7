/*
 * Wraps libcrypto's one-shot EVP calls for Ed25519 in two value types, with raw bytes going in and
 * coming out. Both key types end up holding a shared EVP_PKEY, and each signing or verifying call
 * creates its own digest context, so no state carries over between calls. Bad key bytes and
 * library failures leave as CryptographyError, while a signature that does not verify is just a
 * false result.
 */
#include "RendoSSH/KeysAndSignatures/Ed25519.h"

#include "RendoSSH/KeysAndSignatures/CryptographyError.h"

#include <algorithm>

namespace rendossh {

namespace {
[[noreturn]] void failEd25519(CryptographyError::Kind kind, const char* what)
{
    throw CryptographyError(kind, what);
}
} // namespace

Ed25519PublicKey::Ed25519PublicKey(std::span<const std::uint8_t> rawRepresentation)
{
    // The length is settled here so that a wrong size gets its own message; later code can then
    // rely on exactly 32 bytes fitting raw_.
    if (rawRepresentation.size() != 32)
        failEd25519(CryptographyError::Kind::invalidKeyBytes, "Ed25519 public key must be 32 bytes");
    openssl::PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, rawRepresentation.data(),
                                                  rawRepresentation.size()));
    if (!key)
        failEd25519(CryptographyError::Kind::invalidKeyBytes, "invalid Ed25519 public key");
    std::copy(rawRepresentation.begin(), rawRepresentation.end(), raw_.begin());
    key_ = openssl::share(std::move(key));
}

bool Ed25519PublicKey::isValidSignature(std::span<const std::uint8_t> signature,
                                        std::span<const std::uint8_t> message) const
{
    // A wrong length counts as an invalid signature, not an error, since the bytes usually come
    // from a peer.
    if (signature.size() != 64)
        return false;
    openssl::MdCtx ctx(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing of the message;
    // libcrypto rejects a named digest for this key type.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1)
        return false;
    // The result can be 0 for a mismatch or negative for an error, so it must be compared with 1
    // and not used as a boolean.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) ==
           1;
}

Ed25519PrivateKey Ed25519PrivateKey::generate()
{
    openssl::PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key)
        failEd25519(CryptographyError::Kind::libraryFailure, "Ed25519 key generation failed");
    return Ed25519PrivateKey(openssl::share(std::move(key)));
}

Ed25519PrivateKey Ed25519PrivateKey::fromSeed(std::span<const std::uint8_t> seed)
{
    if (seed.size() != 32)
        failEd25519(CryptographyError::Kind::invalidKeyBytes, "Ed25519 private key must be 32 bytes");
    openssl::PKey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key)
        failEd25519(CryptographyError::Kind::invalidKeyBytes, "invalid Ed25519 private key");
    return Ed25519PrivateKey(openssl::share(std::move(key)));
}

Ed25519PublicKey Ed25519PrivateKey::publicKey() const
{
    std::array<std::uint8_t, 32> raw{};
    std::size_t length = raw.size();
    // length goes in as the capacity of raw and comes back as the bytes written, which is why it
    // is checked again after the call.
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length) != 1 || length != 32)
        failEd25519(CryptographyError::Kind::libraryFailure, "Ed25519 public key unavailable");
    return Ed25519PublicKey(raw);
}

std::vector<std::uint8_t> Ed25519PrivateKey::signature(std::span<const std::uint8_t> message) const
{
    openssl::MdCtx ctx(EVP_MD_CTX_new());
    std::vector<std::uint8_t> out(64);
    std::size_t length = out.size();
    // The conditions run left to right, so a null context is caught before it is used and length
    // is compared only after signing has set it to the size written.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()) != 1 || length != 64)
        failEd25519(CryptographyError::Kind::libraryFailure, "Ed25519 signing failed");
    return out;
}

} // namespace rendossh
