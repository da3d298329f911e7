/*
 * Hands out each random byte once: the 1024-byte buffer is refilled only when used up, and a
 * request may span refills.
 */
#include "RendoSSH/TransportProtection/PaddingRandomPool.h"

#include <openssl/rand.h>

#include <algorithm>
#include <span>
#include <stdexcept>

namespace rendossh {

void PaddingRandomPool::writePadding(ByteBuffer& destination, std::size_t count)
{
    while (count > 0) {
        if (used_ == bytes_.size()) {
            if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1)
                throw std::runtime_error("system random source failed");
            used_ = 0;
        }
        // With 1020 bytes used and `count` 10, the first pass takes 4, the next refills and takes
        // 6.
        const std::size_t take = std::min(count, bytes_.size() - used_);
        destination.writeBytes(std::span<const std::uint8_t>(bytes_).subspan(used_, take));
        used_ += take;
        count -= take;
    }
}

} // namespace rendossh
