// Keys typed in one burst while a session connects, a sign-in or host-key question coming up in the
// middle of it, against OpenSSH sshd under twm on an X server of the test's own, keys typed through
// XTEST as a keyboard would. Keys typed before the question was drawn reach neither the shell nor
// the question, though the window manager gave the question the keyboard before it was drawn, and
// neither does the rest of a line being typed as it comes up; keys typed as a new input once it is
// drawn reach it. A question of another session waits while a line is typed into the terminal in
// front. Each case runs itself again in a process on that server.
#include "UI/SshdSessionFixture.h"

#include "Support/KeysOnTheServer.h"
#include "Support/XvfbServer.h"
#include "Tavik/UI/Sheets/InteractivePromptSheet.h"
#include "Tavik/UI/Sheets/SheetBody.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Sheets/TypingWatch.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QScopeGuard>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>

#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace tavik::test {
namespace {

using namespace std::chrono_literals;

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* appConnection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// Where the server has the keyboard, asked without reading any of the application's events.
xcb_window_t keyboardWindow()
{
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(appConnection(), xcb_get_input_focus(appConnection()), nullptr),
        &std::free);
    return reply ? reply->focus : XCB_NONE;
}

void xdotool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "xdotool");
    const ProcessResult result = runProcess(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

// Keys as a hand types them, one burst, into whatever window has the keyboard.
void typeKeys(const std::string& text, bool thenReturn)
{
    xdotool({"type", "--delay", "1", text});
    if (thenReturn)
        xdotool({"key", "Return"});
}

// Runs once, on the question window's first exposure and before the application draws it: the
// moment a window manager may already have given it the keyboard while the application, busy,
// has not drawn it yet.
class BeforeFirstDrawing : public QObject {
public:
    explicit BeforeFirstDrawing(std::function<void()> action) : m_action(std::move(action)) {}
    bool ran() const { return m_ran; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_ran && event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            m_ran = true;
            m_action();
        }
        return false;
    }

private:
    std::function<void()> m_action;
    bool m_ran = false;
};

// Notes the first drawing of a widget.
class Drawn : public QObject {
public:
    bool drawn = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            drawn = true;
        return false;
    }
};

// Sign-in questions put to the window only when the case says: the connection asks, and the question
// comes up in the middle of a line the case is typing.
class HeldQuestions {
public:
    explicit HeldQuestions(AppState& state) : m_state(state)
    {
        EmbeddedTransportRegistry::interactivePrompt = [this](const InteractivePrompt& prompt) {
            auto promise = std::make_shared<QPromise<std::optional<QStringList>>>();
            promise->start();
            m_held.push_back({prompt, promise});
            if (!m_holding)
                release();
            return promise->future();
        };
    }
    void hold(bool holding)
    {
        m_holding = holding;
        if (!holding)
            release();
    }
    // How many questions the connections have asked so far.
    int asked() const { return m_asked; }
    void release()
    {
        for (auto& [prompt, promise] : std::exchange(m_held, {})) {
            ++m_asked;
            m_state.askInteractive(prompt).then(&m_state,
                                                [promise](const std::optional<QStringList>& answers) {
                                                    promise->addResult(answers);
                                                    promise->finish();
                                                });
        }
    }
    int held() const { return int(m_held.size()); }
    ~HeldQuestions()
    {
        EmbeddedTransportRegistry::interactivePrompt = nullptr;
        // Never asked: cancelled.
        for (auto& [prompt, promise] : m_held)
            promise->finish();
    }
    HeldQuestions(const HeldQuestions&) = delete;
    HeldQuestions& operator=(const HeldQuestions&) = delete;

private:
    AppState& m_state;
    bool m_holding = false;
    int m_asked = 0;
    std::vector<std::pair<InteractivePrompt, std::shared_ptr<QPromise<std::optional<QStringList>>>>> m_held;
};

