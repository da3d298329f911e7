/*
 * Frames payloads into SSH binary packets and seals them with keys and IVs computed from fixed
 * byte patterns, so a receiver can obtain the same values from the static functions. Sealing is
 * stateful: a sequence number feeds the MAC, counter mode runs one cipher context through all
 * packets, and GCM derives a fresh nonce for each. Packets therefore have to reach the receiver in
 * the order they were sealed.
 */
#include "Support/PacketSealer.h"

#include <openssl/hmac.h>

#include <stdexcept>

namespace tavik::fuzz {

namespace {
void check(int ok)
{
    if (ok != 1)
        throw std::runtime_error("libcrypto refused a fixed-key operation");
}

// Counts up from start, so pattern(16, 0xa0) is 0xa0 to 0xaf; the cast wraps past 0xff.
std::vector<std::uint8_t> pattern(std::size_t length, std::uint8_t start)
{
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(start + i);
    return bytes;
}
} // namespace

std::vector<std::uint8_t> PacketSealer::key(Cipher cipher)
{
    const bool wide = cipher == Cipher::aes256ctr || cipher == Cipher::aes256gcm;
    return pattern(wide ? 32 : 16, 0x10);
}

std::vector<std::uint8_t> PacketSealer::iv(Cipher cipher)
{
    const bool gcm = cipher == Cipher::aes128gcm || cipher == Cipher::aes256gcm;
    // GCM takes a 12-byte nonce, counter mode a full 16-byte initial block.
    return pattern(gcm ? 12 : 16, 0xa0);
}

std::size_t PacketSealer::macLength(Mac mac)
{
    switch (mac) {
    case Mac::none:
        return 0;
    case Mac::sha1:
        return 20;
    case Mac::sha256:
        return 32;
    case Mac::sha512:
        return 64;
    }
    return 0;
}

std::vector<std::uint8_t> PacketSealer::macKey(Mac mac)
{
    return pattern(macLength(mac), 0x40);
}

PacketSealer::PacketSealer(Cipher cipher, Mac mac) : cipher_(cipher), mac_(mac)
{
    // GCM sets up a context per packet in seal, so ctr_ stays null here.
    if (isGCM())
        return;
    ctr_.reset(EVP_CIPHER_CTX_new());
    const auto k = key(cipher);
    const auto v = iv(cipher);
    check(EVP_EncryptInit_ex(ctr_.get(), cipher == Cipher::aes128ctr ? EVP_aes_128_ctr() : EVP_aes_256_ctr(),
                             nullptr, k.data(), v.data()));
}

PacketSealer::~PacketSealer() = default;

std::vector<std::uint8_t> PacketSealer::frame(std::span<const std::uint8_t> payload) const
{
    // Under GCM the length field stays outside the blocks; otherwise it is the first block's start.
    const std::size_t counted = isGCM() ? 1 + payload.size() : 5 + payload.size();
    // Padding fills the counted bytes to a multiple of 16, with at least four as SSH requires. A
    // 10-byte payload in counter mode counts 15, so 1 becomes 17, length is 28 and the packet is
    // 32 bytes; under GCM it counts 11 and takes 5.
    std::size_t padding = 16 - counted % 16;
    if (padding < 4)
        padding += 16;
    const std::size_t length = 1 + payload.size() + padding;
    std::vector<std::uint8_t> packet;
    packet.push_back(static_cast<std::uint8_t>(length >> 24));
    packet.push_back(static_cast<std::uint8_t>(length >> 16));
    packet.push_back(static_cast<std::uint8_t>(length >> 8));
    packet.push_back(static_cast<std::uint8_t>(length));
    packet.push_back(static_cast<std::uint8_t>(padding));
    packet.insert(packet.end(), payload.begin(), payload.end());
    packet.insert(packet.end(), padding, 0);
    return packet;
}

std::vector<std::uint8_t> PacketSealer::seal(std::span<const std::uint8_t> plain)
{
    std::vector<std::uint8_t> out(plain.begin(), plain.end());
    const std::uint32_t sequence = sequence_++;
    if (isGCM()) {
        if (out.size() < 4)
            return out;
        auto nonce = iv(cipher_);
        std::uint64_t counter = 0;
        for (int i = 4; i < 12; ++i)
            counter = (counter << 8) | nonce[i];
        // The last eight nonce bytes form a big-endian counter that moves by one per sealed
        // packet: the first nonce ends in 0xab, the second in 0xac.
        counter += invocation_++;
        for (int i = 0; i < 8; ++i)
            nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * (7 - i)));
        std::unique_ptr<EVP_CIPHER_CTX, ContextFree> gcm(EVP_CIPHER_CTX_new());
        const auto k = key(cipher_);
        check(EVP_EncryptInit_ex(gcm.get(),
                                 cipher_ == Cipher::aes128gcm ? EVP_aes_128_gcm() : EVP_aes_256_gcm(),
                                 nullptr, k.data(), nonce.data()));
        int n = 0;
        // A null output buffer makes the length associated data: covered by the tag but left in
        // the clear.
        check(EVP_EncryptUpdate(gcm.get(), nullptr, &n, out.data(), 4));
        if (out.size() > 4)
            check(EVP_EncryptUpdate(gcm.get(), out.data() + 4, &n, out.data() + 4,
                                    static_cast<int>(out.size() - 4)));
        check(EVP_EncryptFinal_ex(gcm.get(), nullptr, &n));
        std::uint8_t tag[16];
        check(EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_GET_TAG, 16, tag));
        out.insert(out.end(), tag, tag + 16);
        return out;
    }

    std::vector<std::uint8_t> code(EVP_MAX_MD_SIZE);
    if (mac_ != Mac::none) {
        const EVP_MD* md = mac_ == Mac::sha1 ? EVP_sha1() : mac_ == Mac::sha256 ? EVP_sha256() : EVP_sha512();
        std::vector<std::uint8_t> input{
            static_cast<std::uint8_t>(sequence >> 24), static_cast<std::uint8_t>(sequence >> 16),
            static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence)};
        // The MAC covers the sequence number and the plaintext, not the ciphertext.
        input.insert(input.end(), plain.begin(), plain.end());
        const auto k = macKey(mac_);
        unsigned int length = 0;
        if (!HMAC(md, k.data(), static_cast<int>(k.size()), input.data(), input.size(), code.data(), &length))
            throw std::runtime_error("libcrypto refused a fixed-key MAC");
        code.resize(length);
    } else {
        code.clear();
    }
    if (!out.empty()) {
        int n = 0;
        // The context carries its keystream position on to the next packet, so skipping or
        // repeating one would put the two sides out of step.
        check(EVP_EncryptUpdate(ctr_.get(), out.data(), &n, out.data(), static_cast<int>(out.size())));
    }
    out.insert(out.end(), code.begin(), code.end());
    return out;
}

} // namespace tavik::fuzz
