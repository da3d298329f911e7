/*
 * Signs with a private key held in one of four backings (Ed25519, ECDSA, a key type added at run
 * time, or a hardware P-256 key) and reports its public half and algorithm names. The methods that
 * branch test the variant one alternative at a time and take whatever is left for the hardware
 * key. An alternative added to BackingKey must therefore get its own branch in each of them, or it
 * is treated as hardware P-256.
 */
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"

#include "RendoSSH/UserAuthentication/UserAuthSignablePayload.h"

namespace rendossh {

RendoSSHPrivateKey RendoSSHPrivateKey::custom(std::shared_ptr<const RendoSSHPrivateKeyProtocol> key)
{
    return RendoSSHPrivateKey(BackingKey(Custom{std::move(key)}));
}

RendoSSHPrivateKey RendoSSHPrivateKey::secureEnclaveP256(std::shared_ptr<const HardwareP256SigningKey> key)
{
    return RendoSSHPrivateKey(BackingKey(SecureEnclaveP256{std::move(key)}));
}

RendoSSHPrivateKey::Kind RendoSSHPrivateKey::kind() const
{
    if (std::holds_alternative<Ed25519PrivateKey>(backing_))
        return Kind::ed25519;
    if (auto* e = std::get_if<ECDSAPrivateKey>(&backing_))
        return ecdsaKind<Kind>(e->curve());
    if (std::holds_alternative<Custom>(backing_))
        return Kind::custom;
    return Kind::secureEnclaveP256;
}

RendoSSHPublicKey RendoSSHPrivateKey::publicKey() const
{
    if (auto* k = std::get_if<Ed25519PrivateKey>(&backing_))
        return RendoSSHPublicKey(k->publicKey());
    if (auto* k = std::get_if<ECDSAPrivateKey>(&backing_))
        return RendoSSHPublicKey(k->publicKey());
    if (auto* k = std::get_if<Custom>(&backing_))
        return RendoSSHPublicKey::custom(k->value->publicKey());
    // A hardware key is presented as an ordinary P-256 key, so the public key's kind is ecdsaP256
    // and a peer sees no difference.
    return RendoSSHPublicKey(ECDSAPublicKey(
        ECDSACurve::p256, std::get<SecureEnclaveP256>(backing_).value->publicKeyX963Representation()));
}

std::vector<std::string> RendoSSHPrivateKey::hostKeyAlgorithms() const
{
    if (std::holds_alternative<Ed25519PrivateKey>(backing_))
        return {"ssh-ed25519"};
    if (auto* k = std::get_if<ECDSAPrivateKey>(&backing_))
        return {std::string(curveInfo(k->curve()).keyPrefix)};
    if (auto* k = std::get_if<Custom>(&backing_))
        return k->value->signatureAlgorithms();
    return {std::string(curveInfo(ECDSACurve::p256).keyPrefix)};
}

std::vector<std::string> RendoSSHPrivateKey::signatureAlgorithms() const
{
    return hostKeyAlgorithms();
}

RendoSSHSignature RendoSSHPrivateKey::sign(std::span<const std::uint8_t> message,
                                           std::string_view algorithm) const
{
    // Only an added type can sign under several names, so only it is given the algorithm; the
    // built-in backings have one name each and the argument is not looked at for them.
    if (auto* k = std::get_if<Custom>(&backing_))
        return RendoSSHSignature::custom(k->value->signature(message, algorithm));
    return sign(message);
}

RendoSSHSignature RendoSSHPrivateKey::sign(std::span<const std::uint8_t> message) const
{
    if (auto* k = std::get_if<Ed25519PrivateKey>(&backing_))
        return RendoSSHSignature::ed25519(ByteBuffer(k->signature(message)));
    // ecdsa() takes r and s joined at fixed width and throws on another size: 64 bytes for P-256,
    // for example.
    if (auto* k = std::get_if<ECDSAPrivateKey>(&backing_))
        return RendoSSHSignature::ecdsa(k->curve(), k->signature(message));
    if (auto* k = std::get_if<Custom>(&backing_))
        return RendoSSHSignature::custom(k->value->signature(message));
    return RendoSSHSignature::ecdsa(ECDSACurve::p256,
                                    std::get<SecureEnclaveP256>(backing_).value->signature(message));
}

RendoSSHSignature RendoSSHPrivateKey::sign(const UserAuthSignablePayload& payload) const
{
    return sign(payload.bytes.readableBytesView());
}

} // namespace rendossh