int countOf(const std::string& text, const std::string& what)
{
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class QuestionTypeahead : public SshdSessionFixture {
protected:
    // What tells a burst from a new input in these cases: far beyond any stall of a busy machine
    // between two keys of a line, so that only the pauses the cases make count as pauses.
    static constexpr std::chrono::milliseconds typingPause{2000};

    void SetUp() override
    {
        SshdSessionFixture::SetUp();
        EmbeddedTransportRegistry::interactivePrompt = [this](const InteractivePrompt& prompt) {
            return state->askInteractive(prompt);
        };
        EmbeddedTransportRegistry::hostKeyDecision = [this](const HostKeyQuestion& question) {
            return state->askHostKey(question);
        };
    }

    // The session's terminal in a window, questions over it, the keyboard in the terminal.
    struct Front {
        std::unique_ptr<TerminalPane> pane;
        std::unique_ptr<SheetPresenter> presenter;
    };
    Front front(const std::shared_ptr<Session>& session)
    {
        Front shown{std::make_unique<TerminalPane>(*state, session), nullptr};
        shown.pane->setGeometry(40, 40, 560, 380);
        shown.pane->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.pane.get()));
        shown.presenter = std::make_unique<SheetPresenter>(*state, shown.pane.get());
        shown.pane->surface()->keyCatcher()->setFocus();
        shown.pane->activateWindow();
        EXPECT_TRUE(processEventsUntil(
            [&] { return keyboardWindow() == xcb_window_t(shown.pane->window()->winId()); }, 10s))
            << "the terminal never had the keyboard";
        return shown;
    }

    // Kills the server side of the session's shell: the pane dies with it.
    static void killTheServerSide(const std::shared_ptr<Session>& session, const TerminalPane& pane)
    {
        session->terminal()->send(QByteArrayLiteral("kill -KILL $PPID\r"));
        ASSERT_TRUE(processEventsUntil([&] { return pane.isDead(); }, 120s))
            << screenText(*session->terminal()).toStdString();
    }

    static QLineEdit* questionField(const Front& shown)
    {
        auto* sheet = shown.presenter->dialog()
                          ? shown.presenter->dialog()->findChild<InteractivePromptSheet*>()
                          : nullptr;
        return sheet && !sheet->fields().isEmpty() ? sheet->fields().first() : nullptr;
    }
};

