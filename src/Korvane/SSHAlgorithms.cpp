/*
 * Puts a chosen set of algorithms into effect for a client or server configuration. Transport
 * schemes and key exchanges are both merged into the configuration's lists and registered with the
 * engine, while public key types are only registered. The registry calls are static, so they are
 * not tied to the configuration being changed, and applying a set again repeats them.
 */
#include "Korvane/SSHAlgorithms.h"

#include "Korvane/Algorithms/AES128CTR.h"
#include "Korvane/Algorithms/DiffieHellmanGroup14.h"
#include "Korvane/Algorithms/RSAPublicKey.h"
#include "Korvane/Algorithms/RSASignature.h"

namespace korvane {

void SSHAlgorithms::registerTypes(const SchemeModification& m)
{
    // All elements are registered, whatever kind of modification carries them; the kind plays no
    // part here.
    for (const auto& scheme : m.elements)
        rendossh::RendoSSHAlgorithms::registerTransportProtectionScheme(scheme);
}

void SSHAlgorithms::registerTypes(const KeyExchangeModification& m)
{
    for (const auto& algorithm : m.elements)
        rendossh::RendoSSHAlgorithms::registerKeyExchangeAlgorithm(algorithm);
}

void SSHAlgorithms::registerTypes(const PublicKeyModification& m)
{
    for (const auto& pair : m.elements)
        rendossh::RendoSSHAlgorithms::registerPublicKey(pair.publicKey, pair.signatures);
}

// Both configuration types share this body, as their two lists have the same names. An unset
// member leaves its list untouched and registers nothing. With the set from all(), one scheme, two
// key exchanges and one key pair make four registrations.
template <class Configuration> void SSHAlgorithms::applyTo(Configuration& configuration) const
{
    if (transportProtectionSchemes) {
        transportProtectionSchemes->applyTo(configuration.transportProtectionSchemes);
        registerTypes(*transportProtectionSchemes);
    }
    if (keyExchangeAlgorithms) {
        keyExchangeAlgorithms->applyTo(configuration.keyExchangeAlgorithms);
        registerTypes(*keyExchangeAlgorithms);
    }
    // Key types are offered through the engine's registry; the configuration has no list for them.
    if (publicKeyAlgorihtms)
        registerTypes(*publicKeyAlgorihtms);
}

void SSHAlgorithms::apply(rendossh::SSHClientConfiguration& configuration) const
{
    applyTo(configuration);
}

void SSHAlgorithms::apply(rendossh::SSHServerConfiguration& configuration) const
{
    applyTo(configuration);
}

const SSHAlgorithms& SSHAlgorithms::all()
{
    // Built on the first call, which C++ makes thread-safe, and then shared by reference; building
    // it registers nothing until apply runs.
    static const SSHAlgorithms value = [] {
        SSHAlgorithms a;
        a.transportProtectionSchemes =
            SchemeModification::add({rendossh::RendoSSHTransportProtection::Scheme::of<AES128CTR>()});
        a.keyExchangeAlgorithms = KeyExchangeModification::add(
            {rendossh::RendoSSHKeyExchangeAlgorithmProtocol::Algorithm::of<DiffieHellmanGroup14Sha1>(),
             rendossh::RendoSSHKeyExchangeAlgorithmProtocol::Algorithm::of<DiffieHellmanGroup14Sha256>()});
        a.publicKeyAlgorihtms = PublicKeyModification::add(
            {PublicKeyAlgorithm::of<Insecure::RSA::PublicKey, Insecure::RSA::Signature>()});
        return a;
    }();
    return value;
}

} // namespace korvane
