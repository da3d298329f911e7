#pragma once

#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKeyProtocol.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignatureProtocol.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rendossh {

// A private-key type added at run time (for example RSA).
class RendoSSHPrivateKeyProtocol {
public:
    virtual ~RendoSSHPrivateKeyProtocol() = default;
    // The host-key algorithm name this key signs for.
    virtual std::string keyPrefix() const = 0;
    virtual std::shared_ptr<const RendoSSHPublicKeyProtocol> publicKey() const = 0;
    // Signs the bytes under keyPrefix(); throws what the key type throws.
    virtual std::shared_ptr<const RendoSSHSignatureProtocol>
    signature(std::span<const std::uint8_t> data) const = 0;
    // The signature algorithms the key can sign user-authentication requests with, preferred first
    // (an RSA key: "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"). By default keyPrefix() alone.
    virtual std::vector<std::string> signatureAlgorithms() const { return {keyPrefix()}; }
    // Signs the bytes under one of signatureAlgorithms().
    virtual std::shared_ptr<const RendoSSHSignatureProtocol> signature(std::span<const std::uint8_t> data,
                                                                       std::string_view algorithm) const
    {
        (void)algorithm;
        return signature(data);
    }
};

} // namespace rendossh
