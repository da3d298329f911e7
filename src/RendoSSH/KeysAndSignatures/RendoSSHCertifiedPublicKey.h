#pragma once

#include "RendoSSH/ByteBuffer.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rendossh {

class RendoSSHPublicKey;
class RendoSSHSignature;

// An OpenSSH certificate (PROTOCOL.certkeys): a key bound by an authority to an identity,
// principals, a validity window, critical options and extensions. A value with copy-on-write
// storage.
class RendoSSHCertifiedPublicKey {
public:
    class CertificateType {
    public:
        static const CertificateType user;
        static const CertificateType host;
        constexpr explicit CertificateType(std::uint32_t rawValue) : rawValue_(rawValue) {}
        constexpr std::uint32_t rawValue() const { return rawValue_; }
        std::string description() const;
        friend constexpr bool operator==(CertificateType, CertificateType) = default;

    private:
        std::uint32_t rawValue_;
    };

    using OptionMap = std::map<std::string, std::string>;

    // Throws invalidCertificate when `key` or `signatureKey` is itself a certificate. The signature
    // is not checked here.
    RendoSSHCertifiedPublicKey(ByteBuffer nonce, std::uint64_t serial, CertificateType type,
                               RendoSSHPublicKey key, std::string keyID,
                               std::vector<std::string> validPrincipals, std::uint64_t validAfter,
                               std::uint64_t validBefore, OptionMap criticalOptions, OptionMap extensions,
                               RendoSSHPublicKey signatureKey, RendoSSHSignature signature);
    // The certificate when the key is of the certificate kind.
    static std::optional<RendoSSHCertifiedPublicKey> from(const RendoSSHPublicKey& key);

    const ByteBuffer& nonce() const;
    std::uint64_t serial() const;
    CertificateType type() const;
    const RendoSSHPublicKey& key() const;
    const std::string& keyID() const;
    const std::vector<std::string>& validPrincipals() const;
    std::uint64_t validAfter() const;
    std::uint64_t validBefore() const;
    const OptionMap& criticalOptions() const;
    const OptionMap& extensions() const;
    const RendoSSHPublicKey& signatureKey() const;
    const RendoSSHSignature& signature() const;

    void setNonce(ByteBuffer value);
    void setSerial(std::uint64_t value);
    void setType(CertificateType value);
    void setKey(RendoSSHPublicKey value);
    void setKeyID(std::string value);
    void setValidPrincipals(std::vector<std::string> value);
    void setValidAfter(std::uint64_t value);
    void setValidBefore(std::uint64_t value);
    void setCriticalOptions(OptionMap value);
    void setExtensions(OptionMap value);
    void setSignatureKey(RendoSSHPublicKey value);
    void setSignature(RendoSSHSignature value);

    // "ssh-ed25519-cert-v01@openssh.com" and its ECDSA twins, or an added key kind's own name.
    std::string keyPrefix() const;
    // Checks a signature made by the certificate's holder, over the given bytes.
    bool isValidSignature(const RendoSSHSignature& signature, std::span<const std::uint8_t> data) const;
    // Runs the checks in order (authority, signature, type, principal, validity window, critical
    // options); throws invalidCertificate with the first failure's text, else returns the critical
    // options for the caller to enforce. `now` defaults to the wall clock.
    OptionMap validate(std::string_view principal, CertificateType type,
                       const std::vector<RendoSSHPublicKey>& allowedAuthoritySigningKeys,
                       const std::vector<std::string>& acceptableCriticalOptions,
                       std::optional<std::chrono::system_clock::time_point> now = std::nullopt) const;
    std::string debugDescription() const;

    friend bool operator==(const RendoSSHCertifiedPublicKey& a, const RendoSSHCertifiedPublicKey& b);
    std::size_t hashValue() const;

    // The plain key-type name of one of the four certificate names.
    static std::optional<std::string> baseKeyPrefixForKeyPrefix(std::string_view certificateKeyPrefix);

    struct Storage;

private:
    explicit RendoSSHCertifiedPublicKey(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}
    Storage& mutableStorage();
    std::shared_ptr<Storage> storage_;
};

inline constexpr RendoSSHCertifiedPublicKey::CertificateType
    RendoSSHCertifiedPublicKey::CertificateType::user{1};
inline constexpr RendoSSHCertifiedPublicKey::CertificateType
    RendoSSHCertifiedPublicKey::CertificateType::host{2};

// Appends the whole certificate blob, key-type name included; returns the bytes written.
std::size_t writeCertifiedKey(ByteBuffer& buffer, const RendoSSHCertifiedPublicKey& certificate);
// Writes the signed bytes (every field up to and including the signature key).
std::size_t writeCertificateSignedBytes(ByteBuffer& buffer, const RendoSSHCertifiedPublicKey& certificate);
// Reads the body after its key-type name; nothing when the input ends early (reader index restored).
std::optional<RendoSSHCertifiedPublicKey> readCertifiedKeyWithoutKeyPrefix(ByteBuffer& buffer,
                                                                           std::string_view keyPrefix);

} // namespace rendossh
