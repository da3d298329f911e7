#pragma once

#include "Korvane/Client/LoginTimer.h"
#include "RendoSSH/KeyExchange/RendoSSHClientServerAuthenticationDelegate.h"
#include "RendoSSH/UserAuthentication/RendoSSHClientUserAuthenticationDelegate.h"

#include <memory>

namespace korvane {

// Stand between the engine and the caller's delegates during login and pause the login timer for as
// long as a decision is pending: a host-key question, the choice of the next offer, or the answers
// to a keyboard-interactive challenge may all wait for a person.
class HostKeyPausingDelegate final : public rendossh::RendoSSHClientServerAuthenticationDelegate {
public:
    HostKeyPausingDelegate(std::shared_ptr<rendossh::RendoSSHClientServerAuthenticationDelegate> inner,
                           std::shared_ptr<LoginTimer> timer)
        : inner_(std::move(inner)), timer_(std::move(timer))
    {}
    void validateHostKey(const rendossh::RendoSSHPublicKey& hostKey, runtime::Promise<void> promise) override;
    void validateHostCertificate(const rendossh::RendoSSHPublicKey& hostKey,
                                 const rendossh::RendoSSHCertifiedPublicKey& certifiedKey,
                                 runtime::Promise<void> promise) override;

private:
    runtime::Promise<void> pausedUntilComplete(runtime::Promise<void> outer);
    std::shared_ptr<rendossh::RendoSSHClientServerAuthenticationDelegate> inner_;
    std::shared_ptr<LoginTimer> timer_;
};

class UserAuthPausingDelegate final : public rendossh::RendoSSHClientUserAuthenticationDelegate {
public:
    UserAuthPausingDelegate(std::shared_ptr<rendossh::RendoSSHClientUserAuthenticationDelegate> inner,
                            std::shared_ptr<LoginTimer> timer)
        : inner_(std::move(inner)), timer_(std::move(timer))
    {}
    void nextAuthenticationType(
        rendossh::RendoSSHAvailableUserAuthenticationMethods availableMethods,
        runtime::Promise<std::optional<rendossh::RendoSSHUserAuthenticationOffer>> promise) override;

private:
    std::shared_ptr<rendossh::RendoSSHClientUserAuthenticationDelegate> inner_;
    std::shared_ptr<LoginTimer> timer_;
};

} // namespace korvane
