/*
 * Declares a reader and a writer for each of eight connection messages, as free functions over a
 * ByteBuffer that the caller owns. The caller takes the message number off first and uses it to
 * choose the reader; when writing, it puts the number in front itself. A reader that gives nothing
 * leaves the reader index unchanged, so the call can be repeated once more bytes are there.
 */
#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/SSHMessage.h"

#include <optional>

namespace rendossh {

// The connection-protocol messages (RFC 4254, numbers 80 to 100) after their message number.
// Readers give nothing when a field is not all there; writers append the body and return its size.
std::optional<SSHMessage::GlobalRequestMessage> readGlobalRequestMessage(ByteBuffer& buffer);
std::size_t writeGlobalRequestMessage(ByteBuffer& buffer, const SSHMessage::GlobalRequestMessage& message);
// Nothing means incomplete, not unsupported: an unknown channel type or a port above 65535 yields
// a message of type Unknown.
std::optional<SSHMessage::ChannelOpenMessage> readChannelOpenMessage(ByteBuffer& buffer);
std::size_t writeChannelOpenMessage(ByteBuffer& buffer, const SSHMessage::ChannelOpenMessage& message);
std::optional<SSHMessage::ChannelOpenConfirmationMessage>
readChannelOpenConfirmationMessage(ByteBuffer& buffer);
std::size_t writeChannelOpenConfirmationMessage(ByteBuffer& buffer,
                                                const SSHMessage::ChannelOpenConfirmationMessage& message);
std::optional<SSHMessage::ChannelOpenFailureMessage> readChannelOpenFailureMessage(ByteBuffer& buffer);
std::size_t writeChannelOpenFailureMessage(ByteBuffer& buffer,
                                           const SSHMessage::ChannelOpenFailureMessage& message);
std::optional<SSHMessage::ChannelWindowAdjustMessage> readChannelWindowAdjustMessage(ByteBuffer& buffer);
std::size_t writeChannelWindowAdjustMessage(ByteBuffer& buffer,
                                            const SSHMessage::ChannelWindowAdjustMessage& message);
std::optional<SSHMessage::ChannelDataMessage> readChannelDataMessage(ByteBuffer& buffer);
std::size_t writeChannelDataMessage(ByteBuffer& buffer, const SSHMessage::ChannelDataMessage& message);
std::optional<SSHMessage::ChannelExtendedDataMessage> readChannelExtendedDataMessage(ByteBuffer& buffer);
std::size_t writeChannelExtendedDataMessage(ByteBuffer& buffer,
                                            const SSHMessage::ChannelExtendedDataMessage& message);
// A request with an unknown name takes all remaining bytes as its data, so the buffer must end
// with this message.
std::optional<SSHMessage::ChannelRequestMessage> readChannelRequestMessage(ByteBuffer& buffer);
std::size_t writeChannelRequestMessage(ByteBuffer& buffer, const SSHMessage::ChannelRequestMessage& message);

} // namespace rendossh
