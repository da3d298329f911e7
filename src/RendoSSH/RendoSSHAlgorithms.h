#pragma once

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeyExchange/RendoSSHKeyExchangeAlgorithmProtocol.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKeyProtocol.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHSignatureProtocol.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace rendossh {

class RendoSSHPublicKey;

// The process-wide registry of algorithm types added at run time. Four lists, each behind its own
// lock, in registration order, never shrunk. Readers copy a list under its lock and work on the
// copy, so a registered type's own code never runs under a registry lock.
class RendoSSHAlgorithms {
public:
    struct PublicKeyAlgorithm {
        std::type_index type;
        std::string publicKeyPrefix;
        std::function<std::shared_ptr<const RendoSSHPublicKeyProtocol>(ByteBuffer&)> read;
        // The names a key of this type is negotiated and signs under, preferred first: the names of
        // the signature types registered with it (for RSA "rsa-sha2-512", "rsa-sha2-256",
        // "ssh-rsa"). Filled in by registration.
        std::vector<std::string> signatureAlgorithms = {};
    };
    struct SignatureAlgorithm {
        std::type_index type;
        std::string signaturePrefix;
        std::function<std::shared_ptr<const RendoSSHSignatureProtocol>(ByteBuffer&)> read;
    };

    RendoSSHAlgorithms() = delete;

    // Adds the public-key type and its signature type, unless the public-key type is already there
    // (then nothing is added, whatever the signature type). A signature type that signs under
    // several names provides `static constexpr std::array<std::string_view, N> algorithms` and
    // `static std::shared_ptr<const Signature> read(ByteBuffer&, std::string_view algorithm)`; it is
    // then registered once per name, in that order.
    template <class PublicKey, class Signature> static void registerPublicKey()
    {
        registerPublicKey(publicKeyAlgorithm<PublicKey>(), signatureAlgorithms<Signature>());
    }
    static void registerPublicKey(PublicKeyAlgorithm publicKey, SignatureAlgorithm signature);
    static void registerPublicKey(PublicKeyAlgorithm publicKey, std::vector<SignatureAlgorithm> signatures);

    template <class PublicKey> static PublicKeyAlgorithm publicKeyAlgorithm()
    {
        return PublicKeyAlgorithm{std::type_index(typeid(PublicKey)), std::string(PublicKey::prefix),
                                  [](ByteBuffer& b) -> std::shared_ptr<const RendoSSHPublicKeyProtocol> {
                                      return PublicKey::read(b);
                                  }};
    }
    template <class Signature> static std::vector<SignatureAlgorithm> signatureAlgorithms()
    {
        std::vector<SignatureAlgorithm> out;
        if constexpr (requires { Signature::algorithms; }) {
            for (std::string_view name : Signature::algorithms)
                out.push_back(SignatureAlgorithm{
                    std::type_index(typeid(Signature)), std::string(name),
                    [name](ByteBuffer& b) -> std::shared_ptr<const RendoSSHSignatureProtocol> {
                        return Signature::read(b, name);
                    }});
        } else {
            out.push_back(
                SignatureAlgorithm{std::type_index(typeid(Signature)), std::string(Signature::prefix),
                                   [](ByteBuffer& b) -> std::shared_ptr<const RendoSSHSignatureProtocol> {
                                       return Signature::read(b);
                                   }});
        }
        return out;
    }
    static void registerKeyExchangeAlgorithm(RendoSSHKeyExchangeAlgorithmProtocol::Algorithm algorithm);
    static void registerTransportProtectionScheme(RendoSSHTransportProtection::Scheme scheme);

    // Snapshots, in registration order.
    static std::vector<PublicKeyAlgorithm> publicKeyAlgorithms();
    // The signature names of every registered key type, in registration order, each once.
    static std::vector<std::string> hostKeyAlgorithms();
    // Whether a message naming `algorithm` may carry this key: its own name, or for an added key
    // type one of the names it signs under ("rsa-sha2-512" for an "ssh-rsa" key).
    static bool keyServesAlgorithm(const RendoSSHPublicKey& key, const std::string& algorithm);
    // The key type a host-key algorithm signs with: the registered type that signs under the name
    // ("ssh-rsa" for "rsa-sha2-256"), else the name itself, as for the built-in types.
    static std::string publicKeyPrefixFor(const std::string& algorithm);
    static std::vector<SignatureAlgorithm> signatures();
    static std::vector<RendoSSHKeyExchangeAlgorithmProtocol::Algorithm> keyExchangeAlgorithms();
    static std::vector<RendoSSHTransportProtection::Scheme> transportProtectionSchemes();
};

} // namespace rendossh
