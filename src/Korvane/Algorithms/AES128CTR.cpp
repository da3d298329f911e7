/*
 * Turns outgoing payloads into padded, encrypted packets with a MAC behind them, and takes
 * incoming packets apart again. The constructor and updateKeys check the key sizes and start one
 * cipher context per direction; from then on each packet advances its context, so packets must be
 * handled in wire order. Receiving takes two calls: decryptFirstBlock decrypts 16 bytes in place
 * so that the length can be read, then decryptAndVerifyRemainingPacket takes that block as plain
 * text and decrypts the rest. Both directions compute the MAC through authenticationCode.
 */
#include "Korvane/Algorithms/AES128CTR.h"

#include "Korvane/Algorithms/ReceivedMacMismatch.h"
#include "Korvane/KorvaneError.h"
#include "RendoSSH/SSHMessageCodec.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace korvane {

namespace {
// An empty optional equals none of the strings, so a missing name ends at nullopt just as an
// unknown one does.
std::optional<AES128CTR::Mac> macCase(const std::optional<std::string>& name)
{
    if (name == "hmac-sha1")
        return AES128CTR::Mac::sha1;
    if (name == "hmac-sha2-256")
        return AES128CTR::Mac::sha256;
    if (name == "hmac-sha2-512")
        return AES128CTR::Mac::sha512;
    return std::nullopt;
}

const char* digestName(AES128CTR::Mac mac)
{
    switch (mac) {
    case AES128CTR::Mac::sha1:
        return "SHA1";
    case AES128CTR::Mac::sha256:
        return "SHA256";
    case AES128CTR::Mac::sha512:
        return "SHA512";
    }
    return "SHA256";
}

void checkKeySizes(const rendossh::RendoSSHSessionKeys& keys, std::size_t bytes)
{
    if (keys.outboundEncryptionKey.bitCount() != bytes * 8 ||
        keys.inboundEncryptionKey.bitCount() != bytes * 8)
        throw KorvaneError::invalidKeySize();
}

rendossh::openssl::CipherCtx newContext()
{
    rendossh::openssl::CipherCtx context(EVP_CIPHER_CTX_new());
    if (!context)
        throw std::bad_alloc(); // no input leads here
    return context;
}
} // namespace

rendossh::ExpectedKeySizes AES128CTR::keySizes(const std::optional<std::string>& mac)
{
    const auto m = macCase(mac);
    if (!m)
        throw KorvaneError::invalidMac();
    // The key is as long as the digest of the chosen hash, and macBytes() returns this same number
    // as the length of the MAC on the wire.
    const std::size_t macKeySize = *m == Mac::sha1 ? 20 : *m == Mac::sha256 ? 32 : 64;
    return {16, 16, macKeySize};
}

AES128CTR::AES128CTR(const rendossh::RendoSSHSessionKeys& initialKeys, const std::optional<std::string>& mac)
    : keySizes_(keySizes(mac))
{
    checkKeySizes(initialKeys, keySizes_.encryptionKeySize);
    // The dereference relies on keySizes(mac) in the initialiser list, which has already thrown
    // for a name that macCase does not know.
    mac_ = *macCase(mac);
    keys_ = initialKeys;
    encryptionContext_ = newContext();
    decryptionContext_ = newContext();
    initialiseContexts();
}

void AES128CTR::initialiseContexts()
{
    // OpenSSL takes the IV as a bare pointer and reads 16 bytes for this cipher, so a shorter one
    // must be stopped here. Bytes past the sixteenth are ignored.
    if (keys_.initialOutboundIV.size() < 16 || keys_.initialInboundIV.size() < 16)
        throw KorvaneError::cryptographicError();
    if (EVP_CipherInit(encryptionContext_.get(), EVP_aes_128_ctr(),
                       keys_.outboundEncryptionKey.bytes().data(), keys_.initialOutboundIV.data(), 1) != 1 ||
        EVP_CipherInit(decryptionContext_.get(), EVP_aes_128_ctr(), keys_.inboundEncryptionKey.bytes().data(),
                       keys_.initialInboundIV.data(), 0) != 1)
        throw KorvaneError::cryptographicError();
}

