#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rendossh {

// One-shot SHA-1 and SHA-2 digests.
enum class SHA2Algorithm { sha1, sha256, sha384, sha512 };

std::vector<std::uint8_t> digest(SHA2Algorithm algorithm, std::span<const std::uint8_t> message);

} // namespace rendossh
