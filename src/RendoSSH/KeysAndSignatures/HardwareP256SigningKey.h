#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rendossh {

// A P-256 signing key whose private half lives in a hardware key store and never leaves it. This
// machine has no such device: the engine signs through this interface, and tests use a software
// implementation.
class HardwareP256SigningKey {
public:
    virtual ~HardwareP256SigningKey() = default;
    // The public point, uncompressed SEC 1 form (65 bytes).
    virtual std::vector<std::uint8_t> publicKeyX963Representation() const = 0;
    // ECDSA over SHA-256 of the message, raw form (r then s, 32 bytes each). Throws when the device
    // cannot sign at the moment.
    virtual std::vector<std::uint8_t> signature(std::span<const std::uint8_t> message) const = 0;
};

} // namespace rendossh
