// Questions that connections put to the user, and the public-key installation.
#include "Tavik/App/AppState.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"

namespace tavik {

// A newer question of a kind replaces the waiting one; the replaced connection is answered as a
// dismissal would answer it, so it never waits on a question nobody can see any more.
QFuture<bool> AppState::askHostKey(const HostKeyQuestion& question)
{
    auto request = std::make_shared<HostKeyQuestionRequest>(question);
    auto replaced = m_pendingHostKeyQuestion;
    setPendingHostKeyQuestion(request);
    if (replaced)
        replaced->finish(false);
    return request->future();
}

QFuture<std::optional<QStringList>> AppState::askInteractive(const InteractivePrompt& prompt)
{
    auto request = std::make_shared<InteractivePromptRequest>(prompt);
    auto replaced = m_pendingInteractive;
    setPendingInteractive(request);
    if (replaced)
        replaced->finish(std::nullopt);
    return request->future();
}

void AppState::finishHostKey(bool trust)
{
    auto request = m_pendingHostKeyQuestion;
    if (!request)
        return;
    setPendingHostKeyQuestion(nullptr);
    request->finish(trust);
}

void AppState::finishInteractive(std::optional<QStringList> answers)
{
    auto request = m_pendingInteractive;
    if (!request)
        return;
    setPendingInteractive(nullptr);
    request->finish(std::move(answers));
}

void AppState::installKey(const Site& site, const QString& publicKeyPath)
{
    setKeyInstallSiteID(std::nullopt);
    const auto session = m_sessions->open(site, m_store->resolved(site), false, false);
    session->installPublicKey(publicKeyPath);
    showBanner(tr("%1 · 공개키 등록").arg(site.name));
}

} // namespace tavik
