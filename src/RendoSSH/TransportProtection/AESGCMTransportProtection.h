#pragma once
// AES-GCM packet protection in the OpenSSH variant ("aesNNN-gcm@openssh.com", RFC 5647 framing):
// the packet length stays in the clear as additional data, the 16-byte tag takes the MAC's place
// and the negotiated MAC name is ignored. The two concrete schemes differ only in key size.

#include "RendoSSH/KeyExchange/SymmetricKey.h"
#include "RendoSSH/TransportProtection/AESGCM.h"
#include "RendoSSH/TransportProtection/PaddingRandomPool.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"
#include "RendoSSH/TransportProtection/SSHAESGCMNonce.h"

#include <functional>
#include <memory>

namespace rendossh {

class AESGCMTransportProtection : public RendoSSHTransportProtection {
public:
    static constexpr std::size_t blockSize = 16;
    static std::vector<std::string> macNames() { return {}; }

    std::size_t cipherBlockSize() const override { return blockSize; }
    std::size_t macBytes() const override { return AESGCM::tagLength; }
    void updateKeys(const RendoSSHSessionKeys& newKeys) override;
    void decryptFirstBlock(ByteBuffer&) override {} // the length travels in the clear
    ByteBuffer decryptAndVerifyRemainingPacket(ByteBuffer& source, std::uint32_t sequenceNumber) override;
    void encryptPacket(const RendoSSHEncryptablePayload& packet, ByteBuffer& destination,
                       std::uint32_t sequenceNumber) override;

    // Frames and seals one packet whose payload `writePayload` appends (returning its length).
    void encryptPayload(const std::function<std::size_t(ByteBuffer&)>& writePayload, ByteBuffer& destination);

    const SSHAESGCMNonce& outboundNonce() const { return outboundNonce_; }
    const SSHAESGCMNonce& inboundNonce() const { return inboundNonce_; }
    const ExpectedKeySizes& keySizes() const { return keySizes_; }

protected:
    AESGCMTransportProtection(const RendoSSHSessionKeys& keys, ExpectedKeySizes sizes);

private:
    std::unique_ptr<AESGCM> outbound_;
    std::unique_ptr<AESGCM> inbound_;
    SSHAESGCMNonce outboundNonce_;
    SSHAESGCMNonce inboundNonce_;
    PaddingRandomPool padding_;
    ExpectedKeySizes keySizes_;
};

} // namespace rendossh
