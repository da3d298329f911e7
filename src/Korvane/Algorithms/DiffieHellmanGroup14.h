#pragma once
// Diffie-Hellman over the 2048-bit MODP group of RFC 3526 (group 14, g = 2): RFC 4253 section 8
// with SHA-1 ("diffie-hellman-group14-sha1") or RFC 8268 with SHA-256
// ("diffie-hellman-group14-sha256"), in both roles. One instance serves one exchange and draws its
// own private value, unless a test has fixed the type's key pair.

#include "Korvane/Algorithms/RSAPrivateKey.h"
#include "RendoSSH/KeyExchange/KeyExchangeResult.h"
#include "RendoSSH/KeyExchange/RendoSSHKeyExchangeAlgorithmProtocol.h"
#include "RendoSSH/KeyExchange/RendoSSHKeyExchangeServerReply.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rendossh {
class SSHConnectionRole;
class RendoSSHPublicKey;
} // namespace rendossh

namespace korvane {

class DiffieHellmanGroup14 : public rendossh::RendoSSHKeyExchangeAlgorithmProtocol {
public:
    enum class Hash { sha1, sha256 };

    static constexpr std::uint8_t keyExchangeInitMessageId = 30;
    static constexpr std::uint8_t keyExchangeReplyMessageId = 31;

    // Overwrites the kept shared secret.
    ~DiffieHellmanGroup14() override;

    rendossh::ByteBuffer initiateKeyExchangeClientSide() override;
    std::pair<rendossh::KeyExchangeResult, rendossh::RendoSSHKeyExchangeServerReply>
    completeKeyExchangeServerSide(const rendossh::ByteBuffer& clientKeyExchangeMessage,
                                  const rendossh::RendoSSHPrivateKey& serverHostKey,
                                  rendossh::ByteBuffer& initialExchangeBytes,
                                  const rendossh::ExpectedKeySizes& expectedKeySizes) override;
    rendossh::KeyExchangeResult
    receiveServerKeyExchangePayload(const rendossh::RendoSSHKeyExchangeServerReply& serverKeyExchangeMessage,
                                    rendossh::ByteBuffer& initialExchangeBytes,
                                    const rendossh::ExpectedKeySizes& expectedKeySizes) override;

    // RFC 4253 section 7.2 with its extension rule, resolved for the role. `sharedSecret` is K's
    // unsigned magnitude.
    static rendossh::RendoSSHSessionKeys generateKeys(Hash hash, std::span<const std::uint8_t> sharedSecret,
                                                      std::span<const std::uint8_t> exchangeHash,
                                                      std::span<const std::uint8_t> sessionID,
                                                      const rendossh::ExpectedKeySizes& expectedKeySizes,
                                                      bool isClient);
    static std::vector<std::uint8_t> digest(Hash hash, std::span<const std::uint8_t> data);

    // K's magnitude once the exchange has finished.
    const std::optional<std::vector<std::uint8_t>>& sharedSecret() const { return sharedSecret_; }

protected:
    DiffieHellmanGroup14(Hash hash, const rendossh::SSHConnectionRole& role,
                         const std::optional<rendossh::ByteBuffer>& previousSessionIdentifier,
                         std::shared_ptr<const Insecure::RSA::PrivateKey> fixedKey);

private:
    // The private value and the fixed key pairs are reachable from tests only, through this type,
    // which only the tests define.
    friend struct DiffieHellmanGroup14TestAccess;
    const Insecure::RSA::PrivateKey& ourKey() const { return *ourKey_; }

    struct Finalized {
        rendossh::ByteBuffer sessionID;
        std::vector<std::uint8_t> exchangeHash;
        rendossh::RendoSSHSessionKeys keys;
    };
    Finalized finalizeKeyExchange(const rendossh::ByteBuffer& theirKeyBytes,
                                  rendossh::ByteBuffer& initialExchangeBytes,
                                  const rendossh::RendoSSHPublicKey& serverHostKey,
                                  const rendossh::ExpectedKeySizes& expectedKeySizes);

    Hash hash_;
    bool isClient_;
    std::optional<rendossh::ByteBuffer> previousSessionIdentifier_;
    std::optional<std::vector<std::uint8_t>> sharedSecret_;
    std::shared_ptr<const Insecure::RSA::PrivateKey> ourKey_;
};

// A fresh key pair of the group: x of exactly 2047 bits, public value 2^x mod p, held in the RSA
// key containers (private exponent x, modulus g^x mod p, public exponent 65537, unused).
std::shared_ptr<const Insecure::RSA::PrivateKey> makeGroupFourteenKeyPair();

class DiffieHellmanGroup14Sha1 final : public DiffieHellmanGroup14 {
public:
    static std::vector<std::string> keyExchangeAlgorithmNames() { return {"diffie-hellman-group14-sha1"}; }

    DiffieHellmanGroup14Sha1(const rendossh::SSHConnectionRole& role,
                             const std::optional<rendossh::ByteBuffer>& previousSessionIdentifier)
        : DiffieHellmanGroup14(Hash::sha1, role, previousSessionIdentifier, ourKey)
    {}

private:
    friend struct DiffieHellmanGroup14TestAccess;
    // When a test sets it, every later exchange of this type uses this pair instead of a fresh one.
    static inline std::shared_ptr<const Insecure::RSA::PrivateKey> ourKey;
};

class DiffieHellmanGroup14Sha256 final : public DiffieHellmanGroup14 {
public:
    static std::vector<std::string> keyExchangeAlgorithmNames() { return {"diffie-hellman-group14-sha256"}; }

    DiffieHellmanGroup14Sha256(const rendossh::SSHConnectionRole& role,
                               const std::optional<rendossh::ByteBuffer>& previousSessionIdentifier)
        : DiffieHellmanGroup14(Hash::sha256, role, previousSessionIdentifier, ourKey)
    {}

private:
    friend struct DiffieHellmanGroup14TestAccess;
    static inline std::shared_ptr<const Insecure::RSA::PrivateKey> ourKey;
};

} // namespace korvane
