#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace korvane::OpenSSH {

// The ciphers of an "openssh-key-v1" private section.
enum class Cipher { none, aes128ctr, aes256ctr };

// Exact names "none", "aes128-ctr", "aes256-ctr"; nothing for any other.
std::optional<Cipher> cipherFromRawValue(std::string_view name);
std::string_view rawValue(Cipher cipher);
std::size_t blockSize(Cipher cipher); // 8, 16, 16
std::size_t keySize(Cipher cipher);   // 0, 16, 32
std::size_t ivSize(Cipher cipher);    // 0, 16, 16

// Deciphers the readable bytes of `buffer` in place with AES-CTR. A length that is not a multiple of
// 16 is InvalidOpenSSHKey "invalidPadding" (nothing deciphered); a cipher context that will not
// start is KeyError::cryptoError; a failing block is KorvaneError::cryptographicError.
void decryptAES(rendossh::ByteBuffer& buffer, Cipher cipher, std::span<const std::uint8_t> key,
                std::span<const std::uint8_t> iv);

} // namespace korvane::OpenSSH
