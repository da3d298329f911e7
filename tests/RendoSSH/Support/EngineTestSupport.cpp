/*
 * Backs state-machine tests with generated host keys, a codec round trip and delegates that answer
 * from preset data. Each delegate method first records the query it was given, then completes its
 * promise before returning, so no answer is left pending. The client delegate consumes its queue
 * of offers, while the server delegate decides from its configured user, password and keys. Tests
 * set those public fields beforehand and read the recorded queries afterwards.
 */
#include "EngineTestSupport.h"

#include "RendoSSH/ByteBuffer.h"
#include "RendoSSH/KeysAndSignatures/ECDSA.h"
#include "RendoSSH/KeysAndSignatures/Ed25519.h"
#include "RendoSSH/SSHMessageCodec.h"

#include <algorithm>
#include <stdexcept>

namespace rendossh::test {

RendoSSHPrivateKey makeKey(HostKeyKind kind)
{
    switch (kind) {
    case HostKeyKind::ed25519:
        return RendoSSHPrivateKey(Ed25519PrivateKey::generate());
    case HostKeyKind::p256:
        return RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p256));
    case HostKeyKind::p384:
        return RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p384));
    case HostKeyKind::p521:
        return RendoSSHPrivateKey(ECDSAPrivateKey::generate(ECDSACurve::p521));
    }
    // Reached only by a value outside the enumerators, such as a cast integer. Because the switch
    // has no default, a compiler can warn when a new kind is left out.
    throw std::logic_error("key kind");
}

const char* hostKeyName(HostKeyKind kind)
{
    switch (kind) {
    case HostKeyKind::ed25519:
        return "ssh-ed25519";
    case HostKeyKind::p256:
        return "ecdsa-sha2-nistp256";
    case HostKeyKind::p384:
        return "ecdsa-sha2-nistp384";
    case HostKeyKind::p521:
        return "ecdsa-sha2-nistp521";
    }
    return "";
}

SSHMessage throughCodec(const SSHMessage& message, bool expectingKeyboardInteractive)
{
    ByteBuffer b;
    writeSSHMessage(b, message);
    // SSH reuses message number 60 across user authentication methods, so the caller has to say
    // when a keyboard-interactive message is expected.
    auto m = readSSHMessage(b, expectingKeyboardInteractive);
    if (!m)
        throw std::logic_error("message did not decode");
    return *m;
}

void AcceptingHostKeyDelegate::validateHostKey(const RendoSSHPublicKey& hostKey,
                                               runtime::Promise<void> promise)
{
    // Recorded before the decision, so refused keys show up in `seen` too.
    seen.push_back(hostKey);
    if (accept_)
        promise.succeed();
    else
        promise.fail(std::runtime_error("host key refused"));
}

void ScriptedClientDelegate::nextAuthenticationType(
    RendoSSHAvailableUserAuthenticationMethods methods,
    runtime::Promise<std::optional<RendoSSHUserAuthenticationOffer>> promise)
{
    asked.push_back(methods);
    // With two offers queued, a third call ends here and answers nullopt, yet `asked` then holds
    // three entries.
    if (offers.empty()) {
        promise.succeed(std::nullopt);
        return;
    }
    // A copy, because pop_front destroys the element front() refers to. Popping before succeed
    // means that anything run by the promise sees the queue already advanced.
    auto next = offers.front();
    offers.pop_front();
    promise.succeed(std::optional<RendoSSHUserAuthenticationOffer>(next));
}

void ScriptedServerDelegate::requestReceived(RendoSSHUserAuthenticationRequest request,
                                             runtime::Promise<RendoSSHUserAuthenticationOutcome> promise)
{
    requests.push_back(request);
    // Takes precedence over the checks below, so neither the user name nor the password is looked
    // at.
    if (partialAfterPassword &&
        std::holds_alternative<RendoSSHUserAuthenticationRequest::Password>(request.request)) {
        promise.succeed(RendoSSHUserAuthenticationOutcome::partialSuccess(*partialAfterPassword));
        return;
    }
    // Stays false for another user and for a request that is neither a password nor a public key.
    bool ok = false;
    if (request.username == user) {
        if (auto* p = std::get_if<RendoSSHUserAuthenticationRequest::Password>(&request.request))
            ok = p->password == password;
        if (auto* k = std::get_if<RendoSSHUserAuthenticationRequest::PublicKey>(&request.request))
            for (const auto& key : keys)
                ok = ok || key == k->publicKey;
    }
    promise.succeed(ok ? RendoSSHUserAuthenticationOutcome::success()
                       : RendoSSHUserAuthenticationOutcome::failure());
}

void ScriptedServerDelegate::publicKeyAcceptable(const std::string& username, const RendoSSHPublicKey& key,
                                                 runtime::Promise<bool> promise)
{
    keysAsked.push_back(key);
    // The key list is searched only for the configured user, but `keysAsked` has the key either
    // way.
    promise.succeed(username == user && std::find(keys.begin(), keys.end(), key) != keys.end());
}

} // namespace rendossh::test
