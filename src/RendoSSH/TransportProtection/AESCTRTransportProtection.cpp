/*
 * Turns payloads into encrypted packets with a MAC and back, keeping a cipher, an HMAC and a
 * counter for each direction. Outbound, a packet is framed in the destination buffer, run through
 * the HMAC as plain text, encrypted in place and followed by its MAC. Inbound takes two calls in
 * order: decryptFirstBlock uncovers the length, then decryptAndVerifyRemainingPacket decrypts the
 * rest and checks the MAC. Only the second call advances the counter, so both must work on the
 * same packet.
 */
#include "RendoSSH/TransportProtection/AESCTRTransportProtection.h"

#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHMessageCodec.h"
#include "RendoSSH/TransportProtection/InboundMACMismatch.h"

#include <algorithm>

namespace rendossh {

namespace {
// Runs before install, so unfit keys leave the current ones in use. The IV length matters because
// install copies each IV whole into a 16-byte counter.
void check(const RendoSSHSessionKeys& keys, std::size_t keyBytes)
{
    if (keys.outboundEncryptionKey.bitCount() != keyBytes * 8 ||
        keys.inboundEncryptionKey.bitCount() != keyBytes * 8)
        throw RendoSSHError(RendoSSHError::ErrorType::invalidKeySize);
    if (keys.initialOutboundIV.size() != 16 || keys.initialInboundIV.size() != 16)
        throw RendoSSHError(RendoSSHError::ErrorType::invalidNonceLength);
}
// Most significant byte first, the form in which the sequence number enters the MAC: 258 becomes
// 0, 0, 1, 2.
std::array<std::uint8_t, 4> bigEndian(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
} // namespace

AESCTRTransportProtection::MACAlgorithm
AESCTRTransportProtection::macAlgorithm(const std::optional<std::string>& name)
{
    // An absent name equals none of the literals, so it ends in the throw just as an unknown name
    // does.
    if (name == "hmac-sha1")
        return MACAlgorithm::sha1;
    if (name == "hmac-sha2-256")
        return MACAlgorithm::sha256;
    if (name == "hmac-sha2-512")
        return MACAlgorithm::sha512;
    throw RendoSSHError(RendoSSHError::ErrorType::invalidMacSelected);
}

ExpectedKeySizes AESCTRTransportProtection::keySizes(const std::optional<std::string>& mac)
{
    // The MAC key is as long as the MAC (RFC 4253 section 6.4, RFC 6668).
    const auto algorithm = macAlgorithm(mac);
    // In order: IV, encryption key and MAC key, in bytes. macBytes returns the last one, so it
    // also decides how many MAC bytes are sent and expected.
    return {16, 32, algorithm == MACAlgorithm::sha1 ? 20u : algorithm == MACAlgorithm::sha256 ? 32u : 64u};
}

AESCTRTransportProtection::AESCTRTransportProtection(const RendoSSHSessionKeys& keys,
                                                     const std::optional<std::string>& mac)
    : mac_(macAlgorithm(mac)), keySizes_(keySizes(mac))
{
    check(keys, 32);
    install(keys);
}

void AESCTRTransportProtection::updateKeys(const RendoSSHSessionKeys& keys)
{
    check(keys, keySizes_.encryptionKeySize);
    install(keys);
}

void AESCTRTransportProtection::install(const RendoSSHSessionKeys& keys)
{
    const auto algorithm = mac_ == MACAlgorithm::sha1     ? HMAC::Algorithm::sha1
                           : mac_ == MACAlgorithm::sha256 ? HMAC::Algorithm::sha256
                                                          : HMAC::Algorithm::sha512;
    // Both directions are complete before either member is replaced: if building a cipher or an
    // HMAC throws, the old keys and counters stay together.
    Direction out{std::make_unique<AESCTR>(keys.outboundEncryptionKey.bytes()),
                  std::make_unique<HMAC>(algorithm, keys.outboundMACKey.bytes())};
    Direction in{std::make_unique<AESCTR>(keys.inboundEncryptionKey.bytes()),
                 std::make_unique<HMAC>(algorithm, keys.inboundMACKey.bytes())};
    outbound_ = std::move(out);
    inbound_ = std::move(in);
    std::copy(keys.initialOutboundIV.begin(), keys.initialOutboundIV.end(), outboundCounter_.bytes.begin());
    std::copy(keys.initialInboundIV.begin(), keys.initialInboundIV.end(), inboundCounter_.bytes.begin());
}

// Decrypts the first 16 bytes where they lie. The counter stays put because the rest of the packet
// is counted from it. A second call on the same bytes would XOR the same keystream in again and
// restore the ciphertext.
void AESCTRTransportProtection::decryptFirstBlock(ByteBuffer& source)
{
    if (source.readableBytes() < blockSize)
        throw RendoSSHError(RendoSSHError::ErrorType::invalidEncryptedPacketLength);
    auto block = source.mutableBytes(source.readerIndex(), blockSize);
    inbound_.cipher->apply(inboundCounter_.bytes, block, block);
}

ByteBuffer AESCTRTransportProtection::decryptAndVerifyRemainingPacket(ByteBuffer& source,
                                                                      std::uint32_t sequenceNumber)
{
    const std::size_t m = macBytes();
    const std::size_t start = source.readerIndex();
    // Everything readable counts as one packet and its MAC, so the source must end where the MAC
    // ends. With a 32-byte MAC, 64 readable bytes give n = 32: one block already decrypted and one
    // to go.
    const std::size_t total = source.readableBytes();
    // The packet, not the packet and its MAC, is whole blocks: a SHA-1 MAC is 20 bytes.
    if (total < m + blockSize || (total - m) % blockSize != 0)
        throw RendoSSHError(RendoSSHError::ErrorType::invalidEncryptedPacketLength);
    const std::size_t n = total - m;

    // Decrypted where it lies (the first block already is): the parser's slice is ours to
    // overwrite, and the payload goes back as a slice of the same bytes.
    auto bytes = source.mutableBytes(start, total);
    auto packet = bytes.first(n);
    // A one-block packet is already plain. Otherwise a copy of the counter, one block further on,
    // decrypts the rest; the member itself moves only once the MAC has matched.
    if (n > blockSize) {
        CTRCounter rest = inboundCounter_;
        rest.advance(1);
        inbound_.cipher->apply(rest.bytes, packet.subspan(blockSize), packet.subspan(blockSize));
    }

    // Sized for the longest MAC, SHA-512's; just the first m bytes are compared.
    std::array<std::uint8_t, 64> expected{};
    const auto seq = bigEndian(sequenceNumber);
    inbound_.mac->begin();
    inbound_.mac->update(seq);
    inbound_.mac->update(packet);
    inbound_.mac->finish(expected);
    if (!HMAC::isValidAuthenticationCode(bytes.subspan(n, m), std::span(expected).first(m)))
        throw InboundMACMismatch();

    // The packet has passed its MAC check, so it counts as consumed even if its padding is refused
    // below. The first block is included here, as decryptFirstBlock did not count it.
    inboundCounter_.advance(n / blockSize);
    source.moveReaderIndex(source.writerIndex());

    const std::uint8_t padding = packet[4];
    // n is at least 16, so n - 5 cannot wrap. With n = 32 and padding 7 the payload is 20 bytes;
    // padding equal to n - 5 leaves an empty payload.
    if (padding < 4 || padding > n - 5)
        throw RendoSSHError(RendoSSHError::ErrorType::insufficientPadding);
    return *source.getSlice(start + 5, n - 5 - padding);
}

void AESCTRTransportProtection::encryptPacket(const RendoSSHEncryptablePayload& packet,
                                              ByteBuffer& destination, std::uint32_t sequenceNumber)
{
    encryptPayload([&](ByteBuffer& b) { return writeEncryptablePayload(b, packet); }, destination,
                   sequenceNumber);
}

void AESCTRTransportProtection::encryptPayload(const std::function<std::size_t(ByteBuffer&)>& writePayload,
                                               ByteBuffer& destination, std::uint32_t sequenceNumber)
{
    const std::size_t start = destination.writerIndex();
    // Room for the 4-byte length and the padding length byte, which are known only after the
    // payload has been written.
    destination.moveWriterIndexForwardBy(5);
    const std::size_t payloadLength = writePayload(destination);
    // The whole packet, header included, must fill 16-byte blocks with at least 4 bytes of
    // padding. A 20-byte payload gives e = 9 and padding 7, 32 bytes in all. An 8-byte payload
    // gives e = 13, where 3 would be too few, so padding is 19.
    const std::size_t e = (payloadLength + 5) % 16;
    const std::size_t padding = e <= 12 ? 16 - e : 32 - e;
    padding_.writePadding(destination, padding);
    // Counts the padding length byte but not the four length bytes themselves, hence 4 + length
    // for the whole packet below.
    const std::size_t length = 1 + payloadLength + padding;
    destination.setInteger(static_cast<std::uint32_t>(length), start);
    destination.setInteger(static_cast<std::uint8_t>(padding), start + 4);

    std::array<std::uint8_t, 64> mac{};
    auto text = destination.mutableBytes(start, 4 + length);
    const auto seq = bigEndian(sequenceNumber);
    // The MAC covers the plain packet, so it has to be finished before the cipher overwrites the
    // same bytes.
    outbound_.mac->begin();
    outbound_.mac->update(seq);
    outbound_.mac->update(text);
    outbound_.mac->finish(mac);
    outbound_.cipher->apply(outboundCounter_.bytes, text, text);
    destination.writeBytes(std::span(mac).first(macBytes()));
    // The division is exact thanks to the padding: a 32-byte packet moves the counter by 2.
    // Without this step the next packet would be encrypted with the same keystream.
    outboundCounter_.advance((4 + length) / blockSize);
}

} // namespace rendossh
