/*
 * A small value type wrapping one enumerator, with a constant for each kind and a list of them
 * all. Lookup by name goes through that list, while equality and hashing use the enumerator alone.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// The kind of an SSH key, named by its key type name.
class SSHKeyType {
public:
    // The order sets hashValue: rsa is 0 and ecdsaP521 is 4.
    enum class BackingKeyType { rsa, ed25519, ecdsaP256, ecdsaP384, ecdsaP521 };

    // Only declared here, because the class is still incomplete inside its own body; the constexpr
    // definitions follow it.
    static const SSHKeyType rsa;
    static const SSHKeyType ed25519;
    static const SSHKeyType ecdsaP256;
    static const SSHKeyType ecdsaP384;
    static const SSHKeyType ecdsaP521;
    // Name lookup and public key detection see only what is listed here, so a new kind must be
    // added and the size raised.
    static const std::array<SSHKeyType, 5> allCases;

    constexpr explicit SSHKeyType(BackingKeyType backing) : backing(backing) {}
    // Exactly the five names, case-sensitive.
    static std::optional<SSHKeyType> fromRawValue(std::string_view name);

    BackingKeyType backing;

    // "ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    std::string_view rawValue() const;
    // "RSA", "ED25519", "ECDSA P-256", ...
    std::string_view description() const;

    friend constexpr bool operator==(SSHKeyType a, SSHKeyType b) { return a.backing == b.backing; }
    std::size_t hashValue() const { return static_cast<std::size_t>(backing); }
};

inline constexpr SSHKeyType SSHKeyType::rsa{BackingKeyType::rsa};
inline constexpr SSHKeyType SSHKeyType::ed25519{BackingKeyType::ed25519};
inline constexpr SSHKeyType SSHKeyType::ecdsaP256{BackingKeyType::ecdsaP256};
inline constexpr SSHKeyType SSHKeyType::ecdsaP384{BackingKeyType::ecdsaP384};
inline constexpr SSHKeyType SSHKeyType::ecdsaP521{BackingKeyType::ecdsaP521};
// Must come after the five constants, since its constant initialiser reads their values.
inline constexpr std::array<SSHKeyType, 5> SSHKeyType::allCases{SSHKeyType::rsa, SSHKeyType::ed25519,
                                                                SSHKeyType::ecdsaP256, SSHKeyType::ecdsaP384,
                                                                SSHKeyType::ecdsaP521};

} // namespace korvane
