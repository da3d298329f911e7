#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignatureProtocol.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace korvane::Insecure::RSA {

// "ssh-rsa" (RFC 4253 section 6.6): RSA with PKCS #1 v1.5 signatures over SHA-1. Legacy, kept for
// servers and keys that offer nothing else.

class Signature final : public rendossh::RendoSSHSignatureProtocol {
public:
    static constexpr std::string_view prefix = "ssh-rsa";

    explicit Signature(std::span<const std::uint8_t> rawRepresentation)
        : raw_(rawRepresentation.begin(), rawRepresentation.end())
    {}
    // One string holding the raw signature; RSAError "Invalid signature format" when it is not there.
    static std::shared_ptr<const Signature> read(rendossh::ByteBuffer& buffer);

    std::string signaturePrefix() const override { return std::string(prefix); }
    std::vector<std::uint8_t> rawRepresentation() const override { return raw_; }
    std::size_t write(rendossh::ByteBuffer& buffer) const override;

private:
    std::vector<std::uint8_t> raw_;
};

} // namespace korvane::Insecure::RSA
