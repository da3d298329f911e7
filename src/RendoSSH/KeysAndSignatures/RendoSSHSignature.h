#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/ECDSA.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignatureProtocol.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace rendossh {

// A signature: over a key-exchange hash, a user-authentication request or a certificate. Read and
// written as the SSH signature blob (RFC 4253 6.6, RFC 5656 3.1.2, RFC 8709).
class RendoSSHSignature {
public:
    struct Ed25519 {
        // As read from the wire (a slice) or made locally; its length is only checked when verifying.
        ByteBuffer rawRepresentation;
    };
    struct ECDSA {
        ECDSACurve curve;
        // r then s, each padded on the left to the curve's point size.
        std::vector<std::uint8_t> rawRepresentation;
    };
    struct Custom {
        std::shared_ptr<const RendoSSHSignatureProtocol> value;
    };
    using BackingSignature = std::variant<Ed25519, ECDSA, Custom>;
    enum class Kind { ed25519, ecdsaP256, ecdsaP384, ecdsaP521, custom };

    static RendoSSHSignature ed25519(ByteBuffer rawRepresentation);
    // Throws CryptographyError unless the raw form is exactly twice the point size.
    static RendoSSHSignature ecdsa(ECDSACurve curve, std::vector<std::uint8_t> rawRepresentation);
    static RendoSSHSignature custom(std::shared_ptr<const RendoSSHSignatureProtocol> value);

    const BackingSignature& backingSignature() const { return backing_; }
    Kind kind() const;
    // The algorithm name on the wire.
    std::string algorithmName() const;
    std::string description() const;

    friend bool operator==(const RendoSSHSignature& a, const RendoSSHSignature& b);
    std::size_t hashValue() const;

private:
    explicit RendoSSHSignature(BackingSignature backing) : backing_(std::move(backing)) {}
    BackingSignature backing_;
};

// Appends the signature blob (name, then the algorithm's fields); returns the bytes written.
std::size_t writeSSHSignature(ByteBuffer& buffer, const RendoSSHSignature& signature);
// Reads one signature blob. Nothing when the bytes run out; on nothing or an error the reader index
// is back where the read began.
std::optional<RendoSSHSignature> readSSHSignature(ByteBuffer& buffer);
// The mpint of a non-negative big-endian number (RFC 4251 section 5).
std::size_t writePositiveMPInt(ByteBuffer& buffer, std::span<const std::uint8_t> bigEndian);

} // namespace rendossh

template <> struct std::hash<rendossh::RendoSSHSignature> {
    std::size_t operator()(const rendossh::RendoSSHSignature& s) const { return s.hashValue(); }
};
