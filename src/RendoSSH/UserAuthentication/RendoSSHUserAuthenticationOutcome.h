/*
 * Holds exactly one of three verdicts, built by the static helpers; only partial success carries
 * data.
 */
#pragma once

#include "RendoSSH/UserAuthentication/RendoSSHAvailableUserAuthenticationMethods.h"

#include <variant>

namespace rendossh {

// A server delegate's verdict on one request.
struct RendoSSHUserAuthenticationOutcome {
    struct PartialSuccess {
        RendoSSHAvailableUserAuthenticationMethods remainingMethods;
    };
    struct Success {};
    struct Failure {};
    // The first alternative is the default, so a value-initialized outcome is a partial success
    // with no remaining methods, not a failure.
    std::variant<PartialSuccess, Success, Failure> value;

    static RendoSSHUserAuthenticationOutcome success() { return {Success{}}; }
    static RendoSSHUserAuthenticationOutcome failure() { return {Failure{}}; }
    static RendoSSHUserAuthenticationOutcome
    partialSuccess(RendoSSHAvailableUserAuthenticationMethods remaining)
    {
        return {PartialSuccess{remaining}};
    }
};

} // namespace rendossh
