#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeyExchange/RendoSSHKeyExchangeAlgorithmProtocol.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKeyProtocol.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignatureProtocol.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace rendossh {

// The process-wide registry of algorithm types added at run time. Four lists, each behind its own
// lock, in registration order, never shrunk. Readers copy a list under its lock and work on the
// copy, so a registered type's own code never runs under a registry lock.
class RendoSSHAlgorithms {
public:
    struct PublicKeyAlgorithm {
        std::type_index type;
        std::string publicKeyPrefix;
        std::function<std::shared_ptr<const RendoSSHPublicKeyProtocol>(ByteBuffer&)> read;
    };
    struct SignatureAlgorithm {
        std::type_index type;
        std::string signaturePrefix;
        std::function<std::shared_ptr<const RendoSSHSignatureProtocol>(ByteBuffer&)> read;
    };

    RendoSSHAlgorithms() = delete;

    // Adds the public-key type and its signature type, unless the public-key type is already there
    // (then nothing is added, whatever the signature type).
    template <class PublicKey, class Signature> static void registerPublicKey()
    {
        registerPublicKey(
            PublicKeyAlgorithm{std::type_index(typeid(PublicKey)), std::string(PublicKey::prefix),
                               [](ByteBuffer& b) -> std::shared_ptr<const RendoSSHPublicKeyProtocol> {
                                   return PublicKey::read(b);
                               }},
            SignatureAlgorithm{std::type_index(typeid(Signature)), std::string(Signature::prefix),
                               [](ByteBuffer& b) -> std::shared_ptr<const RendoSSHSignatureProtocol> {
                                   return Signature::read(b);
                               }});
    }
    static void registerPublicKey(PublicKeyAlgorithm publicKey, SignatureAlgorithm signature);
    static void registerKeyExchangeAlgorithm(RendoSSHKeyExchangeAlgorithmProtocol::Algorithm algorithm);
    static void registerTransportProtectionScheme(RendoSSHTransportProtection::Scheme scheme);

    // Snapshots, in registration order.
    static std::vector<PublicKeyAlgorithm> publicKeyAlgorithms();
    static std::vector<SignatureAlgorithm> signatures();
    static std::vector<RendoSSHKeyExchangeAlgorithmProtocol::Algorithm> keyExchangeAlgorithms();
    static std::vector<RendoSSHTransportProtection::Scheme> transportProtectionSchemes();
};

} // namespace rendossh
