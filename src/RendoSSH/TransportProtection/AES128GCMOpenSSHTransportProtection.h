/*
 * Fixes the AES-GCM packet protection of its base class to a 16-byte key: the constructor hands
 * the sizes from keySizes to the base, which checks both encryption keys against them.
 */
#pragma once

#include "RendoSSH/TransportProtection/AESGCMTransportProtection.h"

namespace rendossh {

// "aes128-gcm@openssh.com": IV 12, key 16, MAC key 16 (derived, never used).
class AES128GCMOpenSSHTransportProtection final : public AESGCMTransportProtection {
public:
    static std::string cipherName() { return "aes128-gcm@openssh.com"; }
    static ExpectedKeySizes keySizes(const std::optional<std::string>&) { return {12, 16, 16}; }
    AES128GCMOpenSSHTransportProtection(const RendoSSHSessionKeys& keys,
                                        const std::optional<std::string>& mac)
        : AESGCMTransportProtection(keys, keySizes(mac))
    {}
};

} // namespace rendossh
