#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignatureProtocol.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tavik {

// A server's "ssh-rsa" signature (PKCS #1 v1.5 over SHA-1), exactly as it was sent.
class RSAHostSignature final : public rendossh::RendoSSHSignatureProtocol {
public:
    static constexpr std::string_view prefix = "ssh-rsa";

    explicit RSAHostSignature(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    // One string; RSAHostKeyError::malformed when it is not whole.
    static std::shared_ptr<const RSAHostSignature> read(rendossh::ByteBuffer& buffer);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::string signaturePrefix() const override { return std::string(prefix); }
    std::vector<std::uint8_t> rawRepresentation() const override { return bytes_; }
    std::size_t write(rendossh::ByteBuffer& buffer) const override;

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace tavik
