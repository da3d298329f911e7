/*
 * Supplies the user authentication offers for a client login, from either one fixed credential or
 * a caller's delegate. The factories wrap their input in a User or Custom entry, and
 * nextAuthenticationType works on the entry at the head of implementations_. A User entry is used
 * up by the first call, while a Custom entry stays and answers every call. An instance therefore
 * carries the progress of a login, and freshCopy gives an unused one for another attempt.
 */
#include "Korvane/Client/SSHAuthenticationMethod.h"

#include "Korvane/Client/SSHClientError.h"

#include <cassert>

namespace korvane {

using rendossh::RendoSSHAvailableUserAuthenticationMethods;
using Offer = rendossh::RendoSSHUserAuthenticationOffer;

// The same entry goes into both lists: implementations_ is consumed as offers are made, while
// allImplementations_ keeps the entry for freshCopy.
SSHAuthenticationMethod::SSHAuthenticationMethod(Implementation entry)
    : allImplementations_{entry}, implementations_{std::move(entry)}
{}

std::shared_ptr<SSHAuthenticationMethod> SSHAuthenticationMethod::freshCopy() const
{
    // Built from allImplementations_, so the copy can make its offer even when this object has
    // already spent its own. A custom entry's copy goes on using the same delegate, along with any
    // state that delegate keeps.
    return std::shared_ptr<SSHAuthenticationMethod>(new SSHAuthenticationMethod(allImplementations_.front()));
}

std::shared_ptr<SSHAuthenticationMethod> SSHAuthenticationMethod::passwordBased(std::string username,
                                                                                std::string password)
{
    return std::shared_ptr<SSHAuthenticationMethod>(
        new SSHAuthenticationMethod(User{std::move(username), Offer::Password{std::move(password)}}));
}

std::shared_ptr<SSHAuthenticationMethod> SSHAuthenticationMethod::privateKey(std::string username,
                                                                             rendossh::RendoSSHPrivateKey key)
{
    return std::shared_ptr<SSHAuthenticationMethod>(
        new SSHAuthenticationMethod(User{std::move(username), Offer::PrivateKey(std::move(key))}));
}

std::shared_ptr<SSHAuthenticationMethod>
SSHAuthenticationMethod::rsa(std::string username, std::shared_ptr<const Insecure::RSA::PrivateKey> key)
{
    // The RSA key goes in through the engine's custom key wrapper, unlike the Ed25519 and ECDSA
    // keys, which RendoSSHPrivateKey takes directly. The key object is shared with the caller, not
    // duplicated.
    return privateKey(std::move(username), rendossh::RendoSSHPrivateKey::custom(std::move(key)));
}

std::shared_ptr<SSHAuthenticationMethod> SSHAuthenticationMethod::ed25519(std::string username,
                                                                          rendossh::Ed25519PrivateKey key)
{
    return privateKey(std::move(username), rendossh::RendoSSHPrivateKey(std::move(key)));
}

std::shared_ptr<SSHAuthenticationMethod> SSHAuthenticationMethod::p256(std::string username,
                                                                       rendossh::ECDSAPrivateKey key)
{
    // One key type serves all three curves, so the compiler cannot tell them apart. The curve is a
    // precondition on the caller, checked only in builds that keep asserts; p384 and p521 work the
    // same way.
    assert(key.curve() == rendossh::ECDSACurve::p256);
    return privateKey(std::move(username), rendossh::RendoSSHPrivateKey(std::move(key)));
}

std::shared_ptr<SSHAuthenticationMethod> SSHAuthenticationMethod::p384(std::string username,
                                                                       rendossh::ECDSAPrivateKey key)
{
    assert(key.curve() == rendossh::ECDSACurve::p384);
    return privateKey(std::move(username), rendossh::RendoSSHPrivateKey(std::move(key)));
}

std::shared_ptr<SSHAuthenticationMethod> SSHAuthenticationMethod::p521(std::string username,
                                                                       rendossh::ECDSAPrivateKey key)
{
    assert(key.curve() == rendossh::ECDSACurve::p521);
    return privateKey(std::move(username), rendossh::RendoSSHPrivateKey(std::move(key)));
}

std::shared_ptr<SSHAuthenticationMethod>
SSHAuthenticationMethod::custom(std::shared_ptr<rendossh::RendoSSHClientUserAuthenticationDelegate> delegate)
{
    // The delegate must not be null, since nextAuthenticationType calls straight through it.
    return std::shared_ptr<SSHAuthenticationMethod>(new SSHAuthenticationMethod(Custom{std::move(delegate)}));
}

namespace {

// The option an offer needs, and the error when the server does not take it.
std::optional<SSHClientError> refusal(const Offer::Offer& offer,
                                      RendoSSHAvailableUserAuthenticationMethods available)
{
    // One overload for each kind of offer: std::visit needs a match for every alternative, so a
    // new kind without one normally fails to compile here instead of slipping past the check.
    struct Visitor {
        RendoSSHAvailableUserAuthenticationMethods available;
        std::optional<SSHClientError> check(RendoSSHAvailableUserAuthenticationMethods needed,
                                            SSHClientError error) const
        {
            // An empty result means the offer may be sent; the error is handed back only when the
            // server's list lacks the needed method.
            if (available.contains(needed))
                return std::nullopt;
            return error;
        }
        std::optional<SSHClientError> operator()(const Offer::PrivateKey&) const
        {
            return check(RendoSSHAvailableUserAuthenticationMethods::publicKey(),
                         SSHClientError::unsupportedPrivateKeyAuthentication());
        }
        // A query asks whether a key would be accepted and belongs to the same publickey method,
        // so it needs the same option and gives the same error as a signed offer.
        std::optional<SSHClientError> operator()(const Offer::PublicKeyQuery&) const
        {
            return check(RendoSSHAvailableUserAuthenticationMethods::publicKey(),
                         SSHClientError::unsupportedPrivateKeyAuthentication());
        }
        std::optional<SSHClientError> operator()(const Offer::Password&) const
        {
            return check(RendoSSHAvailableUserAuthenticationMethods::password(),
                         SSHClientError::unsupportedPasswordAuthentication());
        }
        std::optional<SSHClientError> operator()(const Offer::KeyboardInteractive&) const
        {
            return check(RendoSSHAvailableUserAuthenticationMethods::keyboardInteractive(),
                         SSHClientError::unsupportedKeyboardInteractiveAuthentication());
        }
        std::optional<SSHClientError> operator()(const Offer::HostBased&) const
        {
            return check(RendoSSHAvailableUserAuthenticationMethods::hostBased(),
                         SSHClientError::unsupportedHostBasedAuthentication());
        }
        // The none request depends on no advertised method, so it is never refused here.
        std::optional<SSHClientError> operator()(const Offer::None&) const { return std::nullopt; }
    };
    return std::visit(Visitor{available}, offer);
}

} // namespace

void SSHAuthenticationMethod::nextAuthenticationType(
    RendoSSHAvailableUserAuthenticationMethods availableMethods,
    runtime::Promise<std::optional<Offer>> nextChallengePromise)
{
    // Reached once the single credential has been spent, which is how a rejected login ends
    // instead of repeating the same offer.
    if (implementations_.empty()) {
        nextChallengePromise.fail(SSHClientError::allAuthenticationOptionsFailed());
        return;
    }
    if (auto* custom = std::get_if<Custom>(&implementations_.front())) {
        // The delegate stays at the head: every later call goes to it too.
        custom->delegate->nextAuthenticationType(availableMethods, std::move(nextChallengePromise));
        return;
    }
    // The entry is taken off before the check, so a refused offer is spent too. With a password
    // and a server that lists only public keys, the first call fails with
    // unsupportedPasswordAuthentication and a second with allAuthenticationOptionsFailed.
    User user = std::get<User>(std::move(implementations_.front()));
    implementations_.pop_front();
    if (auto error = refusal(user.offer, availableMethods)) {
        nextChallengePromise.fail(*error);
        return;
    }
    // The service name is the one SSH defines for channels, which the server starts once the user
    // is authenticated.
    nextChallengePromise.succeed(
        std::optional<Offer>(Offer(std::move(user.username), "ssh-connection", std::move(user.offer))));
}

} // namespace korvane
