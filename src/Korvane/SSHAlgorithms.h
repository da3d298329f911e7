#pragma once

#include "RendoSSH/KeyExchange/RendoSSHKeyExchangeAlgorithmProtocol.h"
#include "RendoSSH/RendoSSHAlgorithms.h"
#include "RendoSSH/SSHClientConfiguration.h"
#include "RendoSSH/SSHServerConfiguration.h"
#include "RendoSSH/TransportProtection/RendoSSHTransportProtection.h"

#include <optional>
#include <utility>
#include <vector>

namespace korvane {

// How one connection changes the engine's algorithm lists: schemes and key exchanges replaced or
// appended, and extra public-key types registered with the engine. Registration is process-wide
// and permanent; the lists belong to the configuration alone.
struct SSHAlgorithms {
    template <class Element> struct Modification {
        enum class Kind { replace, add };
        Kind kind;
        std::vector<Element> elements;

        static Modification replace(std::vector<Element> e) { return {Kind::replace, std::move(e)}; }
        static Modification add(std::vector<Element> e) { return {Kind::add, std::move(e)}; }

        // Replaces or extends the list; registering is the caller's (it differs by element type).
        void applyTo(std::vector<Element>& list) const
        {
            if (kind == Kind::replace)
                list = elements;
            else
                list.insert(list.end(), elements.begin(), elements.end());
        }
    };

    // A public-key type with its signature type (one entry per name it signs under), registered
    // together.
    struct PublicKeyAlgorithm {
        rendossh::RendoSSHAlgorithms::PublicKeyAlgorithm publicKey;
        std::vector<rendossh::RendoSSHAlgorithms::SignatureAlgorithm> signatures;

        template <class PublicKey, class Signature> static PublicKeyAlgorithm of()
        {
            return {rendossh::RendoSSHAlgorithms::publicKeyAlgorithm<PublicKey>(),
                    rendossh::RendoSSHAlgorithms::signatureAlgorithms<Signature>()};
        }
    };

    using SchemeModification = Modification<rendossh::RendoSSHTransportProtection::Scheme>;
    using KeyExchangeModification = Modification<rendossh::RendoSSHKeyExchangeAlgorithmProtocol::Algorithm>;
    using PublicKeyModification = Modification<PublicKeyAlgorithm>;

    std::optional<SchemeModification> transportProtectionSchemes;
    std::optional<KeyExchangeModification> keyExchangeAlgorithms;
    std::optional<PublicKeyModification> publicKeyAlgorihtms;

    void apply(rendossh::SSHClientConfiguration& configuration) const;
    void apply(rendossh::SSHServerConfiguration& configuration) const;

    // Every extra algorithm the library brings: AES-128-CTR after the built-in schemes, the two
    // group-14 exchanges (SHA-1, then SHA-256) after the built-in exchanges, and RSA keys.
    static const SSHAlgorithms& all();

    // Registers the given types (the step shared by both configurations and by the lists alone).
    static void registerTypes(const SchemeModification& m);
    static void registerTypes(const KeyExchangeModification& m);
    static void registerTypes(const PublicKeyModification& m);

private:
    template <class Configuration> void applyTo(Configuration& configuration) const;
};

} // namespace korvane