// The burst: a line typed into the connecting terminal, then keys that reach the question before it
// was drawn (its Return would answer it), then, once it is drawn, the answer. Only the answer counts.
TEST_F(QuestionTypeahead, KeysTypedBeforeAQuestionWasDrawnReachNeitherTheShellNorTheQuestion)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {}, ""});
    const std::string locked = lockedKey(sshd, "pass phrase");
    ASSERT_FALSE(locked.empty());

    enum class Question { passphrase, hostKey };
    struct Case {
        const char* name;
        Question question;
        // Typed while the question is up but not yet drawn.
        std::string early;
    };
    const Case cases[] = {
        {"the key's passphrase", Question::passphrase, "word"},
        {"the server's host key", Question::hostKey, "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool asksPassphrase = c.question == Question::passphrase;
        writeFile(home.file("known_hosts"), asksPassphrase ? sshd.knownHostsText() : std::string(), 0600);
        std::filesystem::remove(sshd.home() + "/before");
        const Site site = keySite(sshd, asksPassphrase ? locked : sshd.clientKeyPath("ed25519"));
        const auto session = state->sessions().open(site, store->resolved(site), false, false);
        TerminalPane pane(*state, session);
        pane.setGeometry(40, 40, 560, 380);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        SheetPresenter presenter(*state, &pane);
        pane.surface()->keyCatcher()->setFocus();
        pane.activateWindow();
        ASSERT_TRUE(
            processEventsUntil([&] { return keyboardWindow() == xcb_window_t(pane.window()->winId()); }, 10s))
            << "the terminal never had the keyboard";

        ServerStamps stamps;
        // Set once the question's window exists, before the server has shown it.
        std::unique_ptr<BeforeFirstDrawing> early;
        Drawn drawn;
        const auto watchQuestion = [&] {
            QDialog* dialog = presenter.dialog();
            if (early || !dialog || !dialog->windowHandle())
                return;
            early = std::make_unique<BeforeFirstDrawing>([&, dialog] {
                // The window manager gives the question the keyboard; the keys typed now reach it.
                const auto window = xcb_window_t(dialog->winId());
                xcb_set_input_focus(appConnection(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
                xcb_flush(appConnection());
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (keyboardWindow() != window && std::chrono::steady_clock::now() < deadline)
                    continue;
                ASSERT_EQ(keyboardWindow(), window) << "the question never had the keyboard";
                typeKeys(c.early, true);
                if (auto* body = dialog->findChild<SheetBody*>())
                    body->installEventFilter(&drawn);
            });
            dialog->windowHandle()->installEventFilter(early.get());
        };
        const auto hook =
            asksPassphrase
                ? QObject::connect(state.get(), &AppState::pendingInteractiveChanged, watchQuestion)
                : QObject::connect(state.get(), &AppState::pendingHostKeyQuestionChanged, watchQuestion);
        const auto unhook = qScopeGuard([&] { QObject::disconnect(hook); });

        state->reconnect(session);
        ASSERT_TRUE(session->state().isConnecting());
        // Typed into the terminal before anything asked.
        typeKeys("touch ~/before", true);
        ASSERT_TRUE(processEventsUntil([&] { return early && early->ran(); }, 120s))
            << session->state().message().toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return drawn.drawn || !presenter.dialog(); }, 10s));
        if (!presenter.dialog()) {
            ADD_FAILURE() << "the early Return answered the question";
            state->sessions().close(session->id());
            continue;
        }

        if (asksPassphrase) {
            auto* sheet = presenter.dialog()->findChild<InteractivePromptSheet*>();
            ASSERT_TRUE(sheet);
            const QPointer<QLineEdit> field = sheet->fields().first();
            // The answer, typed after a pause, is read in order after the early keys: once it is in,
            // they were read too.
            stamps.pauseAfterTheLastKey(TypingWatch::of().rhythm().pause());
            typeKeys("pass phrase", false);
            ASSERT_TRUE(processEventsUntil(
                [&] { return !field || field->text().endsWith(QStringLiteral("pass phrase")); }, 10s));
            ASSERT_TRUE(field) << "the early Return answered the question";
            EXPECT_EQ(field->text(), QStringLiteral("pass phrase"));
            xdotool({"key", "Return"});
            ASSERT_TRUE(processEventsUntil([&] { return !session->state().isConnecting(); }, 120s));
            ASSERT_TRUE(session->state().isConnected()) << session->state().message().toStdString();
            TerminalModel& terminal = *session->terminal();
            terminal.send(QStringLiteral("echo opened-$((6*7))\r"));
            ASSERT_TRUE(processEventsUntil(
                [&] { return screenText(terminal).contains(QStringLiteral("opened-42")); }, 120s))
                << screenText(terminal).toStdString();
            const QString screen = screenText(terminal);
            EXPECT_FALSE(screen.contains(QStringLiteral("word"))) << screen.toStdString();
            EXPECT_FALSE(screen.contains(QStringLiteral("command not found"))) << screen.toStdString();
        } else {
            // Escape, typed once the question was drawn and after a pause, turns the server away: the
            // early Return had trusted it first.
            stamps.pauseAfterTheLastKey(TypingWatch::of().rhythm().pause());
            xdotool({"key", "Escape"});
            ASSERT_TRUE(processEventsUntil([&] { return !session->state().isConnecting(); }, 120s));
            EXPECT_FALSE(session->state().isConnected());
            EXPECT_EQ(readFile(home.file("known_hosts")), std::string());
        }
        EXPECT_FALSE(std::filesystem::exists(sshd.home() + "/before"));
        state->sessions().close(session->id());
        ASSERT_TRUE(processEventsUntil([&] { return !presenter.dialog(); }, 10s));
    }
}

