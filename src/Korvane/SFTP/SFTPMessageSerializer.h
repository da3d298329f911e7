#pragma once

#include "Korvane/SFTP/SFTPMessage.h"
#include "RendoSSH/ByteBuffer.h"

#include <cstddef>
#include <optional>

namespace korvane {

// Turns one message into one SFTP packet, in a single pass: the length is filled in afterwards.
class SFTPMessageSerializer {
public:
    // Appends the packet to `out`. A field, list or packet too long for its u32 count throws
    // std::length_error and leaves `out` as it was; nothing that fits in memory today comes close.
    void encode(const SFTPMessage& message, rendossh::ByteBuffer& out) const;

    // Bytes of a WRITE packet ahead of its data: length, type, request number, the handle as a
    // string, offset and the data's length.
    static constexpr std::size_t writeHeaderLength(std::size_t handleLength) { return 25 + handleLength; }
    // The WRITE as one packet in the storage of its own data, when that buffer has room for the
    // header in front of its readable bytes (see writeHeaderLength): the content is not copied.
    // None, and the message untouched, when it has not.
    std::optional<rendossh::ByteBuffer> encodeInFront(SFTPMessage::WriteFile&& write) const;
};

} // namespace korvane
