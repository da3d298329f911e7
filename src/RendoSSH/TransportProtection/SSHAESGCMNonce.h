#pragma once
// The 12-byte AES-GCM nonce of an SSH connection direction: a 4-byte fixed field and an 8-byte
// invocation counter that advances by one per packet and wraps at 2^64.

#include "RendoSSH/RendoSSHError.h"

#include <array>
#include <cstdint>
#include <span>

namespace rendossh {

class SSHAESGCMNonce {
public:
    // The IV must hold exactly 12 bytes (invalidNonceLength otherwise): bytes 0-3 become the fixed
    // field, bytes 4-11 the counter, unchanged.
    explicit SSHAESGCMNonce(std::span<const std::uint8_t> iv)
    {
        if (iv.size() != 12)
            throw RendoSSHError(RendoSSHError::ErrorType::invalidNonceLength);
        fixed_ = 0;
        for (int i = 0; i < 4; ++i)
            fixed_ = (fixed_ << 8) | iv[i];
        counter_ = 0;
        for (int i = 4; i < 12; ++i)
            counter_ = (counter_ << 8) | iv[i];
    }

    std::array<std::uint8_t, 12> bytes() const
    {
        std::array<std::uint8_t, 12> out{};
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<std::uint8_t>(fixed_ >> (8 * (3 - i)));
        for (int i = 0; i < 8; ++i)
            out[4 + i] = static_cast<std::uint8_t>(counter_ >> (8 * (7 - i)));
        return out;
    }
    std::uint64_t invocationCounter() const { return counter_; }
    void advance() { ++counter_; } // unsigned: wraps to zero after all ones

    bool operator==(const SSHAESGCMNonce&) const = default;

private:
    std::uint32_t fixed_ = 0;
    std::uint64_t counter_ = 0;
};

} // namespace rendossh