// A line typed at 60 ms a key into a pane whose server side was killed: its first key wakes the
// pane, and the sign-in question (a password the server asks, a key's passphrase) comes up while the
// rest is typed. No key of the line reaches the question or the shell: nothing is tried as a
// password or passphrase, nothing runs, and the pane says what it did not send. An answer typed
// after a pause reaches the question whole.
TEST_F(QuestionTypeahead, ALineTypedIntoADeadPaneAsItsQuestionComesUpNeverAnswersIt)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    // Passwords may be tried; the account has none, so each try is logged as a failure.
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {"Match all", "PasswordAuthentication yes"}, ""});
    const std::string locked = lockedKey(sshd, "pass phrase");
    ASSERT_FALSE(locked.empty());
    const std::string authorized = readFile(sshd.dir().file("authorized_keys"));
    writeFile(home.file("known_hosts"), sshd.knownHostsText(), 0600);
    TypingWatch::of().setPause(typingPause);

    enum class Asks { password, passphrase };
    struct Case {
        const char* name;
        Asks asks;
        std::string answer;
    };
    const Case cases[] = {
        {"a password site", Asks::password, "guessed pass"},
        {"a passphrase-key site", Asks::passphrase, "pass phrase"},
    };
    const QString notice = QStringLiteral("다시 접속하게 한 키와 그 줄의 나머지는 보내지 않습니다");
    const std::string line = "touch ~/cut; echo hi-$((2+3))";
    int midLine = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool password = c.asks == Asks::password;
        writeFile(sshd.dir().file("authorized_keys"), authorized, 0600);
        std::filesystem::remove(sshd.home() + "/cut");
        Site site = keySite(sshd, password ? sshd.clientKeyPath("ed25519") : locked);
        // A site that signs in with its key, and with a password once the server refuses the key.
        if (password)
            site.settings.auth = AuthMethod::automatic;
        store->update(site);
        const auto session = state->sessions().open(site, store->resolved(site), false, false);
        HeldQuestions questions(*state);
        ServerStamps stamps;
        const Front shown = front(session);
        ASSERT_FALSE(HasFailure());
        state->reconnect(session);
        if (!password) {
            ASSERT_TRUE(processEventsUntil([&] { return state->pendingInteractive() != nullptr; }, 120s));
            state->finishInteractive(QStringList{QString::fromStdString(c.answer)});
        }
        waitForTheShell(session, QStringLiteral("opened"));
        killTheServerSide(session, *shown.pane);
        if (password)
            writeFile(sshd.dir().file("authorized_keys"), "", 0600);
        const int failedBefore = countOf(sshd.logText(), "Failed password");
        const int askedBefore = questions.asked();

        // The question comes up in the middle of the line: once the connection has asked and five
        // keys of the line are read.
        questions.hold(true);
        const int keysBefore = stamps.keys;
        TypingHand hand(line, 60);
        ASSERT_TRUE(processEventsUntil(
            [&] { return (questions.held() > 0 && stamps.keys >= keysBefore + 5) || hand.finished(); },
            120s));
        questions.hold(false);
        ASSERT_TRUE(hand.done());
        const std::uint32_t lineStart = stamps.firstKey, lineEnd = stamps.lastKey;
        stamps.now();
        ASSERT_TRUE(processEventsUntil([&] { return questionField(shown) != nullptr; }, 120s))
            << "no question came up: " << session->state().message().toStdString() << "\nasked "
            << questions.asked() << ", held " << questions.held() << ", typing " << state->isUserTyping()
            << "\n"
            << sshd.logText();
        ASSERT_TRUE(processEventsUntil([&] { return !stamps.drawn.empty(); }, 10s));
        const auto [drawnAt, keysRead] = stamps.drawn.back();
        if (std::int32_t(drawnAt - lineStart) > 0 && std::int32_t(lineEnd - drawnAt) > 0)
            ++midLine;

        // Nothing of the line in its field, and its Return answered nothing.
        EXPECT_EQ(questionField(shown)->text(), QString());
        EXPECT_EQ(questions.asked(), askedBefore + 1) << "the line's Return answered the question";
        EXPECT_EQ(countOf(sshd.logText(), "Failed password"), failedBefore) << sshd.logText();
        EXPECT_TRUE(screenText(*session->terminal()).contains(notice))
            << screenText(*session->terminal()).toStdString();

        // An answer typed after a pause reaches the question whole.
        stamps.pauseAfterTheLastKey(typingPause);
        typeKeys(c.answer, false);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return questionField(shown) &&
                       questionField(shown)->text().size() >= qsizetype(c.answer.size());
            },
            30s));
        EXPECT_EQ(questionField(shown)->text(), QString::fromStdString(c.answer));
        xdotool({"key", "Return"});
        if (password) {
            // Tried once, and only as typed: the server asks again.
            ASSERT_TRUE(processEventsUntil(
                [&] { return countOf(sshd.logText(), "Failed password") > failedBefore; }, 120s));
            ASSERT_TRUE(processEventsUntil([&] { return questions.asked() > askedBefore + 1; }, 120s));
            EXPECT_EQ(countOf(sshd.logText(), "Failed password"), failedBefore + 1);
            state->dismissSheet();
        } else {
            waitForTheShell(session, QStringLiteral("again"));
            // The first command typed once signed in runs: the line the question took has ended.
            std::filesystem::remove(sshd.home() + "/after");
            typeKeys("touch ~/after", true);
            EXPECT_TRUE(
                processEventsUntil([&] { return std::filesystem::exists(sshd.home() + "/after"); }, 60s))
                << screenText(*session->terminal()).toStdString();
        }
        const QString screen = screenText(*session->terminal());
        EXPECT_FALSE(std::filesystem::exists(sshd.home() + "/cut"));
        EXPECT_FALSE(screen.contains(QStringLiteral("hi-5"))) << screen.toStdString();
        EXPECT_FALSE(screen.contains(QStringLiteral("command not found"))) << screen.toStdString();
        state->sessions().close(session->id());
        ASSERT_TRUE(processEventsUntil([&] { return !shown.presenter->dialog(); }, 10s));
    }
    // Otherwise a round tested nothing: the question came up before or after the line.
    EXPECT_EQ(midLine, int(std::size(cases))) << "questions drawn in the middle of the line";
    RecordProperty("questionsDrawnMidLine", midLine);
}

