#pragma once
// "aes256-ctr" with "hmac-sha2-256" or "hmac-sha2-512" (RFC 4344, RFC 6668), encrypt-and-MAC as in
// RFC 4253 section 6.4: the whole packet is encrypted, length included, and the MAC over the
// sequence number and the plain packet follows in the clear. It also runs "hmac-sha1", which it
// does not offer itself: the key exchange picks cipher and MAC each on its own (RFC 4253 section
// 7.1), so once another scheme offers that MAC this cipher may be asked to run it.

#include "RendoSSH/KeyExchange/SymmetricKey.h"
#include "RendoSSH/TransportProtection/AESCTR.h"
#include "RendoSSH/TransportProtection/CTRCounter.h"
#include "RendoSSH/TransportProtection/HMAC.h"
#include "RendoSSH/TransportProtection/PaddingRandomPool.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"

#include <functional>
#include <memory>

namespace rendossh {

class AESCTRTransportProtection final : public RendoSSHTransportProtection {
public:
    enum class MACAlgorithm { sha1, sha256, sha512 };
    // Exactly "hmac-sha1", "hmac-sha2-256" or "hmac-sha2-512"; anything else is invalidMacSelected.
    static MACAlgorithm macAlgorithm(const std::optional<std::string>& name);

    static constexpr std::size_t blockSize = 16;
    static std::string cipherName() { return "aes256-ctr"; }
    static std::vector<std::string> macNames() { return {"hmac-sha2-256", "hmac-sha2-512"}; }
    static ExpectedKeySizes keySizes(const std::optional<std::string>& mac);

    AESCTRTransportProtection(const RendoSSHSessionKeys& keys, const std::optional<std::string>& mac);

    std::size_t cipherBlockSize() const override { return blockSize; }
    std::size_t macBytes() const override { return keySizes_.macKeySize; }
    void updateKeys(const RendoSSHSessionKeys& newKeys) override;
    void decryptFirstBlock(ByteBuffer& source) override;
    ByteBuffer decryptAndVerifyRemainingPacket(ByteBuffer& source, std::uint32_t sequenceNumber) override;
    void encryptPacket(const RendoSSHEncryptablePayload& packet, ByteBuffer& destination,
                       std::uint32_t sequenceNumber) override;

    void encryptPayload(const std::function<std::size_t(ByteBuffer&)>& writePayload, ByteBuffer& destination,
                        std::uint32_t sequenceNumber);

    const CTRCounter& outboundCounter() const { return outboundCounter_; }
    const CTRCounter& inboundCounter() const { return inboundCounter_; }

private:
    struct Direction {
        std::unique_ptr<AESCTR> cipher;
        std::unique_ptr<HMAC> mac;
    };
    void install(const RendoSSHSessionKeys& keys);

    MACAlgorithm mac_;
    ExpectedKeySizes keySizes_;
    Direction outbound_;
    Direction inbound_;
    CTRCounter outboundCounter_;
    CTRCounter inboundCounter_;
    PaddingRandomPool padding_;
};

} // namespace rendossh
