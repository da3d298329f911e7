// Host-key questions and authentication prompts from connections, answered exactly once, and the
// public-key installation.
#include "AppStateFixture.h"

#include "Tavik/Transport/EmbeddedTransportRegistry.h"
#include "Tavik/Transport/QuestionOwner.h"

using namespace tavik;
using namespace tavik::test;

namespace {

using AppStateQuestions = AppStateFixture;

HostKeyQuestion question(const QString& host)
{
    HostKeyQuestion q;
    q.host = host;
    q.keyType = QStringLiteral("ssh-ed25519");
    q.fingerprint = QStringLiteral("SHA256:abc");
    return q;
}

InteractivePrompt prompt(int fields)
{
    InteractivePrompt p;
    p.host = QStringLiteral("h");
    for (int i = 0; i < fields; ++i)
        p.fields.append({QUuid::createUuid(), QStringLiteral("field %1").arg(i), i == 0});
    return p;
}

TEST_F(AppStateQuestions, HostKeyAnswersReachTheConnectionOnce)
{
    makeState();
    const struct {
        const char* name;
        std::function<void(AppState&)> answer;
        bool trusted;
    } cases[] = {
        {"trust", [](AppState& a) { a.finishHostKey(true); }, true},
        {"cancel", [](AppState& a) { a.finishHostKey(false); }, false},
        {"dismiss", [](AppState& a) { a.dismissSheet(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asked the way a transport asks: through the registry, from another thread.
        auto future = EmbeddedTransportRegistry::askHostKeyDecision(question(QStringLiteral("h")));
        ASSERT_TRUE(processEventsUntil([&] { return state->pendingHostKeyQuestion() != nullptr; }));
        EXPECT_EQ(state->pendingHostKeyQuestion()->question().host, QStringLiteral("h"));
        EXPECT_EQ(state->activeSheet()->kind(), SheetKind::Kind::hostKeyQuestion);
        EXPECT_FALSE(future.isFinished());
        c.answer(*state);
        EXPECT_FALSE(state->pendingHostKeyQuestion());
        EXPECT_EQ(awaitResult(future), c.trusted);
        state->finishHostKey(!c.trusted); // nothing waits any more
        EXPECT_EQ(future.result(), c.trusted);
    }
}

TEST_F(AppStateQuestions, PromptAnswersComeBackInFieldOrderOrCancelled)
{
    makeState();
    auto answered = EmbeddedTransportRegistry::askInteractivePrompt(prompt(3));
    ASSERT_TRUE(processEventsUntil([&] { return state->pendingInteractive() != nullptr; }));
    EXPECT_EQ(state->pendingInteractive()->prompt().fields.size(), 3);
    state->finishInteractive(QStringList{"one", "two", "three"});
    EXPECT_EQ(awaitResult(answered), (QStringList{"one", "two", "three"}));

    auto cancelled = state->askInteractive(prompt(1));
    state->finishInteractive(std::nullopt);
    state->finishInteractive(QStringList{"late"});
    EXPECT_FALSE(awaitResult(cancelled).has_value());
}

TEST_F(AppStateQuestions, DismissAnswersOnlyTheQuestionOnScreen)
{
    makeState();
    auto hostKey = state->askHostKey(question(QStringLiteral("h")));
    auto answers = state->askInteractive(prompt(2));
    ASSERT_EQ(state->activeSheet()->kind(), SheetKind::Kind::hostKeyQuestion);
    state->dismissSheet();
    EXPECT_FALSE(awaitResult(hostKey));
    EXPECT_FALSE(answers.isFinished()) << "the prompt has not been seen yet";
    ASSERT_EQ(state->activeSheet()->kind(), SheetKind::Kind::interactive);
    state->dismissSheet();
    EXPECT_FALSE(awaitResult(answers).has_value());
    EXPECT_FALSE(state->activeSheet().has_value());

    // A sheet above the questions goes alone; the question behind it shows next.
    Site site = serverSite();
    site.settings.risk = RiskLevel::production;
    auto session = openConnected(addSite(site));
    auto waiting = state->askHostKey(question(QStringLiteral("w")));
    state->paste(QStringLiteral("rm -rf /var/www\n"), session);
    ASSERT_EQ(state->activeSheet()->kind(), SheetKind::Kind::paste);
    state->dismissSheet();
    EXPECT_FALSE(state->pendingPaste());
    EXPECT_FALSE(waiting.isFinished());
    ASSERT_EQ(state->activeSheet()->kind(), SheetKind::Kind::hostKeyQuestion);
    state->finishHostKey(true);
    EXPECT_TRUE(awaitResult(waiting));
}

TEST_F(AppStateQuestions, QuestionsWaitInLineAndEachConnectionGetsItsOwnAnswer)
{
    // A folder of new hosts, some with locked keys: every question shows, one at a time, in the
    // order they came, and no answer goes to the wrong connection.
    makeState();
    auto first = EmbeddedTransportRegistry::askHostKeyDecision(question(QStringLiteral("first")));
    auto passphrase = EmbeddedTransportRegistry::askInteractivePrompt(prompt(1));
    auto second = EmbeddedTransportRegistry::askHostKeyDecision(question(QStringLiteral("second")));
    auto code = EmbeddedTransportRegistry::askInteractivePrompt(prompt(2));
    ASSERT_TRUE(processEventsUntil([&] { return state->pendingHostKeyQuestion() != nullptr; }));
    settle();

    const auto shows = [&](SheetKind::Kind kind) {
        const auto sheet = state->activeSheet();
        return sheet && sheet->kind() == kind;
    };
    EXPECT_TRUE(shows(SheetKind::Kind::hostKeyQuestion));
    EXPECT_EQ(state->pendingHostKeyQuestion()->question().host, QStringLiteral("first"));
    EXPECT_FALSE(state->pendingInteractive()) << "one question at a time";
    EXPECT_FALSE(first.isFinished() || passphrase.isFinished() || second.isFinished() || code.isFinished());

    state->finishHostKey(true);
    EXPECT_TRUE(awaitResult(first));
    ASSERT_TRUE(shows(SheetKind::Kind::interactive));
    EXPECT_EQ(state->pendingInteractive()->prompt().fields.size(), 1);
    state->finishInteractive(QStringList{"secret"});
    EXPECT_EQ(awaitResult(passphrase), QStringList{"secret"});

    ASSERT_TRUE(shows(SheetKind::Kind::hostKeyQuestion));
    EXPECT_EQ(state->pendingHostKeyQuestion()->question().host, QStringLiteral("second"));
    state->finishHostKey(false);
    EXPECT_FALSE(awaitResult(second));
    ASSERT_TRUE(shows(SheetKind::Kind::interactive));
    state->finishInteractive(QStringList{"1", "2"});
    EXPECT_EQ(awaitResult(code), (QStringList{"1", "2"}));
    EXPECT_FALSE(state->activeSheet().has_value());
}

TEST_F(AppStateQuestions, AQuestionItsConnectionTakesBackLeavesTheScreenAndTheLine)
{
    // The server gave up waiting: the connection cancels its question. On screen, its sheet closes
    // and the next question shows; still waiting in line, it never shows.
    makeState();
    auto shown = EmbeddedTransportRegistry::askInteractivePrompt(prompt(1));
    auto waiting = EmbeddedTransportRegistry::askInteractivePrompt(prompt(2));
    auto after = EmbeddedTransportRegistry::askInteractivePrompt(prompt(3));
    ASSERT_TRUE(processEventsUntil([&] { return state->pendingInteractive() != nullptr; }));
    ASSERT_EQ(state->pendingInteractive()->prompt().fields.size(), 1);

    waiting.cancel();
    shown.cancel();
    ASSERT_TRUE(processEventsUntil([&] {
        return state->pendingInteractive() && state->pendingInteractive()->prompt().fields.size() != 1;
    }));
    EXPECT_EQ(state->pendingInteractive()->prompt().fields.size(), 3)
        << "the one taken back in line never shows";
    EXPECT_EQ(state->activeSheet()->kind(), SheetKind::Kind::interactive);
    state->finishInteractive(QStringList{"a", "b", "c"});
    EXPECT_EQ(awaitResult(after), (QStringList{"a", "b", "c"}));
    EXPECT_FALSE(state->activeSheet().has_value());
}

TEST_F(AppStateQuestions, WithdrawingAConnectionsQuestionsTakesBackItsOwnAndNoOtherOnes)
{
    // Two connections ask, their questions interleaved in line. Withdrawing the first one's takes
    // its host key off the screen and its other questions out of the line, each answered as a
    // dismissed sheet would, and none of them shows even for a moment; the second one's questions
    // show in their order and get their answers.
    makeState();
    QStringList shown;
    QObject::connect(state.get(), &AppState::pendingHostKeyQuestionChanged, [&] {
        if (const auto& request = state->pendingHostKeyQuestion())
            shown.append(QStringLiteral("host key of ") + request->question().host);
    });
    QObject::connect(state.get(), &AppState::pendingInteractiveChanged, [&] {
        if (const auto& request = state->pendingInteractive())
            shown.append(QStringLiteral("prompt of ") + request->prompt().host);
    });
    const auto closing = std::make_shared<QuestionOwner>();
    const auto staying = std::make_shared<QuestionOwner>();
    const auto promptOf = [](const QString& host) {
        InteractivePrompt p = prompt(1);
        p.host = host;
        return p;
    };
    const QString gone = QStringLiteral("closing");
    const QString kept = QStringLiteral("staying");
    auto shownKey = EmbeddedTransportRegistry::askHostKeyDecision(question(gone), closing);
    auto waitingPrompt = EmbeddedTransportRegistry::askInteractivePrompt(promptOf(gone), closing);
    auto otherPrompt = EmbeddedTransportRegistry::askInteractivePrompt(promptOf(kept), staying);
    auto waitingKey = EmbeddedTransportRegistry::askHostKeyDecision(question(gone), closing);
    auto otherKey = EmbeddedTransportRegistry::askHostKeyDecision(question(kept), staying);
    ASSERT_TRUE(processEventsUntil([&] { return state->pendingHostKeyQuestion() != nullptr; }));
    settle();
    ASSERT_EQ(shown, QStringList{"host key of closing"});

    closing->withdraw();
    closing->withdraw(); // a second time changes nothing
    EXPECT_FALSE(awaitResult(shownKey));
    EXPECT_FALSE(awaitResult(waitingPrompt).has_value());
    EXPECT_FALSE(awaitResult(waitingKey));
    ASSERT_TRUE(processEventsUntil([&] { return state->pendingInteractive() != nullptr; }));
    EXPECT_EQ(state->pendingInteractive()->prompt().host, kept);
    EXPECT_FALSE(state->pendingHostKeyQuestion());
    EXPECT_FALSE(otherPrompt.isFinished() || otherKey.isFinished());

    // Asked after the withdrawal: refused without being put.
    EXPECT_FALSE(
        awaitResult(EmbeddedTransportRegistry::askInteractivePrompt(promptOf(gone), closing)).has_value());
    EXPECT_FALSE(awaitResult(EmbeddedTransportRegistry::askHostKeyDecision(question(gone), closing)));

    state->finishInteractive(QStringList{"answer"});
    EXPECT_EQ(awaitResult(otherPrompt), QStringList{"answer"});
    ASSERT_TRUE(state->pendingHostKeyQuestion());
    state->finishHostKey(true);
    EXPECT_TRUE(awaitResult(otherKey));
    settle();
    EXPECT_FALSE(state->activeSheet().has_value());
    EXPECT_EQ(shown, (QStringList{"host key of closing", "prompt of staying", "host key of staying"}));
}

// Keys the asking session's terminal holds for its shell on the way, typed before its question showed,
// and keys that reach it while that question or the next is up never reach the shell: they were meant
// for neither the question nor a command after it. Keys typed once no question is up are held again.
// Another connecting terminal keeps what is typed into it for its own shell.
TEST_F(AppStateQuestions, KeysTypedBeforeAQuestionShowedReachNoShell)
{
    makeState();
    QList<std::shared_ptr<Session>> sessions;
    for (const QString& name : {QStringLiteral("asks"), QStringLiteral("waits")}) {
        const Site site = addSite(serverSite(name, name + QStringLiteral(".example")));
        sessions.append(state->sessions().open(site, store->resolved(site), false, false));
        transports.last()->setDirectory(QStringLiteral("~"), {});
        transports.last()->setShellsHeld(true);
        state->reconnect(sessions.last());
        ASSERT_TRUE(sessions.last()->state().isConnecting());
    }
    const auto typeIntoEach = [&](const QString& text) {
        for (const auto& session : sessions)
            session->terminal()->send(text);
    };

    typeIntoEach(QStringLiteral("touch before\r"));
    HostKeyQuestion asked = question(QStringLiteral("h"));
    asked.sessionID = sessions.first()->id();
    InteractivePrompt askedPrompt = prompt(1);
    askedPrompt.sessionID = sessions.first()->id();
    auto hostKey = state->askHostKey(asked);
    auto answers = state->askInteractive(askedPrompt);
    typeIntoEach(QStringLiteral("pass phrase\r"));
    state->finishHostKey(true);
    ASSERT_TRUE(state->pendingInteractive());
    typeIntoEach(QStringLiteral("still asked\r"));
    state->finishInteractive(QStringList{QStringLiteral("answer")});
    typeIntoEach(QStringLiteral("ls\r"));

    for (const auto& transport : transports)
        transport->releaseShells();
    for (const auto& session : sessions) {
        SCOPED_TRACE(session->site().name.toStdString());
        ASSERT_TRUE(processEventsUntil([&] { return session->state().isConnected(); }));
        const auto shell =
            std::dynamic_pointer_cast<FakeTransport>(session->embeddedTransport())->lastShell();
        EXPECT_EQ(QString::fromUtf8(shell->written()),
                  session == sessions.first()
                      ? QStringLiteral("ls\r")
                      : QStringLiteral("touch before\rpass phrase\rstill asked\rls\r"));
    }
    EXPECT_TRUE(awaitResult(hostKey));
    EXPECT_EQ(awaitResult(answers), QStringList{QStringLiteral("answer")});
}

// A question takes the keyboard only when the user asked for it: it follows the user's own act to
// connect its session, with nothing typed into a terminal since. Any other (a wake by typing, a
// transfer's reconnect, a second session of the same site, another session's question) is on screen at
// once, marked on its session, without the keyboard, until the user turns to it by an act typing
// cannot produce; from then on its session's questions are asked for. A question the user asked for
// goes before one on screen that was not.
TEST_F(AppStateQuestions, OnlyAQuestionTheUserAskedForTakesTheKeyboard)
{
    makeState();
    const Site site = addSite(serverSite(QStringLiteral("web"), QStringLiteral("web.example")));
    // Two sessions of one site: their questions are told apart by session, not by site.
    const auto first = state->sessions().open(site, store->resolved(site), false, false);
    const auto second = state->sessions().open(site, store->resolved(site), true, false);
    ASSERT_NE(first, second);
    const auto askedBy = [](const std::shared_ptr<Session>& session) {
        InteractivePrompt asked = prompt(1);
        asked.siteID = session->site().id;
        asked.sessionID = session->id();
        return asked;
    };
    int marks = 0;
    QObject::connect(state.get(), &AppState::waitingQuestionsChanged, [&] { ++marks; });

    struct Case {
        const char* what;
        // Whether the user asked for the question, before it comes.
        std::function<void()> before;
        bool askedFor;
    };
    const Case comes[] = {
        {"the user connected the session", [&] { state->userAskedToConnect(*second); }, true},
        {"the user connected it, then acted anywhere (a key, a click)",
         [&] {
             state->userAskedToConnect(*second);
             state->noteUserAct();
         },
         false},
        {"the user connected the other session of the site", [&] { state->userAskedToConnect(*first); },
         false},
        // The password after the host key: the answer continues the act that asked.
        {"the user connected it and answered its first question",
         [&] {
             state->userAskedToConnect(*second);
             auto earlier = state->askInteractive(askedBy(second));
             state->noteUserAct();
             state->finishInteractive(QStringList{QStringLiteral("yes")});
         },
         true},
        {"the user answered its first question, then acted anywhere",
         [&] {
             state->userAskedToConnect(*second);
             auto earlier = state->askInteractive(askedBy(second));
             state->finishInteractive(QStringList{QStringLiteral("yes")});
             state->noteUserAct();
         },
         false},
        {"its first question, come by itself, was ended without being turned to",
         [&] {
             auto earlier = state->askInteractive(askedBy(second));
             state->finishInteractive(std::nullopt);
         },
         false},
        {"nothing the user did (a transfer, a timer, a woken pane)", [] {}, false},
    };
    for (const Case& c : comes) {
        SCOPED_TRACE(c.what);
        state->noteUserAct();
        c.before();
        marks = 0;
        auto answer = state->askInteractive(askedBy(second));
        ASSERT_TRUE(state->pendingInteractive()) << "not drawn at once";
        EXPECT_EQ(state->sheetHasKeyboard(), c.askedFor);
        EXPECT_EQ(state->hasWaitingQuestion(*second), !c.askedFor) << "the mark";
        EXPECT_FALSE(state->hasWaitingQuestion(*first));
        EXPECT_GT(marks, 0);
        state->finishInteractive(std::nullopt);
        EXPECT_FALSE(awaitResult(answer));
    }

    const Case turns[] = {
        {"a click in it, or its chord", [&] { state->turnToSheet(); }, true},
        {"the user turns to its session",
         [&] { state->sessions().activate(int(state->sessions().sessions().indexOf(second))); }, true},
        {"the user connects its session", [&] { state->userAskedToConnect(*second); }, true},
        {"the user turns to the other session of the site",
         [&] { state->sessions().activate(int(state->sessions().sessions().indexOf(first))); }, false},
    };
    for (const Case& c : turns) {
        SCOPED_TRACE(c.what);
        state->sessions().activate(int(state->sessions().sessions().indexOf(second)));
        state->sessions().activate(int(state->sessions().sessions().indexOf(first)));
        state->noteUserAct();
        auto answer = state->askInteractive(askedBy(second));
        ASSERT_FALSE(state->sheetHasKeyboard());
        int turned = 0;
        const auto watch = QObject::connect(state.get(), &AppState::sheetKeyboardChanged, [&] { ++turned; });
        c.before();
        QObject::disconnect(watch);
        EXPECT_EQ(state->sheetHasKeyboard(), c.askedFor);
        EXPECT_EQ(turned, c.askedFor ? 1 : 0);
        EXPECT_EQ(state->hasWaitingQuestion(*second), !c.askedFor);
        state->finishInteractive(std::nullopt);
        EXPECT_FALSE(awaitResult(answer));
        if (!c.askedFor)
            continue;
        // Turned to once: its session's next question (the password after the host key) is asked for.
        auto next = state->askInteractive(askedBy(second));
        EXPECT_TRUE(state->sheetHasKeyboard());
        state->finishInteractive(std::nullopt);
        EXPECT_FALSE(awaitResult(next));
    }

    // A question the user asks for goes before one that came by itself, which waits again, marked.
    state->sessions().activate(int(state->sessions().sessions().indexOf(first)));
    state->noteUserAct();
    auto byItself = state->askInteractive(askedBy(second));
    ASSERT_FALSE(state->sheetHasKeyboard());
    state->userAskedToConnect(*first);
    auto asked = state->askInteractive(askedBy(first));
    ASSERT_TRUE(state->pendingInteractive());
    EXPECT_EQ(state->pendingInteractive()->prompt().sessionID, first->id());
    EXPECT_TRUE(state->sheetHasKeyboard());
    EXPECT_TRUE(state->hasWaitingQuestion(*second));
    state->finishInteractive(QStringList{QStringLiteral("own")});
    EXPECT_EQ(awaitResult(asked), QStringList{QStringLiteral("own")});
    ASSERT_TRUE(state->pendingInteractive());
    EXPECT_EQ(state->pendingInteractive()->prompt().sessionID, second->id());
    EXPECT_FALSE(state->sheetHasKeyboard());
    state->finishInteractive(std::nullopt);
    EXPECT_FALSE(awaitResult(byItself));

    // Taken back by its connection while it waits: the mark goes with it. The session is known by the
    // question's owner, the connection attempt the session made.
    auto shown = state->askHostKey(question(QStringLiteral("h")));
    auto withdrawn = EmbeddedTransportRegistry::askInteractivePrompt(
        prompt(1), std::make_shared<QuestionOwner>(second->id()));
    ASSERT_TRUE(processEventsUntil([&] { return state->hasWaitingQuestion(*second); }));
    withdrawn.cancel();
    ASSERT_TRUE(processEventsUntil([&] { return !state->hasWaitingQuestion(*second); }));
    state->finishHostKey(false);
    EXPECT_FALSE(awaitResult(shown));
    EXPECT_FALSE(state->activeSheet().has_value());
}

TEST_F(AppStateQuestions, WithoutTheStateQuestionsAreRefusedAtOnce)
{
    makeState();
    auto waiting = state->askHostKey(question(QStringLiteral("h")));
    state.reset();
    // A question left waiting when the state goes is answered as refused, not left hanging.
    EXPECT_FALSE(awaitResult(waiting));
    EXPECT_FALSE(awaitResult(EmbeddedTransportRegistry::askHostKeyDecision(question(QStringLiteral("h")))));
    EXPECT_FALSE(awaitResult(EmbeddedTransportRegistry::askInteractivePrompt(prompt(1))).has_value());
}

TEST_F(AppStateQuestions, InstallKeyMakesAnUnconnectedActiveSessionAndShowsTheSite)
{
    makeState();
    const Site site = addSite(serverSite(QStringLiteral("web")));
    state->setKeyInstallSiteID(site.id);
    const QString keyPath = QString::fromStdString(home.file("id.pub"));
    writeFile(keyPath.toStdString(), "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHk test\n");
    state->installKey(site, keyPath);

    EXPECT_FALSE(state->keyInstallSiteID().has_value());
    ASSERT_EQ(state->sessions().sessions().size(), 1);
    const auto session = state->sessions().active();
    EXPECT_EQ(session->site().id, site.id);
    EXPECT_TRUE(transports.last()->shellRequests().isEmpty());
    EXPECT_EQ(banner(), QStringLiteral("web · 공개키 등록"));
}

} // namespace
