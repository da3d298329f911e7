/*
 * Sends input and terminal size changes to a session's channel. Input travels as ordinary channel
 * data, and a new size as a window-change request raised as an outbound event.
 */
#include "Korvane/TTY/Client/TTYStdinWriter.h"

#include "Korvane/TTY/Client/CommandChannel.h"
#include "RendoSSH/ChildChannels/SSHChannelData.h"
#include "RendoSSH/ChildChannels/SSHChannelRequestEvent.h"

#include <algorithm>

namespace korvane {

namespace {

// Clamps before narrowing, because a bare cast would wrap: -5 becomes 0, and 4294967296 becomes
// 4294967295 instead of 0.
std::uint32_t clampToU32(std::int64_t value)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, 0xFFFFFFFF));
}

} // namespace

runtime::Future<void> TTYStdinWriter::write(rendossh::ByteBuffer bytes) const
{
    return channel->writeAndFlush(
        rendossh::SSHChannelData{rendossh::SSHChannelData::DataType::channel, bytes});
}

runtime::Future<void> TTYStdinWriter::changeSize(std::int64_t cols, std::int64_t rows,
                                                 std::int64_t pixelWidth, std::int64_t pixelHeight) const
{
    return triggerOutboundEvent(
        channel, rendossh::SSHChannelRequestEvent::WindowChangeRequest{
                     clampToU32(cols), clampToU32(rows), clampToU32(pixelWidth), clampToU32(pixelHeight)});
}

} // namespace korvane
