#pragma once
// The sending side of a protected SSH connection with fixed keys, written straight on libcrypto so
// that it shares no code with the schemes under test. It seals whatever plaintext it is given, well
// framed or not, so the fuzzer reaches the checks that only run after decryption and verification.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tavik::fuzz {

class PacketSealer {
public:
    enum class Cipher { aes128ctr, aes256ctr, aes128gcm, aes256gcm };
    enum class Mac { none, sha1, sha256, sha512 };

    // The keys are the ones FixedKeys gives the receiving side.
    PacketSealer(Cipher cipher, Mac mac);
    ~PacketSealer();
    PacketSealer(const PacketSealer&) = delete;
    PacketSealer& operator=(const PacketSealer&) = delete;

    // Encrypts and authenticates `plain` (a packet from its length field on) as the next packet.
    // Under GCM the first four bytes are the length in the clear; shorter input goes out as it is.
    std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plain);
    // A well-formed packet around `payload`: length, padding length, payload, zero padding.
    std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload) const;

    static std::vector<std::uint8_t> key(Cipher cipher);
    static std::vector<std::uint8_t> iv(Cipher cipher);
    static std::vector<std::uint8_t> macKey(Mac mac);
    static std::size_t macLength(Mac mac);

private:
    struct ContextFree {
        void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    };
    bool isGCM() const { return cipher_ == Cipher::aes128gcm || cipher_ == Cipher::aes256gcm; }

    Cipher cipher_;
    Mac mac_;
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> ctr_;
    std::uint64_t invocation_ = 0;
    std::uint32_t sequence_ = 0;
};

} // namespace tavik::fuzz
