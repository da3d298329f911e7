/*
 * Frames and seals outgoing packets and opens received ones, with a cipher object and a nonce for
 * each direction. The four length bytes stay readable as additional data, while padding length,
 * payload and padding are encrypted in place. A nonce advances once per packet, after a seal or a
 * successful open, so packets must be opened in the order they were sealed. The sequence number
 * parameters are not used.
 */
#include "RendoSSH/TransportProtection/AESGCMTransportProtection.h"

#include "RendoSSH/SSHMessageCodec.h"

namespace rendossh {

namespace {
void checkKeys(const RendoSSHSessionKeys& keys, const ExpectedKeySizes& sizes)
{
    if (keys.outboundEncryptionKey.bitCount() != sizes.encryptionKeySize * 8 ||
        keys.inboundEncryptionKey.bitCount() != sizes.encryptionKeySize * 8)
        throw RendoSSHError(RendoSSHError::ErrorType::invalidKeySize);
}
} // namespace

// The comma expression runs checkKeys before the first nonce is built, so a wrong key size is
// reported ahead of a bad IV.
AESGCMTransportProtection::AESGCMTransportProtection(const RendoSSHSessionKeys& keys, ExpectedKeySizes sizes)
    : outboundNonce_((checkKeys(keys, sizes), keys.initialOutboundIV)), inboundNonce_(keys.initialInboundIV),
      keySizes_(sizes)
{
    outbound_ = std::make_unique<AESGCM>(keys.outboundEncryptionKey.bytes());
    inbound_ = std::make_unique<AESGCM>(keys.inboundEncryptionKey.bytes());
}

void AESGCMTransportProtection::updateKeys(const RendoSSHSessionKeys& keys)
{
    // Compares with the sizes fixed at construction: new keys may change the key bytes but not
    // their length.
    checkKeys(keys, keySizes_);
    outbound_ = std::make_unique<AESGCM>(keys.outboundEncryptionKey.bytes());
    inbound_ = std::make_unique<AESGCM>(keys.inboundEncryptionKey.bytes());
    // Keys are in place; a nonce built from a bad IV fails here and the other keeps its value.
    outboundNonce_ = SSHAESGCMNonce(keys.initialOutboundIV);
    inboundNonce_ = SSHAESGCMNonce(keys.initialInboundIV);
}

void AESGCMTransportProtection::encryptPacket(const RendoSSHEncryptablePayload& packet,
                                              ByteBuffer& destination, std::uint32_t)
{
    encryptPayload([&](ByteBuffer& b) { return writeEncryptablePayload(b, packet); }, destination);
}

void AESGCMTransportProtection::encryptPayload(const std::function<std::size_t(ByteBuffer&)>& writePayload,
                                               ByteBuffer& destination)
{
    const std::size_t start = destination.writerIndex();
    // Leaves space for the length and the padding length, filled in once the payload size is
    // known.
    destination.moveWriterIndexForwardBy(5);
    const std::size_t payloadLength = writePayload(destination);
    // Only the part after the length must fill whole blocks, hence 1 and not 5. A 20-byte payload
    // gives e = 5, padding 11 and length 32. A 12-byte payload gives e = 13, where 3 would be too
    // few, so padding is 19.
    const std::size_t e = (payloadLength + 1) % 16;
    const std::size_t padding = e <= 12 ? 16 - e : 32 - e;
    padding_.writePadding(destination, padding);
    const std::size_t length = 1 + payloadLength + padding;
    destination.setInteger(static_cast<std::uint32_t>(length), start);
    destination.setInteger(static_cast<std::uint8_t>(padding), start + 4);

    // Must match the four length bytes of the packet, since the receiving side authenticates those
    // as they arrive.
    const std::array<std::uint8_t, 4> aad{
        static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    const auto nonce = outboundNonce_.bytes();
    std::array<std::uint8_t, AESGCM::tagLength> tag{};
    auto text = destination.mutableBytes(start + 4, length);
    outbound_->seal(nonce, aad, text, tag);
    destination.writeBytes(tag);
    // Each seal needs a fresh nonce; repeating one under the same key would break GCM's secrecy
    // and its authentication.
    outboundNonce_.advance();
}

ByteBuffer AESGCMTransportProtection::decryptAndVerifyRemainingPacket(ByteBuffer& source, std::uint32_t)
{
    const std::size_t start = source.readerIndex();
    const std::size_t total = source.readableBytes();
    if (total < 4 + AESGCM::tagLength)
        throw RendoSSHError(RendoSSHError::ErrorType::invalidEncryptedPacketLength);
    // 52 readable bytes leave 32 after the length and the tag. At least one block is required, so
    // text[0] below exists.
    const std::size_t cipherLength = total - 4 - AESGCM::tagLength;
    if (cipherLength == 0 || cipherLength % 16 != 0)
        throw RendoSSHError(RendoSSHError::ErrorType::invalidEncryptedPacketLength);

    // Opened where it lies: the parser's slice is ours to overwrite, and the payload goes back to
    // it as a slice of the same bytes.
    auto packet = source.mutableBytes(start, total);
    auto text = packet.subspan(4, cipherLength);
    const auto nonce = inboundNonce_.bytes();
    inbound_->open(nonce, packet.first(4), text,
                   std::span<const std::uint8_t, AESGCM::tagLength>(packet.data() + 4 + cipherLength,
                                                                    AESGCM::tagLength));
    // Reached only when the tag matched, as open throws otherwise; a refused packet leaves the
    // nonce and the reader index where they were.
    inboundNonce_.advance();
    source.moveReaderIndex(source.writerIndex());

    const std::uint8_t padding = text[0];
    if (padding < 4)
        throw RendoSSHError(RendoSSHError::ErrorType::insufficientPadding);
    if (padding > cipherLength - 1)
        throw RendoSSHError(RendoSSHError::ErrorType::excessPadding);
    // Skips the length and the padding length: with cipherLength 32 and padding 11 the payload is
    // 20 bytes. Padding of cipherLength - 1 gives an empty one.
    return *source.getSlice(start + 5, cipherLength - 1 - padding);
}

} // namespace rendossh
