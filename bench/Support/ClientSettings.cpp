/*
 * Narrows the client library's own default algorithm lists to the entries that match the requested
 * names and puts them in place of the usual offer, so a run uses the cipher asked for or stops
 * with an exception before connecting.
 */
#include "Support/ClientSettings.h"

#include "Support/KeyFileLogin.h"

#include <stdexcept>
#include <vector>

namespace peers {

korvane::SSHClientSettings clientSettings(const std::string& host, int port, const std::string& user,
                                          const std::string& keyFile, const std::string& cipher,
                                          const std::optional<std::string>& keyExchange)
{
    using korvane::SSHAlgorithms;
    // The key file is read and parsed once here; the lambda shares that method and hands out a
    // freshCopy() each time it is called.
    auto method = loginWithKeyFile(user, keyFile);
    korvane::SSHClientSettings s(
        host, port, [method] { return method->freshCopy(); }, korvane::SSHHostKeyValidator::acceptAnything());
    // Built with null delegates because only its default algorithm lists are read.
    rendossh::SSHClientConfiguration defaults(nullptr, nullptr);
    std::vector<rendossh::RendoSSHTransportProtection::Scheme> schemes;
    for (const auto& scheme : defaults.transportProtectionSchemes)
        if (scheme.cipherName == cipher)
            schemes.push_back(scheme);
    if (schemes.empty())
        throw std::runtime_error("cipher not offered by the client: " + cipher);
    s.algorithms.transportProtectionSchemes = SSHAlgorithms::SchemeModification::replace(schemes);
    if (keyExchange) {
        std::vector<rendossh::RendoSSHKeyExchangeAlgorithmProtocol::Algorithm> exchanges;
        // One entry may carry several names; a match on one of them takes the whole entry.
        for (const auto& k : defaults.keyExchangeAlgorithms)
            for (const auto& name : k.keyExchangeAlgorithmNames)
                if (name == *keyExchange)
                    exchanges.push_back(k);
        if (exchanges.empty())
            throw std::runtime_error("key exchange not offered by the client: " + *keyExchange);
        s.algorithms.keyExchangeAlgorithms = SSHAlgorithms::KeyExchangeModification::replace(exchanges);
    }
    // Set from all(), whatever cipher or key exchange was named.
    s.algorithms.publicKeyAlgorihtms = SSHAlgorithms::all().publicKeyAlgorihtms;
    return s;
}

} // namespace peers