void AES128CTR::updateKeys(const rendossh::RendoSSHSessionKeys& newKeys)
{
    // Checked before the assignment, so a key of the wrong size leaves the current keys and
    // counters in use.
    checkKeySizes(newKeys, keySizes_.encryptionKeySize);
    keys_ = newKeys;
    initialiseContexts();
}

void AES128CTR::crypt(EVP_CIPHER_CTX* context, std::span<std::uint8_t> bytes)
{
    // Block by block in order: the context carries the counter across calls and packets.
    for (std::size_t i = 0; i < bytes.size(); i += blockSize) {
        // Each call handles a full 16 bytes, so the span must be a multiple of the block size:
        // with 20 bytes the second call would run 12 past the end. encryptPacket ensures this by
        // padding, decryptAndVerifyRemainingPacket by its check on `r`.
        if (EVP_Cipher(context, bytes.data() + i, bytes.data() + i, static_cast<unsigned>(blockSize)) < 1)
            throw KorvaneError::cryptographicError();
    }
}

std::vector<std::uint8_t> AES128CTR::authenticationCode(std::span<const std::uint8_t> key,
                                                        std::uint32_t sequenceNumber,
                                                        std::span<const std::uint8_t> packet) const
{
    static EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr); // a constant of the process
    rendossh::openssl::MacCtx context(hmac ? EVP_MAC_CTX_new(hmac) : nullptr);
    if (!context)
        throw KorvaneError::cryptographicError();
    char digest[8];
    // OSSL_PARAM wants a writable string, hence the copy. The longest name, "SHA256", needs 7 of
    // the 8 bytes; the length 0 below makes OpenSSL measure the string itself.
    std::snprintf(digest, sizeof digest, "%s", digestName(mac_));
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_END};
    // A null key pointer would tell EVP_MAC_init that no key is given, so an empty key is passed
    // as a real address with length zero.
    static const std::uint8_t empty = 0;
    // The sequence number is hashed in front of the packet as four big-endian bytes, so 258
    // becomes 00 00 01 02.
    const std::uint8_t sequence[4] = {
        static_cast<std::uint8_t>(sequenceNumber >> 24), static_cast<std::uint8_t>(sequenceNumber >> 16),
        static_cast<std::uint8_t>(sequenceNumber >> 8), static_cast<std::uint8_t>(sequenceNumber)};
    // Room for the longest digest, SHA-512; the resize below cuts it to 20 or 32 bytes for the
    // others.
    std::vector<std::uint8_t> code(64);
    std::size_t length = 0;
    if (EVP_MAC_init(context.get(), key.empty() ? &empty : key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(context.get(), sequence, sizeof sequence) != 1 ||
        EVP_MAC_update(context.get(), packet.data(), packet.size()) != 1 ||
        EVP_MAC_final(context.get(), code.data(), &length, code.size()) != 1)
        throw KorvaneError::cryptographicError();
    code.resize(length);
    return code;
}

// Leaves the reader index where it is, so the block can be read as plain text and then taken by
// decryptAndVerifyRemainingPacket. Call it once per packet: a second call would scramble the block
// and move the counter on.
void AES128CTR::decryptFirstBlock(rendossh::ByteBuffer& source)
{
    if (source.readableBytes() < blockSize)
        throw KorvaneError::invalidKeySize();
    std::uint8_t block[blockSize];
    auto bytes = source.mutableBytes(source.readerIndex(), blockSize);
    std::copy(bytes.begin(), bytes.end(), block);
    if (EVP_Cipher(decryptionContext_.get(), block, block, blockSize) < 1)
        throw KorvaneError::cryptographicError();
    std::copy(block, block + blockSize, bytes.begin());
}

