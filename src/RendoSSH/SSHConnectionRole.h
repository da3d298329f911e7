/*
 * Lets connection code ask for its settings without caring which side it is on. The role owns one
 * configuration, client or server, and the shared getters pick the matching one on each call. Code
 * that needs side-specific settings must test isClient or isServer before calling client or
 * server.
 */
#pragma once

#include "RendoSSH/SSHClientConfiguration.h"
#include "RendoSSH/SSHServerConfiguration.h"

#include <limits>
#include <variant>

namespace rendossh {

// Which side a connection is, with that side's configuration.
class SSHConnectionRole {
public:
    // Not explicit, so either configuration can be passed directly where a role is expected.
    SSHConnectionRole(SSHClientConfiguration client) : value_(std::move(client)) {}
    SSHConnectionRole(SSHServerConfiguration server) : value_(std::move(server)) {}

    bool isClient() const { return std::holds_alternative<SSHClientConfiguration>(value_); }
    bool isServer() const { return !isClient(); }
    // Throws std::bad_variant_access when the role is a server; server does the same for a client.
    const SSHClientConfiguration& client() const { return std::get<SSHClientConfiguration>(value_); }
    const SSHServerConfiguration& server() const { return std::get<SSHServerConfiguration>(value_); }

    std::size_t maximumPacketSize() const
    {
        return isClient() ? client().maximumPacketSize : server().maximumPacketSize;
    }
    std::size_t channelWindowSize() const
    {
        return isClient() ? client().channelWindowSize : server().channelWindowSize;
    }
    // The channels a connection may hold open at once: a server's limit; a client sets none.
    std::size_t maximumChannels() const
    {
        return isClient() ? std::numeric_limits<std::size_t>::max() : server().maximumChannels;
    }
    // The reference points into the configuration held here, so it must not outlive the role.
    const std::vector<RendoSSHTransportProtection::Scheme>& transportProtectionSchemes() const
    {
        return isClient() ? client().transportProtectionSchemes : server().transportProtectionSchemes;
    }
    const std::vector<RendoSSHKeyExchangeAlgorithmProtocol::Algorithm>& keyExchangeAlgorithms() const
    {
        return isClient() ? client().keyExchangeAlgorithms : server().keyExchangeAlgorithms;
    }
    // Every configured key-exchange type's names, in list order, duplicates kept.
    std::vector<std::string> keyExchangeAlgorithmNames() const
    {
        // Flattened because one key-exchange type may go by several names.
        std::vector<std::string> out;
        for (const auto& a : keyExchangeAlgorithms())
            out.insert(out.end(), a.keyExchangeAlgorithmNames.begin(), a.keyExchangeAlgorithmNames.end());
        return out;
    }

private:
    std::variant<SSHClientConfiguration, SSHServerConfiguration> value_;
};

} // namespace rendossh
