/*
 * Hands SSH string reads and writes to the engine's byte buffer.
 */
#include "Korvane/SSHBufferHelpers.h"

namespace korvane {

std::optional<std::string> readSSHString(rendossh::ByteBuffer& buffer)
{
    return buffer.readSSHStringAsString();
}

std::optional<rendossh::ByteBuffer> readSSHBuffer(rendossh::ByteBuffer& buffer)
{
    return buffer.readSSHString();
}

void writeSSHString(rendossh::ByteBuffer& buffer, std::string_view text)
{
    buffer.writeSSHString(text);
}

void writeSSHString(rendossh::ByteBuffer& buffer, rendossh::ByteBuffer& other)
{
    buffer.writeSSHString(other);
    // The reader index meets the writer index, so writing `other` again would append an empty
    // string.
    other.moveReaderIndex(other.writerIndex());
}

} // namespace korvane
