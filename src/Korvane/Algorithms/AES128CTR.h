#pragma once
// "aes128-ctr" (RFC 4344) with "hmac-sha1", "hmac-sha2-256" or "hmac-sha2-512" (RFC 6668), in the
// encrypt-and-MAC arrangement of RFC 4253 section 6: the whole packet, length included, is
// encrypted; the MAC over the sequence number and the plain packet follows in the clear. Each
// direction's cipher context keeps its counter from packet to packet.

#include "RendoSSH/KeyExchange/ExpectedKeySizes.h"
#include "RendoSSH/KeyExchange/RendoSSHSessionKeys.h"
#include "RendoSSH/KeysAndSignatures/OpenSSLHandles.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane {

class AES128CTR final : public rendossh::RendoSSHTransportProtection {
public:
    enum class Mac { sha1, sha256, sha512 };

    static constexpr std::size_t blockSize = 16;
    static std::string cipherName() { return "aes128-ctr"; }
    static std::vector<std::string> macNames() { return {"hmac-sha1", "hmac-sha2-256", "hmac-sha2-512"}; }
    // KorvaneError::invalidMac for no name or a name outside the three.
    static rendossh::ExpectedKeySizes keySizes(const std::optional<std::string>& mac);

    // KorvaneError: invalidMac, invalidKeySize (a key that is not 128 bits), cryptographicError.
    AES128CTR(const rendossh::RendoSSHSessionKeys& initialKeys, const std::optional<std::string>& mac);

    std::size_t cipherBlockSize() const override { return blockSize; }
    std::size_t macBytes() const override { return keySizes_.macKeySize; }
    void updateKeys(const rendossh::RendoSSHSessionKeys& newKeys) override;
    void decryptFirstBlock(rendossh::ByteBuffer& source) override;
    rendossh::ByteBuffer decryptAndVerifyRemainingPacket(rendossh::ByteBuffer& source,
                                                         std::uint32_t sequenceNumber) override;
    void encryptPacket(const rendossh::RendoSSHEncryptablePayload& packet, rendossh::ByteBuffer& destination,
                       std::uint32_t sequenceNumber) override;

    Mac mac() const { return mac_; }

private:
    void initialiseContexts();
    std::vector<std::uint8_t> authenticationCode(std::span<const std::uint8_t> key,
                                                 std::uint32_t sequenceNumber,
                                                 std::span<const std::uint8_t> packet) const;
    void crypt(EVP_CIPHER_CTX* context, std::span<std::uint8_t> bytes);

    rendossh::RendoSSHSessionKeys keys_;
    rendossh::openssl::CipherCtx decryptionContext_;
    rendossh::openssl::CipherCtx encryptionContext_;
    Mac mac_;
    rendossh::ExpectedKeySizes keySizes_;
};

} // namespace korvane
