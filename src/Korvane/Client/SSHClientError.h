/*
 * Defines a small exception whose whole state is one kind, from which its text, equality and hash
 * all derive. Code that fails calls a named factory, and a handler can compare the caught error
 * with another one or switch on its kind.
 */
#pragma once

#include <exception>
#include <string_view>

namespace korvane {

// Failures of the client's own steps: the built-in authentication offers and channel set-up.
// Carries no sentence: its text is the case name.
class SSHClientError : public std::exception {
public:
    // A new case also needs a branch in caseName(), or its text becomes "unknown".
    enum class Kind {
        unsupportedPasswordAuthentication,
        unsupportedPrivateKeyAuthentication,
        unsupportedHostBasedAuthentication,
        unsupportedKeyboardInteractiveAuthentication,
        channelCreationFailed,
        allAuthenticationOptionsFailed,
    };

    explicit SSHClientError(Kind kind) : kind_(kind) {}
    static SSHClientError unsupportedPasswordAuthentication()
    {
        return SSHClientError(Kind::unsupportedPasswordAuthentication);
    }
    static SSHClientError unsupportedPrivateKeyAuthentication()
    {
        return SSHClientError(Kind::unsupportedPrivateKeyAuthentication);
    }
    static SSHClientError unsupportedHostBasedAuthentication()
    {
        return SSHClientError(Kind::unsupportedHostBasedAuthentication);
    }
    static SSHClientError unsupportedKeyboardInteractiveAuthentication()
    {
        return SSHClientError(Kind::unsupportedKeyboardInteractiveAuthentication);
    }
    static SSHClientError channelCreationFailed() { return SSHClientError(Kind::channelCreationFailed); }
    static SSHClientError allAuthenticationOptionsFailed()
    {
        return SSHClientError(Kind::allAuthenticationOptionsFailed);
    }

    Kind kind() const { return kind_; }
    std::string_view caseName() const;
    // Passing data() as a C string works because caseName() returns whole literals, never a
    // cut-out part of one.
    const char* what() const noexcept override { return caseName().data(); }

    friend bool operator==(const SSHClientError& a, const SSHClientError& b) { return a.kind_ == b.kind_; }
    // Uses the enumerator's position, so equal errors hash alike: channelCreationFailed gives 4
    // and allAuthenticationOptionsFailed gives 5.
    std::size_t hashValue() const { return static_cast<std::size_t>(kind_); }

private:
    Kind kind_;
};

} // namespace korvane
