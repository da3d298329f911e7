#include "RendoSSH/SSHPacketParser.h"

#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHMessageCodec.h"
#include "RendoSSH/UTF8Repair.h"

#include <stdexcept>

namespace rendossh {

namespace {
using Kind = RendoSSHError::ErrorType;
constexpr std::size_t versionSearchLimit = 4096;
} // namespace

SSHPacketParser::SSHPacketParser(std::size_t maximumPacketSize) : maximumPacketSize_(maximumPacketSize)
{
    if (maximumPacketSize < 32768 || maximumPacketSize > 16777216)
        throw std::invalid_argument("maximum packet size outside 32768...16777216");
}

void SSHPacketParser::append(const ByteBuffer& bytes)
{
    compact();
    buffer_.writeBuffer(bytes);
}

void SSHPacketParser::append(std::span<const std::uint8_t> bytes)
{
    compact();
    buffer_.writeBytes(bytes);
}

void SSHPacketParser::switchProtection(std::shared_ptr<RendoSSHTransportProtection> scheme)
{
    if (state_ != State::cleartextWaitingForLength && state_ != State::encryptedWaitingForLength)
        throw std::logic_error("protection can only change between packets");
    scheme_ = std::move(scheme);
    state_ = State::encryptedWaitingForLength;
}

std::optional<SSHMessage> SSHPacketParser::nextPacket()
{
    switch (state_) {
    case State::initialized:
        return parseVersion();
    case State::cleartextWaitingForLength: {
        auto length = buffer_.getInteger<std::uint32_t>(buffer_.readerIndex());
        if (!length)
            return std::nullopt;
        if (*length >= maximumPacketSize_)
            throw RendoSSHError(Kind::invalidEncryptedPacketLength);
        return parseCleartext(*length);
    }
    case State::cleartextWaitingForBytes:
        return parseCleartext(waitingLength_);
    case State::encryptedWaitingForLength: {
        if (buffer_.readableBytes() < scheme_->cipherBlockSize())
            return std::nullopt;
        scheme_->decryptFirstBlock(buffer_);
        auto length = buffer_.getInteger<std::uint32_t>(buffer_.readerIndex());
        if (!length)
            return std::nullopt;
        // The exact sum, so that a length near 2^32 cannot wrap below the limit.
        const std::uint64_t toRead = std::uint64_t{*length} + scheme_->macBytes();
        if (toRead >= maximumPacketSize_)
            throw RendoSSHError(Kind::invalidEncryptedPacketLength);
        return parseEncrypted(toRead);
    }
    case State::encryptedWaitingForBytes:
        return parseEncrypted(waitingEncryptedLength_);
    }
    return std::nullopt;
}

std::optional<SSHMessage> SSHPacketParser::parseVersion()
{
    const std::size_t r = buffer_.readerIndex();
    const std::size_t end = buffer_.writerIndex();
    const std::size_t limit = r + std::min(buffer_.readableBytes(), versionSearchLimit);
    auto view = buffer_.readableBytesView();
    std::size_t lineStart = r;
    for (std::size_t pos = r; pos < end; ++pos) {
        if (pos > limit)
            throw RendoSSHError(Kind::excessiveVersionLength);
        if (view[pos - r] != '\n')
            continue;
        const std::size_t lineLength = pos - lineStart;
        const auto* line = view.data() + (lineStart - r);
        if (lineLength >= 4 && line[0] == 'S' && line[1] == 'S' && line[2] == 'H' && line[3] == '-') {
            std::string text = repairedUTF8(view.first(pos - r));
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            buffer_.moveReaderIndex(pos + 1);
            state_ = State::cleartextWaitingForLength;
            return SSHMessage(SSHMessage::Version{std::move(text)});
        }
        lineStart = pos + 1;
    }
    return std::nullopt;
}

SSHMessage SSHPacketParser::decodePayload(ByteBuffer& payload)
{
    auto message = readSSHMessage(payload, expectingKeyboardInteractive);
    if (!message || payload.readableBytes() != 0)
        throw RendoSSHError(Kind::invalidPacketFormat);
    return std::move(*message);
}

std::optional<SSHMessage> SSHPacketParser::parseCleartext(std::uint32_t length)
{
    if (buffer_.readableBytes() < 4 + std::uint64_t{length}) {
        state_ = State::cleartextWaitingForBytes;
        waitingLength_ = length;
        return std::nullopt;
    }
    const State before = state_;
    const std::size_t start = buffer_.readerIndex();
    try {
        auto packet = *buffer_.readSlice(4 + std::size_t{length});
        packet.moveReaderIndexForwardBy(4);
        auto padding = packet.readInteger<std::uint8_t>();
        if (!padding)
            throw RendoSSHError(Kind::insufficientPadding);
        if (*padding > packet.readableBytes())
            throw RendoSSHError(Kind::excessPadding);
        auto payload = *packet.readSlice(packet.readableBytes() - *padding);
        auto message = decodePayload(payload);
        state_ = State::cleartextWaitingForLength;
        ++sequenceNumber_;
        return message;
    } catch (...) {
        state_ = before;
        buffer_.moveReaderIndex(start);
        throw;
    }
}

std::optional<SSHMessage> SSHPacketParser::parseEncrypted(std::uint64_t lengthToRead)
{
    if (buffer_.readableBytes() < 4 + lengthToRead) {
        state_ = State::encryptedWaitingForBytes;
        waitingEncryptedLength_ = lengthToRead;
        return std::nullopt;
    }
    const State before = state_;
    const std::size_t start = buffer_.readerIndex();
    try {
        // The scheme decrypts in place: the bytes of a protected packet are handed over.
        auto packet = *buffer_.readExclusiveSlice(4 + static_cast<std::size_t>(lengthToRead));
        auto payload = scheme_->decryptAndVerifyRemainingPacket(packet, sequenceNumber_);
        if (packet.readableBytes() != 0)
            throw RendoSSHError(Kind::invalidPacketFormat);
        auto message = decodePayload(payload);
        state_ = State::encryptedWaitingForLength;
        ++sequenceNumber_;
        return message;
    } catch (...) {
        state_ = before;
        buffer_.moveReaderIndex(start);
        throw;
    }
}

// Runs before new bytes are appended rather than after each packet: by then the messages of the
// last read have normally been handled and dropped, so nothing shares the storage and the bytes
// move in place. Compacting while a just-parsed payload still pointed into the buffer cost a fresh
// copy of the whole backlog per packet.
void SSHPacketParser::compact()
{
    const std::size_t r = buffer_.readerIndex();
    const std::size_t left = buffer_.readableBytes();
    if (r > 0 && (left == 0 || (r > 1024 && r > left / 2)))
        buffer_.discardReadBytes();
}

} // namespace rendossh
