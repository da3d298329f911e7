#pragma once
// AES in counter mode (128, 192 or 256-bit key): the 16-byte counter block is incremented as one
// 128-bit big-endian number after every block. Encryption and decryption are the same operation.

#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"

#include <array>
#include <cstdint>
#include <span>

namespace rendossh {

class AESCTR {
public:
    // Throws CryptographyError invalidKeySize unless the key has 16, 24 or 32 bytes.
    explicit AESCTR(std::span<const std::uint8_t> key);
    // XORs the keystream that starts at `counter` into `in`, writing `out` (may be the same bytes).
    void apply(const std::array<std::uint8_t, 16>& counter, std::span<const std::uint8_t> in,
               std::span<std::uint8_t> out);

private:
    openssl::CipherCtx ctx_;
};

} // namespace rendossh
