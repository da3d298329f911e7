#pragma once

#include <cstdint>
#include <exception>

namespace rendossh {

// Fails a client's authentication promise (the next offer, or a keyboard-interactive answer) to give
// up the whole login: the engine sends nothing more for it and ends the connection with a DISCONNECT
// that carries `why`, then passes `reason` down the pipeline. Any other failure of an answer
// promise still answers every prompt with an empty text; any other failure of an offer promise
// gives up with `byApplication`.
class AuthenticationAbandoned : public std::exception {
public:
    // The RFC 4253 section 11.1 reason codes of a client that stops logging in.
    enum class Why : std::uint32_t {
        byApplication = 11,
        cancelledByUser = 13,
        noMoreAuthMethodsAvailable = 14,
    };

    explicit AuthenticationAbandoned(std::exception_ptr reason, Why why = Why::byApplication)
        : reason_(std::move(reason)), why_(why)
    {}
    const std::exception_ptr& reason() const { return reason_; }
    Why why() const { return why_; }
    const char* what() const noexcept override { return "authentication abandoned"; }

private:
    std::exception_ptr reason_;
    Why why_;
};

} // namespace rendossh
