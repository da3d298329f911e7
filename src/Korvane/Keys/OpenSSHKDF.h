#pragma once

#include "Korvane/Keys/OpenSSHCipher.h"
#include "RendoSSH/ByteBuffer.h"

#include <cstdint>
#include <functional>
#include <span>

namespace korvane::OpenSSH {

// The key derivation named in an "openssh-key-v1" file: none, or bcrypt_pbkdf with a salt and rounds.
struct KDF {
    enum class Kind { none, bcrypt };

    // The most bcrypt rounds a file may ask for. The field is 32 bits wide and every round costs
    // about 10 ms, so a file's count alone could hold a connection for weeks; hardening advice
    // goes to a few hundred, and ssh-keygen itself takes minutes to write a key near this bound.
    static constexpr std::uint32_t maximumRounds = 10000;

    Kind kind = Kind::none;
    rendossh::ByteBuffer salt;
    std::uint32_t iterations = 0;

    static KDF none() { return {}; }
    static KDF bcrypt(rendossh::ByteBuffer salt, std::uint32_t iterations)
    {
        return {Kind::bcrypt, std::move(salt), iterations};
    }

    // Reads the KDF name and its options string from the reader position of `buffer`; throws
    // InvalidOpenSSHKey with the container's reasons.
    static KDF read(rendossh::ByteBuffer& buffer);

    // Derives the cipher's key and IV from the passphrase with bcrypt_pbkdf and hands them to
    // `perform`; the derived bytes are wiped afterwards. KeyError::cryptoError when the derivation
    // refuses its inputs (an empty passphrase or salt, zero rounds, a cipher needing no key).
    void withKeyAndIV(Cipher cipher, std::span<const std::uint8_t> passphrase,
                      const std::function<void(std::span<const std::uint8_t> key,
                                               std::span<const std::uint8_t> iv)>& perform) const;
};

} // namespace korvane::OpenSSH
