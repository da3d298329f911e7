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

// Before the sheet shows: keys its session's terminal holds, typed while the session connected, were
// meant for a shell and never become an answer; nor do keys typed into that terminal while the question
// is up. Other terminals take their keys as ever.
void AppState::tellTerminalsOfQuestion()
{
    const std::optional<QUuid> asking = questionSession();
    for (const auto& session : m_sessions->sessions()) {
        const bool asked = asking == session->id();
        if (session->terminal()->isAskedElsewhere() != asked)
            session->terminal()->setAskedElsewhere(asked);
    }
}

namespace {

using WaitingQuestion =
    std::variant<std::shared_ptr<HostKeyQuestionRequest>, std::shared_ptr<InteractivePromptRequest>>;

const std::optional<QUuid>& sessionOf(const WaitingQuestion& waiting)
{
    if (const auto* hostKey = std::get_if<std::shared_ptr<HostKeyQuestionRequest>>(&waiting))
        return (*hostKey)->question().sessionID;
    return std::get<std::shared_ptr<InteractivePromptRequest>>(waiting)->prompt().sessionID;
}

SheetKind sheetOf(const WaitingQuestion& question)
{
    if (const auto* hostKey = std::get_if<std::shared_ptr<HostKeyQuestionRequest>>(&question))
        return SheetKind(SheetKind::Kind::hostKeyQuestion, *hostKey);
    return SheetKind(SheetKind::Kind::interactive,
                     std::get<std::shared_ptr<InteractivePromptRequest>>(question));
}

// Sheets that come up without the user's asking: they take the keyboard only once turned to.
bool opensByItself(SheetKind::Kind kind)
{
    using Kind = SheetKind::Kind;
    return kind == Kind::hostKeyQuestion || kind == Kind::interactive || kind == Kind::manifestSuggestion;
}

} // namespace

// A question no session asks comes from the user's own request.
bool AppState::isAskedFor(const std::optional<QUuid>& sessionID) const
{
    return !sessionID || (m_askedAt == m_acts && m_askedFor.contains(*sessionID));
}

std::optional<QUuid> AppState::questionSession() const
{
    if (m_pendingHostKeyQuestion)
        return m_pendingHostKeyQuestion->question().sessionID;
    if (m_pendingInteractive)
        return m_pendingInteractive->prompt().sessionID;
    return std::nullopt;
}

void AppState::turnToQuestionOf(const QUuid& sessionID)
{
    const auto shown = activeSheet();
    const bool isQuestion = shown && (shown->kind() == SheetKind::Kind::hostKeyQuestion ||
                                      shown->kind() == SheetKind::Kind::interactive);
    if (isQuestion && questionSession() == sessionID)
        turnToSheet();
}

void AppState::userAskedToConnect(const Session& session)
{
    // One act may ask for several sessions (a folder opened whole); a later act asks anew.
    if (m_askedAt != m_acts)
        m_askedFor.clear();
    m_askedAt = m_acts;
    m_askedFor.insert(session.id());
    // A question of the session already up, come by itself: the user has turned to it.
    turnToQuestionOf(session.id());
    showNextQuestion();
}

void AppState::noteUserAct()
{
    ++m_acts;
}

bool AppState::sheetHasKeyboard() const
{
    const auto shown = activeSheet();
    if (!shown)
        return false;
    if (m_keyboardSheet == shown->id())
        return true;
    return !opensByItself(shown->kind()) && m_sheetWithoutKeyboard != shown->id();
}

void AppState::leaveSheetKeyboard()
{
    const auto shown = activeSheet();
    if (!shown || !sheetHasKeyboard())
        return;
    if (m_keyboardSheet == shown->id())
        m_keyboardSheet.reset();
    if (!opensByItself(shown->kind()))
        m_sheetWithoutKeyboard = shown->id();
    // What the user typed meanwhile was for something else: nothing asked before it claims the keyboard.
    m_askedFor.clear();
    emit sheetKeyboardChanged();
    emit waitingQuestionsChanged();
}

