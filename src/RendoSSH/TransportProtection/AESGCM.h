#pragma once
// AES-GCM (128 or 256-bit key) with a 12-byte nonce and a 16-byte tag, sealing and opening in
// place. The key schedule is set once per instance.

#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"

#include <cstdint>
#include <span>

namespace rendossh {

class AESGCM {
public:
    static constexpr std::size_t tagLength = 16;
    static constexpr std::size_t nonceLength = 12;

    // Throws CryptographyError invalidKeySize unless the key has 16 or 32 bytes.
    explicit AESGCM(std::span<const std::uint8_t> key);

    // `out` has room for in.size() bytes and may be the same bytes as `in`.
    void seal(std::span<const std::uint8_t, nonceLength> nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
              std::span<std::uint8_t, tagLength> tag);
    // Throws CryptographyError authenticationFailure when the tag does not match; `out` is then
    // unspecified and must not be used.
    void open(std::span<const std::uint8_t, nonceLength> nonce, std::span<const std::uint8_t> aad,
              std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
              std::span<const std::uint8_t, tagLength> tag);
    void seal(std::span<const std::uint8_t, nonceLength> nonce, std::span<const std::uint8_t> aad,
              std::span<std::uint8_t> text, std::span<std::uint8_t, tagLength> tag)
    {
        seal(nonce, aad, text, text, tag);
    }
    void open(std::span<const std::uint8_t, nonceLength> nonce, std::span<const std::uint8_t> aad,
              std::span<std::uint8_t> text, std::span<const std::uint8_t, tagLength> tag)
    {
        open(nonce, aad, text, text, tag);
    }

private:
    openssl::CipherCtx enc_;
    openssl::CipherCtx dec_;
};

} // namespace rendossh
