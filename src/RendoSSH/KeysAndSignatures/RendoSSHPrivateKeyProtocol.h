#pragma once

#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKeyProtocol.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignatureProtocol.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace rendossh {

// A private-key type added at run time (for example RSA).
class RendoSSHPrivateKeyProtocol {
public:
    virtual ~RendoSSHPrivateKeyProtocol() = default;
    // The host-key algorithm name this key signs for.
    virtual std::string keyPrefix() const = 0;
    virtual std::shared_ptr<const RendoSSHPublicKeyProtocol> publicKey() const = 0;
    // Signs the bytes; throws what the key type throws.
    virtual std::shared_ptr<const RendoSSHSignatureProtocol>
    signature(std::span<const std::uint8_t> data) const = 0;
};

} // namespace rendossh
