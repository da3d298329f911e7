/*
 * Writes each outbound message at the end of the caller's buffer in the form the current state
 * asks for. The identification line moves the state to cleartext, and installing a scheme moves it
 * to encrypted. Packets share one sequence number that carries on across a scheme change; the
 * identification line is not counted.
 */
#include "RendoSSH/SSHPacketSerializer.h"

#include "RendoSSH/RendoSSHEncryptablePayload.h"
#include "RendoSSH/SSHMessageCodec.h"

#include <stdexcept>

namespace rendossh {

void SSHPacketSerializer::switchProtection(std::shared_ptr<RendoSSHTransportProtection> scheme)
{
    if (state_ == State::initialized)
        throw std::logic_error("protection installed before the identification line was written");
    scheme_ = std::move(scheme);
    state_ = State::encrypted;
}

void SSHPacketSerializer::serialize(const SSHMessage& message, ByteBuffer& buffer)
{
    switch (state_) {
    case State::initialized:
        if (!message.is<SSHMessage::Version>())
            throw std::logic_error("the first message must be the identification line");
        writeSSHMessage(buffer, message);
        state_ = State::cleartext;
        return;
    case State::cleartext: {
        const std::size_t start = buffer.writerIndex();
        buffer.moveWriterIndexForwardBy(5);
        const std::size_t payload = writeSSHMessage(buffer, message);
        // Makes the whole packet, with its 5 header bytes, a multiple of 8 while keeping the
        // padding between 4 and 11. A payload of 10 gets 11 - 2 = 9, so 5 + 10 + 9 = 24 bytes and
        // a length field of 20.
        const std::size_t padding = 11 - payload % 8;
        buffer.setInteger(static_cast<std::uint32_t>(1 + payload + padding), start);
        buffer.setInteger(static_cast<std::uint8_t>(padding), start + 4);
        buffer.writeSSHPaddingBytes(padding);
        ++sequenceNumber_;
        return;
    }
    case State::encrypted: {
        const std::size_t start = buffer.writerIndex();
        try {
            scheme_->encryptPacket(RendoSSHEncryptablePayload{message}, buffer, sequenceNumber_);
        } catch (...) {
            // Drops whatever the scheme had written before it failed, so no partial packet stays
            // in the buffer.
            buffer.moveWriterIndex(start);
            throw;
        }
        ++sequenceNumber_;
        return;
    }
    }
}

} // namespace rendossh
