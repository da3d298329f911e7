#pragma once
// Fixtures for the engine's state-machine tests: host keys of every kind, delegates that record
// what they are asked, and the round trip of a message through the codec (as a peer would see it).

#include "RendoSSH/KeyExchange/RendoSSHClientServerAuthenticationDelegate.h"
#include "RendoSSH/KeysAndSignatures/RendoSSHPrivateKey.h"
#include "RendoSSH/SSHMessage.h"
#include "RendoSSH/UserAuthentication/RendoSSHClientUserAuthenticationDelegate.h"
#include "RendoSSH/UserAuthentication/RendoSSHServerUserAuthenticationDelegate.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace rendossh::test {

enum class HostKeyKind { ed25519, p256, p384, p521 };
RendoSSHPrivateKey makeKey(HostKeyKind kind);
const char* hostKeyName(HostKeyKind kind);

// Encodes and decodes the message, so a KEXINIT carries its received payload like a real one.
SSHMessage throughCodec(const SSHMessage& message, bool expectingKeyboardInteractive = false);

class AcceptingHostKeyDelegate : public RendoSSHClientServerAuthenticationDelegate {
public:
    explicit AcceptingHostKeyDelegate(bool accept = true) : accept_(accept) {}
    void validateHostKey(const RendoSSHPublicKey& hostKey, runtime::Promise<void> promise) override;
    std::vector<RendoSSHPublicKey> seen;

private:
    bool accept_;
};

// Hands out the queued offers in order, then none; records the methods it was offered.
class ScriptedClientDelegate : public RendoSSHClientUserAuthenticationDelegate {
public:
    void
    nextAuthenticationType(RendoSSHAvailableUserAuthenticationMethods methods,
                           runtime::Promise<std::optional<RendoSSHUserAuthenticationOffer>> promise) override;
    std::deque<RendoSSHUserAuthenticationOffer> offers;
    std::vector<RendoSSHAvailableUserAuthenticationMethods> asked;
};

// Accepts exactly the configured password and public keys for one user.
class ScriptedServerDelegate : public RendoSSHServerUserAuthenticationDelegate {
public:
    RendoSSHAvailableUserAuthenticationMethods supportedAuthenticationMethods() const override
    {
        return supported;
    }
    void requestReceived(RendoSSHUserAuthenticationRequest request,
                         runtime::Promise<RendoSSHUserAuthenticationOutcome> promise) override;
    // Yes for a key of `keys` and the user, as sshd reads authorized_keys; records the keys asked.
    void publicKeyAcceptable(const std::string& username, const RendoSSHPublicKey& key,
                             runtime::Promise<bool> promise) override;
    RendoSSHAvailableUserAuthenticationMethods supported = RendoSSHAvailableUserAuthenticationMethods::all();
    std::string user = "alice";
    std::string password = "correct horse";
    std::vector<RendoSSHPublicKey> keys;
    std::vector<RendoSSHUserAuthenticationRequest> requests;
    std::vector<RendoSSHPublicKey> keysAsked;
    // Answers every password request with a partial success naming these methods instead.
    std::optional<RendoSSHAvailableUserAuthenticationMethods> partialAfterPassword;
};

} // namespace rendossh::test
