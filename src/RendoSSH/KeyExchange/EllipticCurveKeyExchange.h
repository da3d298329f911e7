/*
 * Declares one base class that holds the exchange steps for four curves, and a thin template that
 * ties the base to a curve and its negotiable names. A client calls initiateKeyExchangeClientSide
 * and later receiveServerKeyExchangePayload on the same object, because the private half in
 * ourKey_ must match the public value already sent. A server needs the single call
 * completeKeyExchangeServerSide. Both finishing calls append to the caller's exchange-hash prefix,
 * so a caller that may have to back out passes a copy.
 */
#pragma once
// Elliptic-curve Diffie-Hellman key exchange (RFC 5656 section 4, RFC 8731) with the exchange hash
// and the RFC 4253 section 7.2 key derivation. One instance serves one exchange; its ephemeral key
// is drawn when it is made.

#include "RendoSSH/KeyExchange/Curve25519KeyAgreement.h"
#include "RendoSSH/KeyExchange/KeyExchangeResult.h"
#include "RendoSSH/KeyExchange/NISTKeyAgreement.h"
#include "RendoSSH/KeyExchange/RendoSSHKeyExchangeAlgorithmProtocol.h"
#include "RendoSSH/KeyExchange/RendoSSHKeyExchangeServerReply.h"
#include "RendoSSH/KeyExchange/SHA2Hasher.h"

#include <optional>
#include <variant>

namespace rendossh {

class SSHConnectionRole;

enum class KeyExchangeCurve { curve25519, p256, p384, p521 };

class EllipticCurveKeyExchangeBase : public RendoSSHKeyExchangeAlgorithmProtocol {
public:
    // The message numbers RFC 5656 gives to the ECDH init and reply. They are static because
    // Algorithm::of<T>() reads them from the type, before an instance exists.
    static constexpr std::uint8_t keyExchangeInitMessageId = 30;
    static constexpr std::uint8_t keyExchangeReplyMessageId = 31;

    ByteBuffer initiateKeyExchangeClientSide() override;
    std::pair<KeyExchangeResult, RendoSSHKeyExchangeServerReply>
    completeKeyExchangeServerSide(const ByteBuffer& clientKeyExchangeMessage,
                                  const RendoSSHPrivateKey& serverHostKey, ByteBuffer& initialExchangeBytes,
                                  const ExpectedKeySizes& expectedKeySizes) override;
    KeyExchangeResult
    receiveServerKeyExchangePayload(const RendoSSHKeyExchangeServerReply& serverKeyExchangeMessage,
                                    ByteBuffer& initialExchangeBytes,
                                    const ExpectedKeySizes& expectedKeySizes) override;

    // The shared secret as an SSH mpint (leading zeros dropped, a 0x00 in front of a high bit).
    static std::vector<std::uint8_t> mpint(std::span<const std::uint8_t> magnitude);
    // RFC 4253 section 7.2: the six values, already resolved for the role.
    static RendoSSHSessionKeys deriveKeys(SHA2Hasher::Algorithm hash,
                                          std::span<const std::uint8_t> sharedSecret,
                                          std::span<const std::uint8_t> exchangeHash,
                                          std::span<const std::uint8_t> sessionID,
                                          const ExpectedKeySizes& sizes, bool isClient);

protected:
    // Protected, so the curve is fixed by a derived class. No reference to the role is kept; the
    // members hold just the client flag.
    EllipticCurveKeyExchangeBase(KeyExchangeCurve curve, const SSHConnectionRole& role,
                                 const std::optional<ByteBuffer>& previousSessionIdentifier);

private:
    // The hash is held apart from the session identifier because they differ on a rekey: the
    // identifier stays that of the first exchange, while the signature covers the new hash.
    struct Finalized {
        ByteBuffer sessionID;
        std::vector<std::uint8_t> exchangeHash;
        RendoSSHSessionKeys keys;
    };
    Finalized finalize(const ByteBuffer& theirKeyBytes, ByteBuffer& initialExchangeBytes,
                       const RendoSSHPublicKey& serverHostKey, const ExpectedKeySizes& sizes);
    std::vector<std::uint8_t> ourPublicKey() const;
    SHA2Hasher::Algorithm hash() const;

    KeyExchangeCurve curve_;
    bool isClient_;
    // Empty on a connection's first exchange, whose own hash then becomes the session identifier
    // (RFC 4253 section 7.2).
    std::optional<ByteBuffer> previousSessionIdentifier_;
    // Curve25519 has a key type of its own, and the three NIST curves share the other, so the
    // active alternative must agree with curve_.
    std::variant<Curve25519KeyAgreement, NISTKeyAgreement> ourKey_;
};

struct Curve25519Curve {
    static constexpr KeyExchangeCurve curve = KeyExchangeCurve::curve25519;
    // Two names for one method, so a peer that lists either of them can negotiate it.
    static std::vector<std::string> names() { return {"curve25519-sha256", "curve25519-sha256@libssh.org"}; }
};
struct P256Curve {
    static constexpr KeyExchangeCurve curve = KeyExchangeCurve::p256;
    static std::vector<std::string> names() { return {"ecdh-sha2-nistp256"}; }
};
struct P384Curve {
    static constexpr KeyExchangeCurve curve = KeyExchangeCurve::p384;
    static std::vector<std::string> names() { return {"ecdh-sha2-nistp384"}; }
};
struct P521Curve {
    static constexpr KeyExchangeCurve curve = KeyExchangeCurve::p521;
    static std::vector<std::string> names() { return {"ecdh-sha2-nistp521"}; }
};

// Each Curve argument makes a distinct type, which matters because Algorithm values compare by
// type_index: P-256 and P-384 count as different algorithms although they share all their logic.
template <class Curve> class EllipticCurveKeyExchange final : public EllipticCurveKeyExchangeBase {
public:
    static std::vector<std::string> keyExchangeAlgorithmNames() { return Curve::names(); }
    EllipticCurveKeyExchange(const SSHConnectionRole& role,
                             const std::optional<ByteBuffer>& previousSessionIdentifier)
        : EllipticCurveKeyExchangeBase(Curve::curve, role, previousSessionIdentifier)
    {}
};

} // namespace rendossh
