#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"

#include <cstdint>
#include <memory>

namespace rendossh {

// Frames the messages one connection sends: first the identification line, then binary packets
// (RFC 4253 section 6), in cleartext until a protection scheme is installed. The payload is written
// straight into the outbound buffer; length and padding length are filled in afterwards.
class SSHPacketSerializer {
public:
    enum class State { initialized, cleartext, encrypted };

    // Appends one framed message. The first must be the identification line (a usage error
    // otherwise). A protection failure passes through with the sequence number and the buffer
    // unchanged.
    void serialize(const SSHMessage& message, ByteBuffer& buffer);
    // Later packets are protected with this scheme. Allowed once the identification line is out.
    void switchProtection(std::shared_ptr<RendoSSHTransportProtection> scheme);

    State state() const { return state_; }
    std::uint32_t sequenceNumber() const { return sequenceNumber_; }

private:
    State state_ = State::initialized;
    std::shared_ptr<RendoSSHTransportProtection> scheme_;
    std::uint32_t sequenceNumber_ = 0;
};

} // namespace rendossh
