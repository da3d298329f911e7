#pragma once

#include <exception>

namespace rendossh {

// A server's connection whose client has used up its sign-in attempts: it ends with a DISCONNECT
// (SSH_DISCONNECT_NO_MORE_AUTH_METHODS_AVAILABLE), as sshd ends one past its MaxAuthTries.
class AuthenticationAttemptsExceeded : public std::exception {
public:
    const char* what() const noexcept override { return "too many authentication failures"; }
};

} // namespace rendossh
