/*
 * Renders buffers for debug texts, either as the hex of their readable bytes or as indices and
 * counts; neither changes the buffer.
 */
#include "Korvane/SFTP/SFTPHandleDebugDescription.h"

namespace korvane {

std::string sftpHandleDebugDescription(const rendossh::ByteBuffer& handle)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : handle.readableBytesView()) {
        // High half first: 0x1F gives '1', then 'f'.
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string byteBufferDebugDescription(const rendossh::ByteBuffer& buffer)
{
    return "ByteBuffer { readerIndex: " + std::to_string(buffer.readerIndex()) +
           ", writerIndex: " + std::to_string(buffer.writerIndex()) +
           ", readableBytes: " + std::to_string(buffer.readableBytes()) + " }";
}

} // namespace korvane
