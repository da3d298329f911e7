#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/ECDSA.h"
#include "RendoSSH/KeysAndSignatures/Ed25519.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHCertifiedPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKeyProtocol.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignature.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rendossh {

struct UserAuthSignablePayload;

// A host or user public key: Ed25519, ECDSA P-256/384/521, an added type, or an OpenSSH
// certificate. Read and written as the SSH public-key blob and the OpenSSH one-line text form.
class RendoSSHPublicKey {
public:
    struct Custom {
        std::shared_ptr<const RendoSSHPublicKeyProtocol> value;
    };
    using BackingKey = std::variant<Ed25519PublicKey, ECDSAPublicKey, Custom, RendoSSHCertifiedPublicKey>;
    enum class Kind { ed25519, ecdsaP256, ecdsaP384, ecdsaP521, custom, certified };

    explicit RendoSSHPublicKey(Ed25519PublicKey key) : backing_(std::move(key)) {}
    explicit RendoSSHPublicKey(ECDSAPublicKey key) : backing_(std::move(key)) {}
    explicit RendoSSHPublicKey(RendoSSHCertifiedPublicKey certificate) : backing_(std::move(certificate)) {}
    static RendoSSHPublicKey custom(std::shared_ptr<const RendoSSHPublicKeyProtocol> value);
    // Parses "name base64 [comment]"; throws invalidOpenSSHPublicKey or the reader's error.
    static RendoSSHPublicKey fromOpenSSHPublicKey(std::string_view text);
    // "name base64", no comment and no line end.
    std::string openSSHPublicKey() const;

    const BackingKey& backingKey() const { return backing_; }
    Kind kind() const;
    // The algorithm name, byte for byte as on the wire.
    std::string keyPrefix() const;
    std::optional<RendoSSHCertifiedPublicKey> certifiedKey() const;

    // Appends the blob with its name; returns the bytes written.
    std::size_t write(ByteBuffer& buffer) const;

    // False for a signature of another kind or a bad signature; never throws. Over a digest the
    // digest's bytes are the message (ECDSA hashes them again).
    bool isValidSignature(const RendoSSHSignature& signature, std::span<const std::uint8_t> data) const;
    bool isValidSignature(const RendoSSHSignature& signature, const ByteBuffer& data) const;
    bool isValidSignature(const RendoSSHSignature& signature, const UserAuthSignablePayload& payload) const;

    // Names treated as known in public-key authentication: the four built-in ones (P-384 before
    // P-256), then every registered type's prefix in registration order.
    static std::vector<std::string> knownAlgorithms();

    std::string description() const;
    friend bool operator==(const RendoSSHPublicKey& a, const RendoSSHPublicKey& b);
    std::size_t hashValue() const;

private:
    explicit RendoSSHPublicKey(Custom custom) : backing_(std::move(custom)) {}
    BackingKey backing_;
};

std::size_t writeSSHHostKey(ByteBuffer& buffer, const RendoSSHPublicKey& key);
// The key's fields without the leading name (never asked of a certificate).
std::size_t writePublicKeyWithoutPrefix(ByteBuffer& buffer, const RendoSSHPublicKey& key);
// Reads one blob with its name: nothing when bytes run out; on nothing or an error the reader index
// is back at the start of the name.
std::optional<RendoSSHPublicKey> readSSHHostKey(ByteBuffer& buffer);
std::optional<RendoSSHPublicKey> readPublicKeyWithoutPrefixForIdentifier(ByteBuffer& buffer,
                                                                         std::string_view name);

// Runs a reading step; when it yields nothing or throws, the reader index goes back to where it was.
template <class Step> auto rewindOnNilOrError(ByteBuffer& buffer, Step&& step) -> decltype(step(buffer))
{
    const std::size_t start = buffer.readerIndex();
    try {
        auto result = step(buffer);
        if (!result)
            buffer.moveReaderIndex(start);
        return result;
    } catch (...) {
        buffer.moveReaderIndex(start);
        throw;
    }
}

} // namespace rendossh

template <> struct std::hash<rendossh::RendoSSHPublicKey> {
    std::size_t operator()(const rendossh::RendoSSHPublicKey& k) const { return k.hashValue(); }
};
