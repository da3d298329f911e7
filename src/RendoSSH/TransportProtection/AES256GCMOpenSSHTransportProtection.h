/*
 * Binds the shared AES-GCM packet code to a 32-byte key, so the base accepts only 256-bit
 * encryption keys; the MAC name passed to keySizes has no influence on the sizes.
 */
#pragma once

#include "RendoSSH/TransportProtection/AESGCMTransportProtection.h"

namespace rendossh {

// "aes256-gcm@openssh.com": IV 12, key 32, MAC key 16 (derived, never used).
class AES256GCMOpenSSHTransportProtection final : public AESGCMTransportProtection {
public:
    static std::string cipherName() { return "aes256-gcm@openssh.com"; }
    static ExpectedKeySizes keySizes(const std::optional<std::string>&) { return {12, 32, 16}; }
    AES256GCMOpenSSHTransportProtection(const RendoSSHSessionKeys& keys,
                                        const std::optional<std::string>& mac)
        : AESGCMTransportProtection(keys, keySizes(mac))
    {}
};

} // namespace rendossh
