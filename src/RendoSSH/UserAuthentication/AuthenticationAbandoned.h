#pragma once

#include <exception>

namespace rendossh {

// Fails a keyboard-interactive answer promise to give up the whole login instead of answering: the
// engine then sends no answers and ends the connection with `reason` (the user closed the question,
// say). Any other failure of that promise still answers every prompt with an empty text.
class AuthenticationAbandoned : public std::exception {
public:
    explicit AuthenticationAbandoned(std::exception_ptr reason) : reason_(std::move(reason)) {}
    const std::exception_ptr& reason() const { return reason_; }
    const char* what() const noexcept override { return "authentication abandoned"; }

private:
    std::exception_ptr reason_;
};

} // namespace rendossh
