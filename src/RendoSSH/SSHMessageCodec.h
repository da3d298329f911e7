#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/RendoSSHEncryptablePayload.h"
#include "RendoSSH/SSHMessage.h"

#include <optional>

namespace rendossh {

// Reads one message from a packet payload. Nothing when the buffer is empty or a field is not all
// there (reader index unchanged); SSHMessage::ParsingError for an unknown message number;
// RendoSSHError (and the key and address errors) for complete but unacceptable input. Bytes after the
// message are left unread. Message number 60 is USERAUTH_INFO_REQUEST when expectingKeyboardInteractive
// is set, USERAUTH_PK_OK otherwise.
std::optional<SSHMessage> readSSHMessage(ByteBuffer& buffer, bool expectingKeyboardInteractive);
// Appends the payload of one message (the identification line as text plus CR LF); returns its size.
std::size_t writeSSHMessage(ByteBuffer& buffer, const SSHMessage& message);
std::size_t writeEncryptablePayload(ByteBuffer& buffer, const RendoSSHEncryptablePayload& payload);

} // namespace rendossh