void AppState::turnToSheet()
{
    const auto shown = activeSheet();
    if (!shown || sheetHasKeyboard())
        return;
    m_keyboardSheet = shown->id();
    // From now on its session's questions are asked for, as if the user had connected it.
    const bool isQuestion =
        shown->kind() == SheetKind::Kind::hostKeyQuestion || shown->kind() == SheetKind::Kind::interactive;
    if (const auto sessionID = isQuestion ? questionSession() : std::nullopt)
        askedByAnswer(*sessionID);
    emit sheetKeyboardChanged();
    emit waitingQuestionsChanged();
}

bool AppState::hasWaitingQuestion(const Session& session) const
{
    const bool waits =
        std::any_of(m_waitingQuestions.begin(), m_waitingQuestions.end(),
                    [&session](const auto& waiting) { return sessionOf(waiting) == session.id(); });
    if (waits)
        return true;
    if (questionSession() != session.id())
        return false;
    // Up without the keyboard (or behind another sheet): the user has yet to turn to it.
    const auto shown = activeSheet();
    return !shown || !opensByItself(shown->kind()) || m_keyboardSheet != shown->id();
}

void AppState::showNextQuestion()
{
    // Every change of the line, or of what may leave it, may change what the sessions' marks say.
    const auto announce = qScopeGuard([this] { emit waitingQuestionsChanged(); });
    // Taken back by its connection, before the word of it came: it never shows.
    std::erase_if(m_waitingQuestions, [](const auto& waiting) {
        return std::visit([](const auto& request) { return request->future().isCanceled(); }, waiting);
    });
    const auto askedFor =
        std::find_if(m_waitingQuestions.begin(), m_waitingQuestions.end(),
                     [this](const auto& waiting) { return isAskedFor(sessionOf(waiting)); });
    if (m_pendingHostKeyQuestion || m_pendingInteractive) {
        // A question the user asked for goes before one that came by itself and that the user has not
        // turned to; that one waits again, first in line.
        const WaitingQuestion shown = m_pendingHostKeyQuestion ? WaitingQuestion(m_pendingHostKeyQuestion)
                                                               : WaitingQuestion(m_pendingInteractive);
        if (askedFor == m_waitingQuestions.end() || m_keyboardSheet == sheetOf(shown).id())
            return;
        auto next = std::move(*askedFor);
        m_waitingQuestions.erase(askedFor);
        m_waitingQuestions.push_front(shown);
        if (m_pendingHostKeyQuestion)
            setPendingHostKeyQuestion(nullptr);
        else
            setPendingInteractive(nullptr);
        m_waitingQuestions.push_front(std::move(next));
    } else if (askedFor != m_waitingQuestions.end()) {
        std::rotate(m_waitingQuestions.begin(), askedFor, std::next(askedFor));
    }
    if (m_waitingQuestions.empty())
        return;
    auto next = std::move(m_waitingQuestions.front());
    m_waitingQuestions.pop_front();
    if (isAskedFor(sessionOf(next)))
        m_keyboardSheet = sheetOf(next).id();
    if (auto* hostKey = std::get_if<std::shared_ptr<HostKeyQuestionRequest>>(&next))
        setPendingHostKeyQuestion(std::move(*hostKey));
    else
        setPendingInteractive(std::get<std::shared_ptr<InteractivePromptRequest>>(std::move(next)));
}

// The user's answer to a question that had the keyboard continues the act that asked it: the next
// question of that sign-in takes the keyboard as the first did, unless the user acts again first.
void AppState::askedByAnswer(const QUuid& sessionID)
{
    m_askedFor = {sessionID};
    m_askedAt = m_acts;
}

void AppState::finishHostKey(bool trust)
{
    auto request = m_pendingHostKeyQuestion;
    if (!request)
        return;
    const bool answered = m_keyboardSheet == SheetKind(SheetKind::Kind::hostKeyQuestion, request).id();
    setPendingHostKeyQuestion(nullptr);
    request->finish(trust);
    if (const auto& sessionID = request->question().sessionID; answered && sessionID)
        askedByAnswer(*sessionID);
    showNextQuestion();
}

void AppState::finishInteractive(std::optional<QStringList> answers)
{
    auto request = m_pendingInteractive;
    if (!request)
        return;
    const bool answered = m_keyboardSheet == SheetKind(SheetKind::Kind::interactive, request).id();
    setPendingInteractive(nullptr);
    request->finish(std::move(answers));
    if (const auto& sessionID = request->prompt().sessionID; answered && sessionID)
        askedByAnswer(*sessionID);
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
