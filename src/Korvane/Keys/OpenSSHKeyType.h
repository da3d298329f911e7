#pragma once

#include <optional>
#include <string_view>

namespace korvane::OpenSSH {

// The two key types the private-key decoder opens.
enum class KeyType { sshRsa, sshEd25519 };

constexpr std::string_view rawValue(KeyType type)
{
    return type == KeyType::sshRsa ? "ssh-rsa" : "ssh-ed25519";
}

constexpr std::optional<KeyType> keyTypeFromRawValue(std::string_view name)
{
    if (name == "ssh-rsa") {
        return KeyType::sshRsa;
    }
    if (name == "ssh-ed25519") {
        return KeyType::sshEd25519;
    }
    return std::nullopt;
}

} // namespace korvane::OpenSSH
