#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/ECDSA.h"
#include "RendoSSH/KeysAndSignatures/Ed25519.h"
#include "RendoSSH/KeysAndSignatures/HardwareP256SigningKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKeyProtocol.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignature.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rendossh {

struct UserAuthSignablePayload;

// A key the engine signs with: a server's host key or a client's user key.
class RendoSSHPrivateKey {
public:
    struct Custom {
        std::shared_ptr<const RendoSSHPrivateKeyProtocol> value;
    };
    struct SecureEnclaveP256 {
        std::shared_ptr<const HardwareP256SigningKey> value;
    };
    using BackingKey = std::variant<Ed25519PrivateKey, ECDSAPrivateKey, Custom, SecureEnclaveP256>;
    enum class Kind { ed25519, ecdsaP256, ecdsaP384, ecdsaP521, custom, secureEnclaveP256 };

    explicit RendoSSHPrivateKey(Ed25519PrivateKey key) : backing_(std::move(key)) {}
    explicit RendoSSHPrivateKey(ECDSAPrivateKey key) : backing_(std::move(key)) {}
    static RendoSSHPrivateKey custom(std::shared_ptr<const RendoSSHPrivateKeyProtocol> key);
    static RendoSSHPrivateKey secureEnclaveP256(std::shared_ptr<const HardwareP256SigningKey> key);

    const BackingKey& backingKey() const { return backing_; }
    Kind kind() const;
    RendoSSHPublicKey publicKey() const;
    // The host-key algorithms this key signs for, preferred first: its own name, or every name an
    // added key type signs under (an RSA key: "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa").
    std::vector<std::string> hostKeyAlgorithms() const;
    // The same names, for signing user-authentication requests.
    std::vector<std::string> signatureAlgorithms() const;

    // Signs a digest's bytes (the exchange hash); ECDSA hashes them again with the curve's SHA-2.
    RendoSSHSignature sign(std::span<const std::uint8_t> digest) const;
    RendoSSHSignature sign(const UserAuthSignablePayload& payload) const;
    // Under one of signatureAlgorithms().
    RendoSSHSignature sign(std::span<const std::uint8_t> data, std::string_view algorithm) const;

private:
    explicit RendoSSHPrivateKey(BackingKey backing) : backing_(std::move(backing)) {}
    BackingKey backing_;
};

} // namespace rendossh
