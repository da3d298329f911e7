/*
 * Keeps the set as one bit per method, so union, intersection and difference are single bitwise
 * operations. A server's failure message is turned into bits by the first constructor, and
 * strings() turns bits back into wire names. Bits above 0x0F have no name here, yet they count in
 * comparisons and isEmpty().
 */
#pragma once
// A set of user-authentication methods, over an 8-bit raw value.

#include "RendoSSH/SSHMessage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rendossh {

struct RendoSSHAvailableUserAuthenticationMethods {
    std::uint8_t rawValue = 0;

    static constexpr RendoSSHAvailableUserAuthenticationMethods publicKey() { return {0x01}; }
    static constexpr RendoSSHAvailableUserAuthenticationMethods password() { return {0x02}; }
    static constexpr RendoSSHAvailableUserAuthenticationMethods hostBased() { return {0x04}; }
    static constexpr RendoSSHAvailableUserAuthenticationMethods keyboardInteractive() { return {0x08}; }
    static constexpr RendoSSHAvailableUserAuthenticationMethods all() { return {0x0F}; }

    // Only the four known names count, matched exactly; the partial-success flag plays no part.
    explicit RendoSSHAvailableUserAuthenticationMethods(const SSHMessage::UserAuthFailureMessage& message)
    {
        // Unknown names are skipped and repeated ones set the same bit again: "password",
        // "password" and an unknown name give 0x02. A list without a known name gives the empty
        // set.
        for (const auto& name : message.authentications) {
            if (name == "publickey")
                rawValue |= 0x01;
            else if (name == "password")
                rawValue |= 0x02;
            else if (name == "hostbased")
                rawValue |= 0x04;
            else if (name == "keyboard-interactive")
                rawValue |= 0x08;
        }
    }
    // Left implicit so that the `return {0x01}` forms convert; without an argument it makes the
    // empty set.
    constexpr RendoSSHAvailableUserAuthenticationMethods(std::uint8_t raw = 0) : rawValue(raw) {}

    bool contains(RendoSSHAvailableUserAuthenticationMethods m) const
    {
        // True only when every bit of `m` is present: 0x03 contains 0x02, but 0x01 does not
        // contain 0x03. The empty set is contained in any set.
        return (rawValue & m.rawValue) == m.rawValue;
    }
    bool isEmpty() const { return rawValue == 0; }
    RendoSSHAvailableUserAuthenticationMethods operator|(RendoSSHAvailableUserAuthenticationMethods o) const
    {
        return {static_cast<std::uint8_t>(rawValue | o.rawValue)};
    }
    RendoSSHAvailableUserAuthenticationMethods operator&(RendoSSHAvailableUserAuthenticationMethods o) const
    {
        return {static_cast<std::uint8_t>(rawValue & o.rawValue)};
    }
    RendoSSHAvailableUserAuthenticationMethods subtracting(RendoSSHAvailableUserAuthenticationMethods o) const
    {
        // `~` works on int and sets the high bits, hence the cast back: 0x0F without 0x02 is 0x0D.
        return {static_cast<std::uint8_t>(rawValue & ~o.rawValue)};
    }
    friend bool operator==(const RendoSSHAvailableUserAuthenticationMethods&,
                           const RendoSSHAvailableUserAuthenticationMethods&) = default;

    // Wire names in the fixed order password, publickey, hostbased, keyboard-interactive.
    std::vector<std::string> strings() const
    {
        std::vector<std::string> out;
        if (rawValue & 0x02)
            out.push_back("password");
        if (rawValue & 0x01)
            out.push_back("publickey");
        if (rawValue & 0x04)
            out.push_back("hostbased");
        if (rawValue & 0x08)
            out.push_back("keyboard-interactive");
        return out;
    }
};

} // namespace rendossh
