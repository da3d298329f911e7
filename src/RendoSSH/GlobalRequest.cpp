/*
 * Carries the bound port of a forwarding reply in and out of a REQUEST_SUCCESS payload.
 */
#include "RendoSSH/GlobalRequest.h"

namespace rendossh {

SSHMessage::RequestSuccessMessage GlobalRequest::TCPForwardingResponse::successMessage() const
{
    ByteBuffer buffer = ByteBuffer::withCapacity(4);
    // Port 8080 is written as 00 00 1F 90; without a port the payload stays empty.
    if (boundPort)
        buffer.writeInteger<std::uint32_t>(*boundPort);
    return SSHMessage::RequestSuccessMessage{std::move(buffer)};
}

GlobalRequest::TCPForwardingResponse
GlobalRequest::TCPForwardingResponse::fromSuccessMessage(const SSHMessage::RequestSuccessMessage& message)
{
    return TCPForwardingResponse{message.buffer.getInteger<std::uint32_t>(message.buffer.readerIndex())};
}

} // namespace rendossh