rendossh::ByteBuffer AES128CTR::decryptAndVerifyRemainingPacket(rendossh::ByteBuffer& source,
                                                                std::uint32_t sequenceNumber)
{
    // Already plain after decryptFirstBlock, so it is set aside and kept out of the decryption
    // below.
    auto first = source.readBytes(blockSize);
    if (!first)
        throw KorvaneError::invalidEncryptedPacketLength();
    const std::size_t m = macBytes();
    if (source.readableBytes() < m)
        throw KorvaneError::invalidEncryptedPacketLength();
    // All that lies between the first block and the MAC counts as ciphertext, so `source` must end
    // with this packet. With 52 bytes left and a 20-byte MAC, r is 32; zero is valid and means a
    // packet of one block.
    const std::size_t r = source.readableBytes() - m;
    auto cipherText = source.readBytes(r);
    auto receivedMac = source.readBytes(m);
    if (!cipherText || !receivedMac)
        throw KorvaneError::invalidEncryptedPacketLength();
    if (r % blockSize != 0)
        throw KorvaneError::invalidEncryptedPacketLength();

    crypt(decryptionContext_.get(), *cipherText);
    std::vector<std::uint8_t> plain = std::move(*first);
    plain.insert(plain.end(), cipherText->begin(), cipherText->end());
    if (plain.size() % blockSize != 0)
        throw KorvaneError::invalidDecryptedPlaintextLength();

    // The MAC covers the plain packet, so it can be checked only after decryption. The padding
    // length below is not used until the check has passed.
    const auto expected = authenticationCode(keys_.inboundMACKey.bytes(), sequenceNumber, plain);
    // The sizes are compared first because CRYPTO_memcmp reads the same count from both sides. Its
    // running time does not show where the first difference lies.
    if (expected.size() != receivedMac->size() ||
        CRYPTO_memcmp(expected.data(), receivedMac->data(), expected.size()) != 0)
        throw ReceivedMacMismatch();

    // The length field was used by the parser already; only the padding length is checked here: at
    // least four bytes (RFC 4253 section 6, and OpenSSH's "Corrupted padlen" below that), and a
    // payload left after it.
    const std::size_t afterPaddingLength = plain.size() - 5;
    const std::uint8_t padding = plain[4];
    // A 32-byte packet has 27 bytes after the padding length. Padding 10 leaves a payload of 17;
    // padding 27 would leave none and is refused.
    if (padding < 4 || padding >= afterPaddingLength)
        throw KorvaneError::invalidDecryptedPlaintextLength();
    return rendossh::ByteBuffer(
        std::span<const std::uint8_t>(plain).subspan(5, afterPaddingLength - padding));
}

void AES128CTR::encryptPacket(const rendossh::RendoSSHEncryptablePayload& packet,
                              rendossh::ByteBuffer& destination, std::uint32_t sequenceNumber)
{
    const std::size_t p = destination.writerIndex();
    // Leaves a gap for the packet length and the padding length, which are known only once the
    // payload has been written.
    destination.moveWriterIndexForwardBy(5);
    const std::size_t n = rendossh::writeEncryptablePayload(destination, packet);
    const std::size_t e = (n + 5) % blockSize;
    // Padding must be at least 4 bytes and fill the last block. A payload of 20 gives e = 9 and
    // padding 7, 32 bytes in all. A payload of 24 gives e = 13, where 3 would be too few, so 19
    // are added for 48 bytes.
    const std::size_t padding = e <= 12 ? blockSize - e : 2 * blockSize - e;
    destination.writeSSHPaddingBytes(padding);
    const std::size_t t = n + 5 + padding;
    // The length field does not count its own four bytes: a packet of 32 bytes carries 28.
    destination.setInteger(static_cast<std::uint32_t>(t - 4), p);
    destination.setInteger(static_cast<std::uint8_t>(padding), p + 4);

    auto text = destination.mutableBytes(p, t);
    // Must come before crypt, which overwrites the plain text in place.
    const auto code = authenticationCode(keys_.outboundMACKey.bytes(), sequenceNumber, text);
    crypt(encryptionContext_.get(), text);
    destination.writeBytes(code);
}

} // namespace korvane
