#include "Korvane/Client/UserWaitPausingDelegates.h"

namespace korvane {

namespace {

// A promise for the inner delegate that completes `outer` and lifts the pause taken now.
template <class T>
runtime::Promise<T> pausing(const std::shared_ptr<LoginTimer>& timer, runtime::Promise<T> outer)
{
    auto pause = std::make_shared<LoginTimer::Pause>(timer);
    runtime::Promise<T> inner(outer.eventLoop());
    inner.future().whenComplete([outer, pause](const runtime::Result<T>& r) mutable {
        // Resume before the engine goes on, so the network work that follows is timed again.
        pause.reset();
        outer.complete(r);
    });
    return inner;
}

} // namespace

runtime::Promise<void> HostKeyPausingDelegate::pausedUntilComplete(runtime::Promise<void> outer)
{
    return pausing(timer_, std::move(outer));
}

void HostKeyPausingDelegate::validateHostKey(const rendossh::RendoSSHPublicKey& hostKey,
                                             runtime::Promise<void> promise)
{
    inner_->validateHostKey(hostKey, pausedUntilComplete(std::move(promise)));
}

void HostKeyPausingDelegate::validateHostCertificate(const rendossh::RendoSSHPublicKey& hostKey,
                                                     const rendossh::RendoSSHCertifiedPublicKey& certifiedKey,
                                                     runtime::Promise<void> promise)
{
    inner_->validateHostCertificate(hostKey, certifiedKey, pausedUntilComplete(std::move(promise)));
}

void UserAuthPausingDelegate::nextAuthenticationType(
    rendossh::RendoSSHAvailableUserAuthenticationMethods availableMethods,
    runtime::Promise<std::optional<rendossh::RendoSSHUserAuthenticationOffer>> promise)
{
    using Offer = rendossh::RendoSSHUserAuthenticationOffer;
    std::weak_ptr<LoginTimer> weakTimer = timer_;
    // A keyboard-interactive offer's answers, and the private key a public-key query needs once the
    // server would take it (its passphrase), may wait for a person too: their handlers are wrapped
    // the same way before the engine sees them.
    runtime::Promise<std::optional<Offer>> wrapped(promise.eventLoop());
    wrapped.future().whenComplete([promise, weakTimer](const runtime::Result<std::optional<Offer>>& r) {
        if (!r.ok() || !r.value()) {
            promise.complete(r);
            return;
        }
        Offer offer = *r.value();
        auto timer = weakTimer.lock();
        if (auto* ki = std::get_if<Offer::KeyboardInteractive>(&offer.offer); ki && timer) {
            auto handler = std::move(ki->handler);
            ki->handler = [handler,
                           weakTimer](const rendossh::RendoSSHKeyboardInteractiveChallenge& challenge,
                                      runtime::Promise<std::vector<rendossh::SecretString>> answers) {
                auto t = weakTimer.lock();
                handler(challenge, t ? pausing(t, std::move(answers)) : std::move(answers));
            };
        }
        if (auto* query = std::get_if<Offer::PublicKeyQuery>(&offer.offer); query && timer) {
            auto handler = std::move(query->onAccepted);
            query->onAccepted =
                [handler, weakTimer](runtime::Promise<std::optional<rendossh::RendoSSHPrivateKey>> key) {
                    auto t = weakTimer.lock();
                    handler(t ? pausing(t, std::move(key)) : std::move(key));
                };
        }
        promise.succeed(std::optional<Offer>(std::move(offer)));
    });
    inner_->nextAuthenticationType(availableMethods, pausing(timer_, std::move(wrapped)));
}

} // namespace korvane
