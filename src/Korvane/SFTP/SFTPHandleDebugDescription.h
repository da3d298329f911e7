#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <string>

namespace korvane {

// A handle's readable bytes as lowercase hexadecimal without separators (00 1F A0 is "001fa0"): how
// logs and debug texts name an open file.
std::string sftpHandleDebugDescription(const rendossh::ByteBuffer& handle);

// A buffer's shape for debug texts: its indices and readable count, not its bytes.
std::string byteBufferDebugDescription(const rendossh::ByteBuffer& buffer);

} // namespace korvane
