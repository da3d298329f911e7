#pragma once

#include "Korvane/Keys/SSHKeyType.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvane {

// Tells which kind of key a text holds without decoding the key or asking for a passphrase. Pure
// functions; every failure is an SSHKeyDetectionError.
class SSHKeyDetection {
public:
    SSHKeyDetection() = delete;

    // A one-line public key: its type name, one space, and something after it.
    static SSHKeyType detectPublicKeyType(std::string_view text);
    // An OpenSSH private-key file: the type name in its unencrypted public-key blob.
    static SSHKeyType detectPrivateKeyType(std::string_view text);

    // The armour's contents as bytes; invalidPrivateKeyFormat when there are none.
    static std::vector<std::uint8_t> parseOpenSSHPrivateKey(std::string_view text);
    static SSHKeyType parseOpenSSHPrivateKeyType(std::span<const std::uint8_t> data);
    // The big-endian u32 at `offset`, advancing it; nothing when fewer than 4 bytes remain there.
    static std::optional<std::uint32_t> readUInt32(std::span<const std::uint8_t> data, std::size_t& offset);
};

} // namespace korvane
