// Questions that connections put to the user, and the public-key installation.
#include "Tavik/App/AppState.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/Sessions/Session.h"
#include "Tavik/Sessions/SessionManager.h"

#include <QFutureWatcher>
#include <QScopeGuard>

#include <algorithm>

namespace tavik {

namespace {

// The connection cancels its question when it ends (the server gave up waiting, its session
// closed): an answer given in that sheet would go nowhere, so `withdraw` runs with the request.
template <typename T, typename Request, typename Withdraw>
void onCancelled(AppState* state, const std::shared_ptr<Request>& request, Withdraw withdraw)
{
    using Watcher = QFutureWatcher<T>;
    auto* watcher = new Watcher(state);
    QObject::connect(watcher, &Watcher::canceled, state,
                     [weak = std::weak_ptr<Request>(request), withdraw = std::move(withdraw)]() {
                         if (const auto taken = weak.lock())
                             withdraw(taken);
                     });
    QObject::connect(watcher, &Watcher::finished, watcher, &QObject::deleteLater);
    watcher->setFuture(request->future());
}

} // namespace

// A session in the background asks over the active one, and sites may share user and host: a
// question names the site it is for.
QString AppState::siteNameOf(const std::optional<QUuid>& siteID) const
{
    if (siteID) {
        if (const auto site = m_store->site(*siteID))
            return site->name;
    }
    return {};
}

// Several connections may ask at once (a folder of new hosts, keys with passphrases): every
// question waits its turn, and each connection gets the answer to its own question.
QFuture<bool> AppState::askHostKey(const HostKeyQuestion& question)
{
    auto request = std::make_shared<HostKeyQuestionRequest>(question, siteNameOf(question.siteID));
    onCancelled<bool>(this, request, [this](const auto& taken) { withdrawHostKey(taken); });
    m_waitingQuestions.emplace_back(request);
    showNextQuestion();
    return request->future();
}

QFuture<std::optional<QStringList>> AppState::askInteractive(const InteractivePrompt& prompt)
{
    auto request = std::make_shared<InteractivePromptRequest>(prompt, siteNameOf(prompt.siteID));
    onCancelled<std::optional<QStringList>>(this, request,
                                            [this](const auto& taken) { withdrawInteractive(taken); });
    m_waitingQuestions.emplace_back(request);
    showNextQuestion();
    return request->future();
}

void AppState::withdrawHostKey(const std::shared_ptr<HostKeyQuestionRequest>& request)
{
    if (m_pendingHostKeyQuestion == request) {
        setPendingHostKeyQuestion(nullptr);
        request->finish(false);
        showNextQuestion();
        return;
    }
    std::erase_if(m_waitingQuestions, [&request](const auto& waiting) {
        const auto* hostKey = std::get_if<std::shared_ptr<HostKeyQuestionRequest>>(&waiting);
        return hostKey && *hostKey == request;
    });
    emit waitingQuestionsChanged();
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
    emit waitingQuestionsChanged();
}

// Before the sheet shows: keys typed until then, held by a terminal whose session connects or
// still on their way to it, were meant for a shell and never become an answer or a command after
// one. Every terminal is told, not only the asking session's: the question takes the keyboard.
void AppState::tellTerminalsOfQuestion(bool asked)
{
    for (const auto& session : m_sessions->sessions())
        session->terminal()->setAskedElsewhere(asked);
}

namespace {

const std::optional<QUuid>& siteOf(const std::variant<std::shared_ptr<HostKeyQuestionRequest>,
                                                      std::shared_ptr<InteractivePromptRequest>>& waiting)
{
    if (const auto* hostKey = std::get_if<std::shared_ptr<HostKeyQuestionRequest>>(&waiting))
        return (*hostKey)->question().siteID;
    return std::get<std::shared_ptr<InteractivePromptRequest>>(waiting)->prompt().siteID;
}

} // namespace

bool AppState::mayShow(const std::optional<QUuid>& siteID) const
{
    if (!m_userTyping || !siteID)
        return true;
    const auto front = m_sessions->active();
    return front && front->site().id == *siteID;
}

void AppState::setUserTyping(bool typing)
{
    if (m_userTyping == typing)
        return;
    m_userTyping = typing;
    showNextQuestion();
    if (!typing)
        considerManifestSuggestion(std::exchange(m_suggestionAfterTyping, {}).lock());
}

bool AppState::hasWaitingQuestion(const Session& session) const
{
    return std::any_of(m_waitingQuestions.begin(), m_waitingQuestions.end(),
                       [&session](const auto& waiting) { return siteOf(waiting) == session.site().id; });
}

void AppState::showNextQuestion()
{
    // Every change of the line, or of what may leave it, may change what the sessions' marks say.
    const auto announce = qScopeGuard([this] { emit waitingQuestionsChanged(); });
    if (m_pendingHostKeyQuestion || m_pendingInteractive)
        return;
    for (auto it = m_waitingQuestions.begin(); it != m_waitingQuestions.end();) {
        // Taken back by its connection, before the word of it came: it never shows.
        if (std::visit([](const auto& request) { return request->future().isCanceled(); }, *it)) {
            it = m_waitingQuestions.erase(it);
            continue;
        }
        if (!mayShow(siteOf(*it))) {
            ++it;
            continue;
        }
        auto next = std::move(*it);
        m_waitingQuestions.erase(it);
        if (auto* hostKey = std::get_if<std::shared_ptr<HostKeyQuestionRequest>>(&next))
            setPendingHostKeyQuestion(std::move(*hostKey));
        else
            setPendingInteractive(std::get<std::shared_ptr<InteractivePromptRequest>>(std::move(next)));
        return;
    }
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
