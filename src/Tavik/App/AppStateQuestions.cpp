// Questions that connections put to the user, and the public-key installation.
#include "Tavik/App/AppState.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"

#include <QFutureWatcher>

namespace tavik {

// Several connections may ask at once (a folder of new hosts, keys with passphrases): every
// question waits its turn, and each connection gets the answer to its own question.
QFuture<bool> AppState::askHostKey(const HostKeyQuestion& question)
{
    auto request = std::make_shared<HostKeyQuestionRequest>(question);
    m_waitingQuestions.emplace_back(request);
    showNextQuestion();
    return request->future();
}

QFuture<std::optional<QStringList>> AppState::askInteractive(const InteractivePrompt& prompt)
{
    auto request = std::make_shared<InteractivePromptRequest>(prompt);
    // The connection cancels its question when it ends (the server gave up waiting): an answer
    // typed into that sheet would go nowhere.
    using Watcher = QFutureWatcher<std::optional<QStringList>>;
    auto* watcher = new Watcher(this);
    connect(watcher, &Watcher::canceled, this,
            [this, weak = std::weak_ptr<InteractivePromptRequest>(request)] {
                if (const auto taken = weak.lock())
                    withdrawInteractive(taken);
            });
    connect(watcher, &Watcher::finished, watcher, &QObject::deleteLater);
    watcher->setFuture(request->future());
    m_waitingQuestions.emplace_back(request);
    showNextQuestion();
    return request->future();
}

void AppState::withdrawInteractive(const std::shared_ptr<InteractivePromptRequest>& request)
{
    if (m_pendingInteractive == request) {
        setPendingInteractive(nullptr);
        request->finish(std::nullopt);
        showNextQuestion();
        return;
    }
    std::erase_if(m_waitingQuestions, [&request](const auto& waiting) {
        const auto* interactive = std::get_if<std::shared_ptr<InteractivePromptRequest>>(&waiting);
        return interactive && *interactive == request;
    });
}

void AppState::showNextQuestion()
{
    if (m_pendingHostKeyQuestion || m_pendingInteractive || m_waitingQuestions.empty())
        return;
    auto next = std::move(m_waitingQuestions.front());
    m_waitingQuestions.pop_front();
    if (auto* hostKey = std::get_if<std::shared_ptr<HostKeyQuestionRequest>>(&next))
        setPendingHostKeyQuestion(std::move(*hostKey));
    else
        setPendingInteractive(std::get<std::shared_ptr<InteractivePromptRequest>>(std::move(next)));
}

void AppState::finishHostKey(bool trust)
{
    auto request = m_pendingHostKeyQuestion;
    if (!request)
        return;
    setPendingHostKeyQuestion(nullptr);
    request->finish(trust);
    showNextQuestion();
}

void AppState::finishInteractive(std::optional<QStringList> answers)
{
    auto request = m_pendingInteractive;
    if (!request)
        return;
    setPendingInteractive(nullptr);
    request->finish(std::move(answers));
    showNextQuestion();
}

void AppState::installKey(const Site& site, const QString& publicKeyPath)
{
    setKeyInstallSiteID(std::nullopt);
    const auto session = m_sessions->open(site, m_store->resolved(site), false, false);
    session->installPublicKey(publicKeyPath);
    showBanner(tr("%1 · 공개키 등록").arg(site.name));
}

} // namespace tavik
