#pragma once

#include "Korvane/SFTP/SFTPMessage.h"
#include "RendoSSH/ByteBuffer.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvane {

// Cuts the byte stream of an SFTP channel into packets and decodes each into a message. Keeps nothing
// between calls: a partial packet waits in the caller's buffer.
class SFTPMessageParser {
public:
    // Far above the 256 KiB data replies servers send, far below what would let a hostile server
    // make us hold its stream without end.
    static constexpr std::uint32_t maximumPacketLength = 4 * 1024 * 1024;
    // What one NAME reply may take once decoded. An entry of twelve bytes on the wire is a record of
    // some hundred and fifty: a packet of empty entries would decode to tens of megabytes, while a
    // packet of honest names decodes to little more than its own size.
    static constexpr std::size_t maximumNameBytes = std::size_t(2) * maximumPacketLength;

    // The message at the front of `buffer`, or nothing (and nothing consumed) while its bytes have not
    // all arrived. Throws SFTPError for a packet it cannot decode, after consuming that packet; a
    // length of 0 or above the cap throws invalidPacketLength at once, since waiting cannot help, and
    // a NAME that would pass maximumNameBytes throws responseTooLarge.
    std::optional<SFTPMessage> decode(rendossh::ByteBuffer& buffer) const;

    // At the end of the stream: every whole packet left, in order; an incomplete rest stays.
    std::vector<SFTPMessage> decodeLast(rendossh::ByteBuffer& buffer) const;
};

} // namespace korvane
