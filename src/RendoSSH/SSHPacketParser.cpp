#include "RendoSSH/SSHPacketParser.h"

#include "RendoSSH/RendoSSHError.h"
#include "RendoSSH/SSHMessageCodec.h"
#include "RendoSSH/UTF8Repair.h"

#include <stdexcept>

namespace rendossh {

namespace {
using Kind = RendoSSHError::ErrorType;
// What is kept of the lines before the identification: enough for the first few to be shown.
constexpr std::size_t keptLinesBefore = 4096;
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
        if (*length > maximumPacketSize_)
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
        // The limit is on the length alone, the MAC not counted, as OpenSSH bounds it; the sum is
        // exact, so that a length near 2^32 cannot wrap.
        if (*length > maximumPacketSize_)
            throw RendoSSHError(Kind::invalidEncryptedPacketLength);
        return parseEncrypted(std::uint64_t{*length} + scheme_->macBytes());
    }
    case State::encryptedWaitingForBytes:
        return parseEncrypted(waitingEncryptedLength_);
    }
    return std::nullopt;
}

// Line by line, as OpenSSH reads a server's text: each line ends in LF (CR LF counts as one end),
// holds no NUL and no other CR, and is at most 8192 bytes long; the identification is the first
// line that begins with "SSH-" and has more after it, among the first 1024 lines. Lines before it
// are consumed as they come, so what is held never grows beyond one line and the few kept.
std::optional<SSHMessage> SSHPacketParser::parseVersion()
{
    for (;;) {
        const auto view = buffer_.readableBytesView();
        std::size_t newline = 0;
        while (newline < view.size() && view[newline] != '\n')
            ++newline;
        std::size_t length = newline;
        if (length > 0 && view[length - 1] == '\r')
            --length;
        if (length > longestIdentificationLine)
            throw RendoSSHError(Kind::excessiveVersionLength);
        if (newline == view.size())
            return std::nullopt;
        const auto line = view.first(length);
        for (auto byte : line)
            if (byte == 0 || byte == '\r')
                throw RendoSSHError::protocolViolation("version exchange",
                                                       "banner line contains invalid characters");
        if (length > 4 && line[0] == 'S' && line[1] == 'S' && line[2] == 'H' && line[3] == '-') {
            std::string text = repairedUTF8(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(linesBefore_.data()), linesBefore_.size()));
            text += repairedUTF8(line);
            buffer_.moveReaderIndexForwardBy(newline + 1);
            state_ = State::cleartextWaitingForLength;
            return SSHMessage(SSHMessage::Version{std::move(text)});
        }
        if (linesBeforeCount_ == mostLinesBeforeIdentification)
            throw RendoSSHError(Kind::excessiveVersionLength);
        ++linesBeforeCount_;
        keepLineBefore(view.first(newline + 1));
        buffer_.moveReaderIndexForwardBy(newline + 1);
    }
}

void SSHPacketParser::keepLineBefore(std::span<const std::uint8_t> line)
{
    if (linesBefore_.size() >= keptLinesBefore)
        return;
    const auto room = keptLinesBefore - linesBefore_.size();
    if (line.size() <= room) {
        linesBefore_.append(reinterpret_cast<const char*>(line.data()), line.size());
        return;
    }
    // The start of a long line, still ended as a line.
    linesBefore_.append(reinterpret_cast<const char*>(line.data()), room - 1);
    linesBefore_.push_back('\n');
}

SSHMessage SSHPacketParser::decodePayload(ByteBuffer& payload)
{
    std::optional<SSHMessage> message;
    try {
        message = readSSHMessage(payload, expectingKeyboardInteractive);
    } catch (const SSHMessage::ParsingError& unknown) {
        // A whole packet of a kind the engine does not know: the connection answers it with
        // UNIMPLEMENTED and goes on (RFC 4253 section 11.4); its body is of no interest.
        if (unknown.kind() != SSHMessage::ParsingError::Kind::unknownType)
            throw;
        return SSHMessage(SSHMessage::UnrecognizedMessage{unknown.type(), sequenceNumber_});
    }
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
        // At least four bytes of padding (RFC 4253 section 6), as OpenSSH demands of every packet.
        if (!padding || *padding < 4)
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