// Another session signs in behind a slow link while a line is typed into the connected terminal in
// front: its password question comes up in the middle of the line. It waits, marked on its session,
// until the typing pauses: the line reaches its own shell whole and nothing of it reaches the other
// server. Then the question comes up, and a password typed 300 ms after it reaches it whole.
TEST_F(QuestionTypeahead, AnotherSessionsQuestionWaitsWhileALineIsTypedIntoTheTerminalInFront)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    SshdServer inFront({{"ed25519"}, {"ed25519"}, {}, ""});
    SshdServer behind({{"ed25519"}, {"ed25519"}, {"Match all", "PasswordAuthentication yes"}, ""});
    writeFile(home.file("known_hosts"), inFront.knownHostsText() + behind.knownHostsText(), 0600);
    TypingWatch::of().setPause(typingPause);

    const Site typedInto = keySite(inFront, inFront.clientKeyPath("ed25519"));
    Site asking = serverSite(QStringLiteral("db-1"), QStringLiteral("127.0.0.1"));
    asking.settings.port = behind.port();
    asking.settings.username = QString::fromStdString(behind.user());
    asking.settings.auth = AuthMethod::password;
    asking = addSite(asking);
    HeldQuestions questions(*state);
    ServerStamps stamps;
    const auto session = state->sessions().open(typedInto, store->resolved(typedInto), false, false);
    const Front shown = front(session);
    ASSERT_FALSE(HasFailure());
    state->reconnect(session);
    waitForTheShell(session, QStringLiteral("opened"));
    const auto other = state->sessions().open(asking, store->resolved(asking), false, false);
    state->sessions().activate(int(state->sessions().sessions().indexOf(session)));
    ASSERT_EQ(state->sessions().active(), session);
    questions.hold(true);
    state->reconnect(other);
    ASSERT_TRUE(processEventsUntil([&] { return questions.held() > 0; }, 120s))
        << other->state().message().toStdString();

    const int keysBefore = stamps.keys;
    TypingHand hand("echo midburst-$((6*7))", 60);
    ASSERT_TRUE(processEventsUntil([&] { return stamps.keys >= keysBefore + 5 || hand.finished(); }, 120s));
    questions.hold(false);
    const bool markedWhileTyped = !state->pendingInteractive() && state->hasWaitingQuestion(*other);
    ASSERT_TRUE(hand.done());
    const std::uint32_t lineEnd = stamps.lastKey;
    stamps.now();

    TerminalModel& terminal = *session->terminal();
    EXPECT_TRUE(
        processEventsUntil([&] { return screenText(terminal).contains(QStringLiteral("midburst-42")); }, 60s))
        << "the line did not reach its shell whole:\n"
        << screenText(terminal).toStdString();
    EXPECT_TRUE(markedWhileTyped) << "the question did not wait, marked";
    ASSERT_TRUE(processEventsUntil([&] { return questionField(shown) != nullptr; }, 120s))
        << "the question never came up";
    ASSERT_TRUE(processEventsUntil([&] { return !stamps.drawn.empty(); }, 10s));
    const std::uint32_t drawnAt = stamps.drawn.back().first;
    EXPECT_GT(std::int32_t(drawnAt - lineEnd), 0) << "the question came up while the line was typed";
    EXPECT_FALSE(state->hasWaitingQuestion(*other));
    EXPECT_EQ(questionField(shown)->text(), QString());

    // 300 ms after it showed, a password typed reaches it whole.
    stamps.waitUntil(drawnAt + 300);
    typeKeys("guessed pass", false);
    ASSERT_TRUE(processEventsUntil(
        [&] { return questionField(shown) && questionField(shown)->text().size() >= 12; }, 30s));
    EXPECT_EQ(questionField(shown)->text(), QStringLiteral("guessed pass"));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(processEventsUntil([&] { return !other->state().isConnecting(); }, 120s));
    EXPECT_EQ(countOf(behind.logText(), "Failed password"), 0) << behind.logText();
    const QString screen = screenText(terminal);
    EXPECT_EQ(screen.count(QStringLiteral("midburst-42")), 1) << screen.toStdString();
    EXPECT_FALSE(screen.contains(QStringLiteral("command not found"))) << screen.toStdString();
}

