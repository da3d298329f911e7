#pragma once

#include "Korvane/Algorithms/RSASignatureAlgorithm.h"
#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignatureProtocol.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// A server's RSA signature (PKCS #1 v1.5), exactly as it was sent, under the name it was sent with:
// "rsa-sha2-512" or "rsa-sha2-256" (RFC 8332), or the SHA-1 "ssh-rsa".
class RSAHostSignature final : public rendossh::RendoSSHSignatureProtocol {
public:
    static constexpr std::string_view prefix = "ssh-rsa";
    static constexpr auto algorithms = korvane::RSASignatureAlgorithm::names;

    explicit RSAHostSignature(std::span<const std::uint8_t> bytes, std::string_view algorithm = prefix)
        : bytes_(bytes.begin(), bytes.end()), algorithm_(algorithm)
    {}
    // One string; RSAHostKeyError::malformed when it is not whole.
    static std::shared_ptr<const RSAHostSignature> read(rendossh::ByteBuffer& buffer,
                                                        std::string_view algorithm = prefix);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const std::string& algorithm() const { return algorithm_; }
    std::string signaturePrefix() const override { return algorithm_; }
    std::vector<std::uint8_t> rawRepresentation() const override { return bytes_; }
    std::size_t write(rendossh::ByteBuffer& buffer) const override;

private:
    std::vector<std::uint8_t> bytes_;
    std::string algorithm_;
};

} // namespace tavik
