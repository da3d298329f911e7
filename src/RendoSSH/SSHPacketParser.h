#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace rendossh {

// Turns the bytes received on one connection into messages: first the peer's identification line,
// then binary packets (RFC 4253 sections 4.2 and 6), in cleartext until a protection scheme is
// installed. Parses in place in one receive buffer; used on the connection's loop only.
class SSHPacketParser {
public:
    enum class State {
        initialized,
        cleartextWaitingForLength,
        cleartextWaitingForBytes,
        encryptedWaitingForLength,
        encryptedWaitingForBytes,
    };

    // The largest packet length taken (the length field's value: padding length, payload and
    // padding; the MAC not counted); it must lie between 32768 and 16777216 inclusive (a usage error
    // otherwise). Bytes are held as they arrive, never reserved by a length read from the wire.
    explicit SSHPacketParser(std::size_t maximumPacketSize);

    void append(const ByteBuffer& bytes);
    void append(std::span<const std::uint8_t> bytes);

    // The next complete message, or nothing while more bytes are needed; at most one per call. Throws
    // RendoSSHError, SSHMessage::ParsingError, or what the message reader or scheme throws; on a
    // failure the state is unchanged and the read position is back at the start of the packet.
    // A protected packet cannot be read again after a failure, though: it was decrypted where it
    // lies and the scheme's nonce or counter may have moved. The connection is closed after any
    // inbound error, so nothing ever tries.
    std::optional<SSHMessage> nextPacket();

    // From the next packet on, packets are decrypted and verified with this scheme. Allowed only
    // between packets, in cleartext or under an earlier scheme.
    void switchProtection(std::shared_ptr<RendoSSHTransportProtection> scheme);

    State state() const { return state_; }
    std::uint32_t sequenceNumber() const { return sequenceNumber_; }
    std::size_t maximumPacketSize() const { return maximumPacketSize_; }
    const ByteBuffer& buffer() const { return buffer_; }
    // The lines of text read before the peer's identification line, as received (at most the
    // first few kilobytes of them).
    const std::string& linesBeforeIdentification() const { return linesBefore_; }

    // OpenSSH's bounds on what may come before and with an identification line: lines of at most
    // 8192 bytes, the identification among the first 1024 of them.
    static constexpr std::size_t longestIdentificationLine = 8192;
    static constexpr std::size_t mostLinesBeforeIdentification = 1023;

    // Message number 60 is USERAUTH_INFO_REQUEST while set, USERAUTH_PK_OK otherwise. The
    // connection state machine sets it during keyboard-interactive authentication.
    bool expectingKeyboardInteractive = false;

private:
    std::optional<SSHMessage> parseVersion();
    void keepLineBefore(std::span<const std::uint8_t> line);
    std::optional<SSHMessage> parseCleartext(std::uint32_t length);
    std::optional<SSHMessage> parseEncrypted(std::uint64_t lengthToRead);
    SSHMessage decodePayload(ByteBuffer& payload);
    void compact();

    ByteBuffer buffer_;
    State state_ = State::initialized;
    std::uint32_t waitingLength_ = 0;
    std::uint64_t waitingEncryptedLength_ = 0;
    std::shared_ptr<RendoSSHTransportProtection> scheme_;
    std::uint32_t sequenceNumber_ = 0;
    std::size_t maximumPacketSize_;
    std::string linesBefore_;
    std::size_t linesBeforeCount_ = 0;
};

} // namespace rendossh