// A dead pane woken by one letter: a line typed three seconds later, with the new shell up, runs.
// The letter went nowhere, and the pane said so.
TEST_F(QuestionTypeahead, ALineTypedSecondsAfterAOneLetterWakeRuns)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {}, ""});
    writeFile(home.file("known_hosts"), sshd.knownHostsText(), 0600);
    std::filesystem::remove(sshd.home() + "/late");
    const Site site = keySite(sshd, sshd.clientKeyPath("ed25519"));
    const auto session = state->sessions().open(site, store->resolved(site), false, false);
    ServerStamps stamps;
    const Front shown = front(session);
    ASSERT_FALSE(HasFailure());
    state->reconnect(session);
    waitForTheShell(session, QStringLiteral("opened"));
    killTheServerSide(session, *shown.pane);

    xdotool({"key", "x"});
    waitForTheShell(session, QStringLiteral("woken"));
    stamps.now();
    stamps.waitUntil(stamps.lastKey + 3000);
    typeKeys("touch ~/late", true);
    EXPECT_TRUE(processEventsUntil([&] { return std::filesystem::exists(sshd.home() + "/late"); }, 60s))
        << screenText(*session->terminal()).toStdString();
    const QString screen = screenText(*session->terminal());
    EXPECT_TRUE(screen.contains(QStringLiteral("다시 접속하게 한 키와 그 줄의 나머지는 보내지 않습니다")))
        << screen.toStdString();
    EXPECT_FALSE(screen.contains(QStringLiteral("command not found"))) << screen.toStdString();
}

// Keys typed as a new input once a question is on screen all reach it, however soon after it was
// drawn: a password typed from 15 ms to a second after the drawing, with no typing under way when it
// came up.
TEST_F(QuestionTypeahead, KeysTypedAsANewInputOnceAQuestionIsDrawnAllReachIt)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    // Short, so that the pause before each question costs little; the keys of the password may split
    // into several bursts, all begun after the drawing.
    constexpr std::chrono::milliseconds pause(200);
    TypingWatch::of().setPause(pause);
    QWidget window;
    window.setGeometry(40, 40, 560, 380);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    SheetPresenter presenter(*state, &window);
    ServerStamps stamps;
    const std::string password = "c0rrect-h0rse-42";
    constexpr int repeats = 4;
    std::vector<std::string> lost;
    int keys = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (const int after : {15, 50, 100, 300, 1000}) {
            SCOPED_TRACE(after);
            stamps.pauseAfterTheLastKey(pause);
            InteractivePrompt prompt;
            prompt.host = QStringLiteral("db.example");
            prompt.user = QStringLiteral("ops");
            prompt.fields = {{QUuid::createUuid(), QStringLiteral("Password:"), true}};
            auto answer = state->askInteractive(prompt);
            ASSERT_TRUE(presenter.dialog());
            ASSERT_TRUE(processEventsUntil([&] { return !stamps.drawn.empty(); }, 10s));
            ASSERT_TRUE(processEventsUntil(
                [&] { return keyboardWindow() == xcb_window_t(presenter.dialog()->winId()); }, 10s))
                << "the question came up without the keyboard";
            stamps.waitUntil(stamps.drawn.back().first + std::uint32_t(after));
            xdotool({"type", "--delay", "20", password});
            QLineEdit* field = presenter.dialog()->findChild<InteractivePromptSheet*>()->fields().first();
            const QString typed = QString::fromStdString(password);
            processEventsUntil([&] { return field->text() == typed; }, 10s);
            keys += int(password.size());
            if (field->text() != typed)
                lost.push_back(std::to_string(after) + " ms: " + field->text().toStdString());
            state->dismissSheet();
            EXPECT_FALSE(awaitResult(answer));
            stamps.drawn.clear();
        }
    }
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << keys / int(password.size())
                              << " passwords arrived short:\n"
                              << ::testing::PrintToString(lost);
    RecordProperty("keysTyped", keys);
}

} // namespace
} // namespace tavik::test
