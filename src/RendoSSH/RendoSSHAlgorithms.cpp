/*
 * Stores the algorithm types added at run time and answers questions about key and signature names
 * from them. Registration writes into one shared store: a key type goes in together with its
 * signature types, while key exchange algorithms and transport schemes go in on their own. A key
 * type, exchange algorithm or scheme that is already present is left as it was, without an error.
 * The name lookups search the copy that publicKeyAlgorithms() returns, so a type registered
 * meanwhile is seen only by the next call.
 */
#include "RendoSSH/RendoSSHAlgorithms.h"

#include "RendoSSH/KeysAndSignatures/RendoSSHPublicKey.h"

#include <algorithm>
#include <mutex>
#include <typeindex>
#include <variant>

namespace rendossh {

namespace {

// Created once, on first use (function-local statics are initialised thread-safely).
struct CustomAlgorithms {
    std::mutex transportProtectionSchemesLock;
    std::vector<RendoSSHTransportProtection::Scheme> transportProtectionSchemes;
    std::mutex keyExchangeAlgorithmsLock;
    std::vector<RendoSSHKeyExchangeAlgorithmProtocol::Algorithm> keyExchangeAlgorithms;
    std::mutex publicKeyAlgorithmsLock;
    std::vector<RendoSSHAlgorithms::PublicKeyAlgorithm> publicKeyAlgorithms;
    std::mutex signaturesLock;
    std::vector<RendoSSHAlgorithms::SignatureAlgorithm> signatures;
};

CustomAlgorithms& store()
{
    static CustomAlgorithms algorithms;
    return algorithms;
}

} // namespace

void RendoSSHAlgorithms::registerPublicKey(PublicKeyAlgorithm publicKey, SignatureAlgorithm signature)
{
    registerPublicKey(std::move(publicKey), std::vector<SignatureAlgorithm>{std::move(signature)});
}

// Both locks are taken in the order public keys, then signatures, and held until return. A reader
// that finds the new key type and then calls signatures() therefore finds its signature types too.
// Code that needs both locks must keep this order, or two threads could deadlock.
void RendoSSHAlgorithms::registerPublicKey(PublicKeyAlgorithm publicKey,
                                           std::vector<SignatureAlgorithm> signatures)
{
    auto& s = store();
    std::lock_guard keyLock(s.publicKeyAlgorithmsLock);
    // Types are told apart by type_index, not by prefix. The test has to run before publicKey is
    // moved from below.
    if (std::any_of(s.publicKeyAlgorithms.begin(), s.publicKeyAlgorithms.end(),
                    [&](const PublicKeyAlgorithm& a) { return a.type == publicKey.type; }))
        return;
    // Names set by the caller are discarded. They are rebuilt by copying, since the signature
    // entries themselves are moved away further down.
    publicKey.signatureAlgorithms.clear();
    for (const auto& signature : signatures)
        publicKey.signatureAlgorithms.push_back(signature.signaturePrefix);
    // A key type registered without signature types signs under its own prefix, so a stored list
    // is never empty.
    if (publicKey.signatureAlgorithms.empty())
        publicKey.signatureAlgorithms.push_back(publicKey.publicKeyPrefix);
    s.publicKeyAlgorithms.push_back(std::move(publicKey));
    std::lock_guard signatureLock(s.signaturesLock);
    // Entries are not compared with those already stored, so a signature type registered with two
    // key types is listed twice.
    for (auto& signature : signatures)
        s.signatures.push_back(std::move(signature));
}

void RendoSSHAlgorithms::registerKeyExchangeAlgorithm(
    RendoSSHKeyExchangeAlgorithmProtocol::Algorithm algorithm)
{
    auto& s = store();
    std::lock_guard lock(s.keyExchangeAlgorithmsLock);
    if (std::find(s.keyExchangeAlgorithms.begin(), s.keyExchangeAlgorithms.end(), algorithm) ==
        s.keyExchangeAlgorithms.end())
        s.keyExchangeAlgorithms.push_back(std::move(algorithm));
}

void RendoSSHAlgorithms::registerTransportProtectionScheme(RendoSSHTransportProtection::Scheme scheme)
{
    auto& s = store();
    std::lock_guard lock(s.transportProtectionSchemesLock);
    if (std::find(s.transportProtectionSchemes.begin(), s.transportProtectionSchemes.end(), scheme) ==
        s.transportProtectionSchemes.end())
        s.transportProtectionSchemes.push_back(std::move(scheme));
}

std::vector<RendoSSHAlgorithms::PublicKeyAlgorithm> RendoSSHAlgorithms::publicKeyAlgorithms()
{
    auto& s = store();
    std::lock_guard lock(s.publicKeyAlgorithmsLock);
    return s.publicKeyAlgorithms;
}

// The linear search keeps the order of first appearance: key types signing under "a", "b" and then
// "b", "c" give "a", "b", "c".
std::vector<std::string> RendoSSHAlgorithms::hostKeyAlgorithms()
{
    std::vector<std::string> names;
    for (const auto& type : publicKeyAlgorithms())
        for (const auto& name : type.signatureAlgorithms)
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
    return names;
}

bool RendoSSHAlgorithms::keyServesAlgorithm(const RendoSSHPublicKey& key, const std::string& algorithm)
{
    if (key.keyPrefix() == algorithm)
        return true;
    const auto* custom = std::get_if<RendoSSHPublicKey::Custom>(&key.backingKey());
    if (!custom)
        return false;
    // Matches the key object's run-time type against the type recorded at registration.
    // Registration refuses a second entry of the same type, so the first match settles the answer.
    for (const auto& type : publicKeyAlgorithms())
        if (const auto& value = *custom->value; type.type == std::type_index(typeid(value)))
            return std::find(type.signatureAlgorithms.begin(), type.signatureAlgorithms.end(), algorithm) !=
                   type.signatureAlgorithms.end();
    return false;
}

// If several registered types sign under the name, the earliest registered wins. An unknown name
// comes back unchanged, so the result alone does not tell whether a type was found.
std::string RendoSSHAlgorithms::publicKeyPrefixFor(const std::string& algorithm)
{
    for (const auto& type : publicKeyAlgorithms())
        if (std::find(type.signatureAlgorithms.begin(), type.signatureAlgorithms.end(), algorithm) !=
            type.signatureAlgorithms.end())
            return type.publicKeyPrefix;
    return algorithm;
}

std::vector<RendoSSHAlgorithms::SignatureAlgorithm> RendoSSHAlgorithms::signatures()
{
    auto& s = store();
    std::lock_guard lock(s.signaturesLock);
    return s.signatures;
}

std::vector<RendoSSHKeyExchangeAlgorithmProtocol::Algorithm> RendoSSHAlgorithms::keyExchangeAlgorithms()
{
    auto& s = store();
    std::lock_guard lock(s.keyExchangeAlgorithmsLock);
    return s.keyExchangeAlgorithms;
}

std::vector<RendoSSHTransportProtection::Scheme> RendoSSHAlgorithms::transportProtectionSchemes()
{
    auto& s = store();
    std::lock_guard lock(s.transportProtectionSchemesLock);
    return s.transportProtectionSchemes;
}

} // namespace rendossh
