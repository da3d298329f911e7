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

namespace korvane::Insecure::RSA {

// An RSA PKCS #1 v1.5 signature under one of three names: "rsa-sha2-512" and "rsa-sha2-256"
// (RFC 8332) or the legacy SHA-1 "ssh-rsa" (RFC 4253 section 6.6), kept for servers that offer
// nothing else. The name says which digest was signed.
class Signature final : public rendossh::RendoSSHSignatureProtocol {
public:
    static constexpr std::string_view prefix = "ssh-rsa";
    static constexpr auto algorithms = RSASignatureAlgorithm::names;

    // `algorithm` is one of `algorithms`.
    explicit Signature(std::span<const std::uint8_t> rawRepresentation, std::string_view algorithm = prefix)
        : raw_(rawRepresentation.begin(), rawRepresentation.end()), algorithm_(algorithm)
    {}
    // One string holding the raw signature; RSAError "Invalid signature format" when it is not there.
    static std::shared_ptr<const Signature> read(rendossh::ByteBuffer& buffer,
                                                 std::string_view algorithm = prefix);

    const std::string& algorithm() const { return algorithm_; }
    std::string signaturePrefix() const override { return algorithm_; }
    std::vector<std::uint8_t> rawRepresentation() const override { return raw_; }
    std::size_t write(rendossh::ByteBuffer& buffer) const override;

private:
    std::vector<std::uint8_t> raw_;
    std::string algorithm_;
};

} // namespace korvane::Insecure::RSA
