#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// SSH strings (u32 big-endian length, then the bytes) on the engine's byte buffer. Reads of a string
// whose bytes are not all there give nothing and consume nothing.

// The string's bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::optional<std::string> readSSHString(rendossh::ByteBuffer& buffer);
// The string's bytes as a buffer of their own, sharing storage with `buffer`.
std::optional<rendossh::ByteBuffer> readSSHBuffer(rendossh::ByteBuffer& buffer);
void writeSSHString(rendossh::ByteBuffer& buffer, std::string_view text);
// Appends the readable bytes of `other` as a string and consumes them from `other`.
void writeSSHString(rendossh::ByteBuffer& buffer, rendossh::ByteBuffer& other);

} // namespace korvane
