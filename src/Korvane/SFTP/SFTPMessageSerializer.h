#pragma once

#include "Korvane/SFTP/SFTPMessage.h"
#include "RendoSSH/ByteBuffer.h"

namespace korvane {

// Turns one message into one SFTP packet, in a single pass: the length is filled in afterwards.
class SFTPMessageSerializer {
public:
    // Appends the packet to `out`. A field, list or packet too long for its u32 count throws
    // std::length_error and leaves `out` as it was; nothing that fits in memory today comes close.
    void encode(const SFTPMessage& message, rendossh::ByteBuffer& out) const;
};

} // namespace korvane
