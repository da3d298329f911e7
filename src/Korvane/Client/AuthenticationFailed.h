#pragma once

#include <exception>

namespace korvane {

// Part of the library's error set for callers that need a plain "not accepted"; no operation of the
// library raises it.
struct AuthenticationFailed : std::exception {
    const char* what() const noexcept override { return "AuthenticationFailed"; }
    friend bool operator==(const AuthenticationFailed&, const AuthenticationFailed&) { return true; }
};

} // namespace korvane
