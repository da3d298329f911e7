/*
 * Frames, scrambles and checks packets with simple arithmetic so that tests can follow each byte.
 * Sending builds the plain packet, computes the MAC over it, XORs it and appends the MAC
 * unscrambled. Receiving takes two steps in a fixed order: decryptFirstBlock reveals the length,
 * then decryptAndVerifyRemainingPacket undoes the rest and compares the MAC. Public fields record
 * the calls and let a test provoke misbehaviour.
 */
#pragma once

#include "RendoSSH/RendoSSHEncryptablePayload.h"
#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHMessageCodec.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"

#include <vector>

namespace rendossh::test {

// A stand-in protection scheme for exercising the parser and serializer: 16-byte blocks whose
// bytes are XOR-ed with a key byte (the length too, so the first block really must be decrypted),
// and a 4-byte "MAC" that mixes in the sequence number. Not cryptography.
class ToyProtection : public RendoSSHTransportProtection {
public:
    explicit ToyProtection(std::uint8_t key = 0x5A) : key_(key) {}
    std::size_t cipherBlockSize() const override { return 16; }
    std::size_t macBytes() const override { return 4; }
    void updateKeys(const RendoSSHSessionKeys&) override {}

    void decryptFirstBlock(ByteBuffer& source) override
    {
        // Works in place without moving the reader and needs 16 readable bytes. A second call on
        // the same bytes would scramble them again, as XOR undoes itself.
        for (auto& b : source.mutableBytes(source.readerIndex(), 16))
            b ^= key_;
        ++firstBlocksDecrypted;
    }

    ByteBuffer decryptAndVerifyRemainingPacket(ByteBuffer& source, std::uint32_t sequenceNumber) override
    {
        // Recorded before the MAC check, so rejected packets appear in the list too.
        sequenceNumbersSeen.push_back(sequenceNumber);
        const std::size_t total = source.readableBytes();
        // Packet and MAC together take total - leaveUnread bytes, so a nonzero leaveUnread leaves
        // that many in the source.
        auto bytes = *source.readBytes(total - 4 - leaveUnread);
        auto mac = source.readInteger<std::uint32_t>();
        // Starts at 16 because decryptFirstBlock has already uncovered the first block.
        for (std::size_t i = 16; i < bytes.size(); ++i)
            bytes[i] ^= key_;
        if (!mac || *mac != macOf(bytes, sequenceNumber))
            throw RendoSSHError(RendoSSHError::ErrorType::invalidDecryptedPlaintextLength);
        const std::uint8_t padding = bytes[4];
        ByteBuffer payload(std::span<const std::uint8_t>(bytes).subspan(5, bytes.size() - 5 - padding));
        return payload;
    }

    void encryptPacket(const RendoSSHEncryptablePayload& packet, ByteBuffer& destination,
                       std::uint32_t sequenceNumber) override
    {
        // Throws before the destination is touched. The flag is not cleared here, so later calls
        // fail too until the test resets it.
        if (failNext)
            throw RendoSSHError(RendoSSHError::ErrorType::invalidKeySize);
        ByteBuffer payload;
        writeEncryptablePayload(payload, packet);
        encryptRawPayload(payload.readableBytesVector(), destination, sequenceNumber);
    }

    // Frames any payload, a message number the engine does not know included.
    void encryptRawPayload(const std::vector<std::uint8_t>& payloadBytes, ByteBuffer& destination,
                           std::uint32_t sequenceNumber)
    {
        ByteBuffer plain;
        // Reserves the length field and the padding byte, which are filled in once the padding is
        // known.
        plain.moveWriterIndexForwardBy(5);
        const std::size_t payload = plain.writeBytes(payloadBytes);
        // For a 10-byte payload, 16 - 15 = 1 is below the minimum of 4, so padding becomes 17. The
        // packet is 5 + 10 + 17 = 32 bytes and its length field says 28, leaving out its own four
        // bytes.
        std::size_t padding = 16 - (payload + 5) % 16;
        if (padding < 4)
            padding += 16;
        plain.setInteger(static_cast<std::uint32_t>(1 + payload + padding), 0);
        plain.setInteger(static_cast<std::uint8_t>(padding), 4);
        plain.writeSSHPaddingBytes(padding);
        auto bytes = plain.readableBytesVector();
        const std::uint32_t mac = macOf(bytes, sequenceNumber);
        for (auto& b : bytes)
            b ^= key_;
        destination.writeBytes(bytes);
        destination.writeInteger(mac);
    }

    static std::uint32_t macOf(const std::vector<std::uint8_t>& bytes, std::uint32_t sequenceNumber)
    {
        // Unsigned arithmetic wraps modulo 2^32. Starting from the sequence number makes equal
        // packets at different positions carry different MACs.
        std::uint32_t h = sequenceNumber * 2654435761u;
        for (auto b : bytes)
            h = h * 31 + b;
        return h;
    }

    std::vector<std::uint32_t> sequenceNumbersSeen;
    int firstBlocksDecrypted = 0;
    std::size_t leaveUnread = 0;
    bool failNext = false;

private:
    std::uint8_t key_;
};

} // namespace rendossh::test
