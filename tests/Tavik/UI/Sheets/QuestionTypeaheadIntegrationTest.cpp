// Where keys go around the questions connections put, against OpenSSH sshd under twm on an X server
// of the test's own, keys typed through XTEST as a keyboard would. A question the user asked for takes
// every key typed once it is drawn, however soon; keys typed before it was drawn reach neither the
// shell nor the question, though the window manager gave the question the keyboard before it was
// drawn, and the question says so. A question the user did not ask for (a pane woken by typing, another
// session's, a second session's of the same site) is drawn at once, its session marked, and leaves
// every key where it is typed, whatever the typist's pace, until the user clicks in it. Each case runs
// itself again in a process on that server.
#include "UI/SshdSessionFixture.h"

#include "Support/KeysOnTheServer.h"
#include "Support/XvfbServer.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Sheets/InteractivePromptSheet.h"
#include "Tavik/UI/Sheets/SheetBody.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Sheets/TransferConfirmation.h"
#include "Tavik/UI/Sheets/TypingWatch.h"
#include "Tavik/UI/Sites/SidebarListView.h"
#include "Tavik/UI/Sites/SidebarModel.h"
#include "Tavik/UI/Sites/SitesSidebar.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"
#include "Tavik/UI/Window/RootView.h"
#include "Tavik/UI/Window/TavikCommands.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QPushButton>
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
        for (auto& held : std::exchange(m_held, {})) {
            ++m_asked;
            auto promise = held.second;
            m_state.askInteractive(held.first)
                .then(&m_state, [promise](const std::optional<QStringList>& answers) {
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

    // The session's terminal in a window, questions over it, the keyboard in the terminal; `ready` once
    // the server has given it the keyboard.
    struct Front {
        std::unique_ptr<TerminalPane> pane;
        std::unique_ptr<SheetPresenter> presenter;
        bool ready = false;
    };
    Front front(const std::shared_ptr<Session>& session)
    {
        Front shown{std::make_unique<TerminalPane>(*state, session), nullptr};
        shown.pane->setGeometry(40, 40, 560, 380);
        shown.pane->show();
        if (!QTest::qWaitForWindowExposed(shown.pane.get()))
            return shown;
        shown.presenter = std::make_unique<SheetPresenter>(*state, shown.pane.get());
        shown.pane->surface()->keyCatcher()->setFocus();
        shown.pane->activateWindow();
        shown.ready = processEventsUntil(
            [&] { return keyboardWindow() == xcb_window_t(shown.pane->window()->winId()); }, 10s);
        return shown;
    }

    // A plain window with nothing behind its questions, shown; null when it never showed.
    struct Backdrop {
        QWidget window;
        std::unique_ptr<SheetPresenter> presenter;
    };
    std::unique_ptr<Backdrop> backdrop()
    {
        auto shown = std::make_unique<Backdrop>();
        shown->window.setGeometry(40, 40, 560, 380);
        shown->window.show();
        if (!QTest::qWaitForWindowExposed(&shown->window))
            return nullptr;
        shown->presenter = std::make_unique<SheetPresenter>(*state, &shown->window);
        return shown;
    }

    // Kills the server side of the session's shell: the pane dies with it.
    static void killTheServerSide(const std::shared_ptr<Session>& session, const TerminalPane& pane)
    {
        session->terminal()->send(QByteArrayLiteral("kill -KILL $PPID\r"));
        ASSERT_TRUE(processEventsUntil([&] { return pane.isDead(); }, 120s))
            << screenText(*session->terminal()).toStdString();
    }

    // The whole window as the application builds it: menus with their chords, the sidebar, the tabs,
    // the palette and the sheets; null when it never showed.
    struct Workbench {
        QMainWindow window;
        RootView* root = nullptr;
    };
    std::unique_ptr<Workbench> workbench()
    {
        auto shown = std::make_unique<Workbench>();
        auto* commands = new TavikCommands(*state, {}, &shown->window);
        commands->install(shown->window.menuBar());
        shown->root = new RootView(
            *state, [](const QString&) {}, &shown->window);
        shown->window.setCentralWidget(shown->root);
        shown->window.setGeometry(0, 0, 1280, 800);
        shown->window.show();
        if (!QTest::qWaitForWindowExposed(&shown->window))
            return nullptr;
        return shown;
    }

    // Opens the site in the window and waits for its shell, the keyboard in its terminal.
    std::shared_ptr<Session> openWithTheKeyboard(Workbench& shown, const Site& site)
    {
        state->open(site, false);
        const auto session = state->sessions().active();
        if (!session)
            return nullptr;
        waitForTheShell(session, QStringLiteral("opened"));
        shown.window.activateWindow();
        if (!processEventsUntil([&] { return keyboardWindow() == xcb_window_t(shown.window.winId()); }, 10s))
            return nullptr;
        return session;
    }

    // The connecting pane says it dropped the keys typed into it.
    static bool toldOfDroppedKeys(const Session& session)
    {
        return processEventsUntil(
            [&] {
                return screenText(*session.terminal())
                    .contains(QStringLiteral("접속하는 동안 친 키는 보내지 않았습니다"));
            },
            10s);
    }

    static void clickAt(const QWidget& widget, QPoint point, int clicks = 1)
    {
        const QPoint at = widget.mapToGlobal(point);
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "--repeat",
                 std::to_string(clicks), "--delay", "80", "1"});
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
// was drawn (its Return would answer it), then, once it is drawn, what would answer it. The keys typed
// before the drawing were typed for the terminal: they go there (which drops them, connecting, and
// says so), and the question, asked before them, leaves the keyboard so that nothing typed on is split
// between the two. Only an answer typed once the user clicked in the question counts.
TEST_F(QuestionTypeahead, KeysTypedBeforeAQuestionWasDrawnEndItsClaimAndReachNeitherTheShellNorIt)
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

        // Typed into the terminal before the user connected it: it goes nowhere.
        typeKeys("touch ~/before", true);
        stamps.now();
        state->reconnect(session);
        ASSERT_TRUE(session->state().isConnecting());
        ASSERT_TRUE(processEventsUntil([&] { return early && early->ran(); }, 120s))
            << session->state().message().toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return drawn.drawn || !presenter.dialog(); }, 10s));
        if (!presenter.dialog()) {
            ADD_FAILURE() << "the early Return answered the question";
            state->sessions().close(session->id());
            continue;
        }

        // What would answer it, typed once it is drawn, goes where the keyboard went back to.
        if (asksPassphrase)
            typeKeys("pass phrase", false);
        else
            xdotool({"key", "Return"});
        stamps.now();
        ASSERT_TRUE(presenter.dialog()) << "a key typed for the terminal answered the question";
        EXPECT_FALSE(state->sheetHasKeyboard());
        const auto* hint = presenter.dialog()->findChild<QLabel*>(QStringLiteral("turnHint"));
        EXPECT_TRUE(hint && hint->isVisible()) << "the question does not say how to turn to it";
        EXPECT_TRUE(toldOfDroppedKeys(*session)) << screenText(*session->terminal()).toStdString();
        // A click in it: it takes the keyboard.
        auto* body = presenter.dialog()->findChild<SheetBody*>();
        ASSERT_TRUE(body);
        const QPoint at = body->mapToGlobal(QPoint(body->width() / 2, 12));
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
        ASSERT_TRUE(processEventsUntil([&] { return state->sheetHasKeyboard(); }, 10s));

        if (asksPassphrase) {
            auto* sheet = presenter.dialog()->findChild<InteractivePromptSheet*>();
            ASSERT_TRUE(sheet);
            const QPointer<QLineEdit> field = sheet->fields().first();
            EXPECT_EQ(field->text(), QString()) << "keys typed for the terminal reached the question";
            field->setFocus();
            typeKeys("pass phrase", false);
            ASSERT_TRUE(processEventsUntil(
                [&] { return !field || field->text().endsWith(QStringLiteral("pass phrase")); }, 10s));
            ASSERT_TRUE(field);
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
            // Escape, typed once the user turned to it, turns the server away: the early Return had
            // trusted it first.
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

// A question nobody asked for comes up while a typist types a line: into a pane whose server side
// was killed (its first key wakes it; the server asks a password, or the key asks its passphrase),
// into the terminal in front while another session signs in behind, or into the first session of a
// site while a second session of the same site signs in. Whatever the typist's pace (60 ms a key;
// the same with one pause of 1.5 s mid-line; 1.2 s a key), the question is drawn, its session marked,
// without the keyboard: no key of the line reaches it (the server logs no password tried), and the
// line reaches its own shell whole, or, in the woken pane, not at all. A password typed 100 ms after a
// click in the question reaches it whole.
TEST_F(QuestionTypeahead, AQuestionNobodyAskedForLeavesEveryKeyWhereItIsTyped)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    // Passwords may be tried; the accounts have none, so each try is logged as a failure.
    const std::vector<std::string> passwords{"Match all", "PasswordAuthentication yes"};
    SshdServer sshd({{"ed25519"}, {"ed25519"}, passwords, ""});
    SshdServer behind({{"ed25519"}, {"ed25519"}, passwords, ""});
    const std::string locked = lockedKey(sshd, "pass phrase");
    ASSERT_FALSE(locked.empty());
    const std::string authorized = readFile(sshd.dir().file("authorized_keys"));
    writeFile(home.file("known_hosts"), sshd.knownHostsText() + behind.knownHostsText(), 0600);
    const auto failures = [&] {
        return countOf(sshd.logText(), "Failed password") + countOf(behind.logText(), "Failed password");
    };

    enum class Asking { deadPanePassword, deadPanePassphrase, otherSession, secondSessionOfTheSite };
    struct Situation {
        const char* name;
        Asking asking;
    };
    const Situation situations[] = {
        {"a dead pane on a password site", Asking::deadPanePassword},
        {"a dead pane on a passphrase site", Asking::deadPanePassphrase},
        {"another session signing in behind", Asking::otherSession},
        {"a second session of the same site", Asking::secondSessionOfTheSite},
    };
    struct Typist {
        const char* name;
        int delay;
        std::optional<TypingHand::Pause> pause;
    };
    const Typist typists[] = {
        {"60 ms a key", 60, std::nullopt},
        {"60 ms a key, a 1.5 s pause mid-line", 60, TypingHand::Pause{5, 1500ms}},
        {"1.2 s a key", 1200, std::nullopt},
    };
    ServerStamps stamps;
    int round = 0;
    for (const Situation& situation : situations) {
        for (const Typist& typist : typists) {
            SCOPED_TRACE(std::string(situation.name) + ", " + typist.name);
            const std::string file = "t" + std::to_string(++round);
            std::filesystem::remove(sshd.home() + "/" + file);
            writeFile(sshd.dir().file("authorized_keys"), authorized, 0600);
            const bool deadPane = situation.asking == Asking::deadPanePassword ||
                                  situation.asking == Asking::deadPanePassphrase;
            const bool passphrase = situation.asking == Asking::deadPanePassphrase;
            Site site = keySite(sshd, passphrase ? locked : sshd.clientKeyPath("ed25519"));
            // A site that signs in with its key, and with a password once the server refuses the key.
            site.settings.auth = passphrase ? AuthMethod::keyFile : AuthMethod::automatic;
            store->update(site);
            const auto session = state->sessions().open(site, store->resolved(site), true, false);
            HeldQuestions questions(*state);
            const Front shown = front(session);
            ASSERT_TRUE(shown.ready) << "the terminal never had the keyboard";
            state->reconnect(session);
            if (passphrase) {
                ASSERT_TRUE(processEventsUntil([&] { return state->pendingInteractive() != nullptr; }, 120s));
                state->finishInteractive(QStringList{QStringLiteral("pass phrase")});
            }
            waitForTheShell(session, QStringLiteral("opened"));

            std::shared_ptr<Session> asking = session;
            questions.hold(true);
            const int askedBefore = questions.asked();
            // The server refuses the key from now on: the sign-in asks a password.
            if (situation.asking != Asking::deadPanePassphrase)
                writeFile(sshd.dir().file("authorized_keys"), "", 0600);
            if (deadPane) {
                killTheServerSide(session, *shown.pane);
            } else if (situation.asking == Asking::otherSession) {
                Site other =
                    serverSite(QStringLiteral("db-") + QString::number(round), QStringLiteral("127.0.0.1"));
                other.settings.port = behind.port();
                other.settings.username = QString::fromStdString(behind.user());
                other.settings.auth = AuthMethod::password;
                other = addSite(other);
                asking = state->sessions().open(other, store->resolved(other), false, false);
                // Not the user's act: as a transfer or a timer reconnects it.
                asking->connect();
            } else {
                // The user asks for a second session of the site, then types into the first.
                state->open(site, true);
                asking = state->sessions().active();
                ASSERT_NE(asking, session);
            }
            const int failedBefore = failures();

            // The question comes up as the line is typed: once asked, and a key of the line has reached
            // the terminal (the second session's connection was asked for until then).
            const int keysBefore = stamps.keys;
            const qint64 revisionBefore = session->terminal()->inputRevision();
            const auto typedInto = [&] {
                return deadPane ? stamps.keys > keysBefore
                                : session->terminal()->inputRevision() > revisionBefore;
            };
            TypingHand hand = TypingHand::typist("touch ~/" + file, typist.delay, typist.pause);
            ASSERT_TRUE(processEventsUntil(
                [&] { return (questions.held() > 0 && typedInto()) || hand.finished(); }, 120s));
            questions.hold(false);
            ASSERT_TRUE(hand.done());
            ASSERT_TRUE(processEventsUntil([&] { return questionField(shown) != nullptr; }, 120s))
                << "no question came up: " << asking->state().message().toStdString() << "\n"
                << sshd.logText();
            ASSERT_TRUE(processEventsUntil([&] { return !stamps.drawn.empty(); }, 10s));
            stamps.now();
            // Every key is read: the line went where it was typed.
            TerminalModel& terminal = *session->terminal();
            if (deadPane) {
                EXPECT_TRUE(processEventsUntil(
                    [&] {
                        return screenText(terminal).contains(
                            QStringLiteral("그 줄의 나머지는 보내지 않습니다"));
                    },
                    10s))
                    << screenText(terminal).toStdString();
            } else {
                EXPECT_TRUE(processEventsUntil(
                    [&] { return std::filesystem::exists(sshd.home() + "/" + file); }, 60s))
                    << "the line did not reach its shell whole:\n"
                    << screenText(terminal).toStdString();
            }
            EXPECT_EQ(questionField(shown)->text(), QString());
            EXPECT_FALSE(state->sheetHasKeyboard()) << "the question took the keyboard by itself";
            EXPECT_TRUE(state->hasWaitingQuestion(*asking)) << "its session is not marked";
            EXPECT_EQ(failures(), failedBefore) << sshd.logText() << behind.logText();
            EXPECT_EQ(questions.asked(), askedBefore + 1) << "a Return answered the question";

            // A click in it: a password typed 100 ms later reaches it whole.
            QLineEdit* field = questionField(shown);
            const QPoint at = field->mapToGlobal(field->rect().center());
            TypingHand answer(QStringList{QStringLiteral("mousemove"), QString::number(at.x()),
                                          QString::number(at.y()), QStringLiteral("click"),
                                          QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.1"),
                                          QStringLiteral("type"), QStringLiteral("--delay"),
                                          QStringLiteral("60"), QStringLiteral("guessed pass")});
            ASSERT_TRUE(answer.done());
            ASSERT_TRUE(processEventsUntil(
                [&] { return !questionField(shown) || questionField(shown)->text().size() >= 12; }, 30s));
            ASSERT_TRUE(questionField(shown));
            EXPECT_EQ(questionField(shown)->text(), QStringLiteral("guessed pass"));
            EXPECT_TRUE(state->sheetHasKeyboard());
            EXPECT_FALSE(state->hasWaitingQuestion(*asking));
            xdotool({"key", "Escape"});
            ASSERT_TRUE(processEventsUntil([&] { return !shown.presenter->dialog(); }, 30s));

            const QString screen = screenText(terminal);
            EXPECT_EQ(std::filesystem::exists(sshd.home() + "/" + file), !deadPane) << screen.toStdString();
            EXPECT_FALSE(screen.contains(QStringLiteral("command not found"))) << screen.toStdString();
            EXPECT_EQ(failures(), failedBefore);
            stamps.drawn.clear();
            for (const auto& open : state->sessions().sessions())
                state->sessions().close(open->id());
        }
    }
}

// Another session's question stays up, not turned to, while line after line is typed into the terminal
// in front for half a minute, at each typist's pace: every line runs in its own shell whole, none is
// tried as the other account's password, the question's field stays empty and its session marked.
TEST_F(QuestionTypeahead, LinesTypedForHalfAMinuteUnderAnotherSessionsQuestionAllRunInFront)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {}, ""});
    SshdServer behind({{"ed25519"}, {"ed25519"}, {"Match all", "PasswordAuthentication yes"}, ""});
    writeFile(home.file("known_hosts"), sshd.knownHostsText() + behind.knownHostsText(), 0600);
    const Site site = keySite(sshd, sshd.clientKeyPath("ed25519"));
    const auto session = state->sessions().open(site, store->resolved(site), true, false);
    ServerStamps stamps;
    const Front shown = front(session);
    ASSERT_TRUE(shown.ready) << "the terminal never had the keyboard";
    state->reconnect(session);
    waitForTheShell(session, QStringLiteral("opened"));

    Site other = serverSite(QStringLiteral("db-1"), QStringLiteral("127.0.0.1"));
    other.settings.port = behind.port();
    other.settings.username = QString::fromStdString(behind.user());
    other.settings.auth = AuthMethod::password;
    other = addSite(other);
    const auto asking = state->sessions().open(other, store->resolved(other), false, false);
    // As a transfer or a timer reconnects it, not the user.
    asking->connect();
    ASSERT_TRUE(processEventsUntil([&] { return questionField(shown) && !stamps.drawn.empty(); }, 120s))
        << "no question came up: " << asking->state().message().toStdString();
    EXPECT_FALSE(state->sheetHasKeyboard()) << "the question took the keyboard by itself";

    struct Typist {
        const char* name;
        int delay;
        std::optional<TypingHand::Pause> pause;
        int lines;
    };
    const Typist typists[] = {
        {"60 ms a key", 60, std::nullopt, 12},
        {"60 ms a key, a 1.5 s pause mid-line", 60, TypingHand::Pause{5, 1500ms}, 6},
        {"1.2 s a key", 1200, std::nullopt, 2},
    };
    std::vector<std::string> files;
    for (const Typist& typist : typists) {
        SCOPED_TRACE(typist.name);
        for (int line = 0; line < typist.lines; ++line) {
            files.push_back("l" + std::to_string(files.size() + 1));
            TypingHand hand = TypingHand::typist("touch ~/" + files.back(), typist.delay, typist.pause);
            ASSERT_TRUE(hand.done());
        }
    }
    stamps.now();
    const auto missing = [&] {
        std::vector<std::string> absent;
        for (const std::string& file : files)
            if (!std::filesystem::exists(sshd.home() + "/" + file))
                absent.push_back(file);
        return absent;
    };
    EXPECT_TRUE(processEventsUntil([&] { return missing().empty(); }, 60s))
        << ::testing::PrintToString(missing()) << " never ran:\n"
        << screenText(*session->terminal()).toStdString();
    const QString screen = screenText(*session->terminal());
    EXPECT_FALSE(screen.contains(QStringLiteral("command not found"))) << screen.toStdString();
    ASSERT_TRUE(questionField(shown)) << "a Return answered the question";
    EXPECT_EQ(questionField(shown)->text(), QString());
    EXPECT_FALSE(state->sheetHasKeyboard());
    EXPECT_TRUE(state->hasWaitingQuestion(*asking)) << "its session is not marked";
    EXPECT_EQ(countOf(behind.logText(), "Failed password"), 0) << behind.logText();
    state->dismissSheet();
}

// After the user opens a site (the double-click's act), its questions take the keyboard: the host key
// trusted by Return, and a password, typed 100 or 300 ms after each question was drawn, reach them.
TEST_F(QuestionTypeahead, KeysTypedSoonAfterTheQuestionsOfAnOpenedSiteAreDrawnReachThem)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {"Match all", "PasswordAuthentication yes"}, ""});
    Site site = serverSite(QStringLiteral("web-1"), QStringLiteral("127.0.0.1"));
    site.settings.port = sshd.port();
    site.settings.username = QString::fromStdString(sshd.user());
    site.settings.auth = AuthMethod::password;
    site = addSite(site);
    ServerStamps stamps;
    const std::unique_ptr<Backdrop> shown = backdrop();
    ASSERT_TRUE(shown);
    QWidget& window = shown->window;
    SheetPresenter& presenter = *shown->presenter;
    const std::string password = "c0rrect-h0rse";
    std::vector<std::string> lost;
    // Twenty rounds: ten at each pace.
    for (int repeat = 0; repeat < 10; ++repeat) {
        for (const int after : {100, 300}) {
            SCOPED_TRACE(after);
            writeFile(home.file("known_hosts"), "", 0600);
            stamps.drawn.clear();
            state->open(site, false);
            const auto session = state->sessions().active();
            ASSERT_TRUE(session);
            ASSERT_TRUE(processEventsUntil(
                [&] { return state->pendingHostKeyQuestion() && !stamps.drawn.empty(); }, 120s))
                << session->state().message().toStdString();
            EXPECT_TRUE(state->sheetHasKeyboard());
            stamps.waitUntil(stamps.drawn.back().first + std::uint32_t(after));
            xdotool({"key", "Return"});
            ASSERT_TRUE(processEventsUntil(
                [&] { return state->pendingInteractive() && stamps.drawn.size() >= 2; }, 120s))
                << "the host key's Return did not reach it: " << session->state().message().toStdString();
            EXPECT_TRUE(state->sheetHasKeyboard());
            stamps.waitUntil(stamps.drawn.back().first + std::uint32_t(after));
            xdotool({"type", "--delay", "40", password});
            QLineEdit* field = presenter.dialog()->findChild<InteractivePromptSheet*>()->fields().first();
            const QString typed = QString::fromStdString(password);
            processEventsUntil([&] { return field->text() == typed; }, 10s);
            if (field->text() != typed)
                lost.push_back(std::to_string(after) + " ms: " + field->text().toStdString() +
                               " (keyboard at " + std::to_string(keyboardWindow()) + ", question " +
                               std::to_string(presenter.dialog()->winId()) + ", window " +
                               std::to_string(window.winId()) + ")");
            state->dismissSheet();
            ASSERT_TRUE(processEventsUntil([&] { return !session->state().isConnecting(); }, 120s));
            state->sessions().close(session->id());
        }
    }
    EXPECT_TRUE(lost.empty()) << ::testing::PrintToString(lost);
    EXPECT_EQ(countOf(sshd.logText(), "Failed password"), 0) << sshd.logText();
}

// The order of a failing round of the case above: the host key's question goes (its window with it,
// and the server tells of its mark going too) before the password's is drawn. Only a drawing counts
// as one: a case that took the mark's going for the next question typed its password before that
// question was on screen, and the question rightly dropped it.
TEST_F(QuestionTypeahead, AQuestionThatWentIsNoDrawingOfTheNext)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    const std::unique_ptr<Backdrop> shown = backdrop();
    ASSERT_TRUE(shown);
    SheetPresenter& presenter = *shown->presenter;
    ServerStamps stamps;
    InteractivePrompt prompt;
    prompt.host = QStringLiteral("db.example");
    prompt.user = QStringLiteral("ops");
    prompt.fields = {{QUuid::createUuid(), QStringLiteral("Password:"), true}};
    auto answer = state->askInteractive(prompt);
    ASSERT_TRUE(processEventsUntil([&] { return !stamps.drawn.empty(); }, 10s));
    const QPointer<QDialog> gone = presenter.dialog();
    ASSERT_TRUE(gone);
    const auto shownIn = xcb_window_t(gone->winId());
    ASSERT_TRUE(processEventsUntil([&] { return keyboardWindow() == shownIn; }, 10s))
        << "the question came up without the keyboard";
    // Answered as the host key's question is, by a key.
    xdotool({"key", "Escape"});
    EXPECT_FALSE(awaitResult(answer));
    ASSERT_TRUE(processEventsUntil([&] { return !gone; }, 10s));
    // Every event the server sent before now has been read, the mark's going among them.
    stamps.now();
    EXPECT_EQ(stamps.drawn.size(), 1u) << "the question's window " << shownIn;
}

// A dead pane woken by one letter: the rest of its line goes nowhere, however late it is typed (three
// seconds on, with the new shell up), and the pane said so; the line after it runs.
TEST_F(QuestionTypeahead, TheRestOfAWakingLineGoesNowhereHoweverLateTheNextLineRuns)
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
    ASSERT_TRUE(shown.ready) << "the terminal never had the keyboard";
    state->reconnect(session);
    waitForTheShell(session, QStringLiteral("opened"));
    killTheServerSide(session, *shown.pane);

    xdotool({"key", "x"});
    waitForTheShell(session, QStringLiteral("woken"));
    stamps.now();
    stamps.waitUntil(stamps.lastKey + 3000);
    typeKeys("touch ~/late", true);
    std::filesystem::remove(sshd.home() + "/next");
    typeKeys("touch ~/next", true);
    EXPECT_TRUE(processEventsUntil([&] { return std::filesystem::exists(sshd.home() + "/next"); }, 60s))
        << screenText(*session->terminal()).toStdString();
    EXPECT_FALSE(std::filesystem::exists(sshd.home() + "/late")) << "a line ran without its start";
    const QString screen = screenText(*session->terminal());
    EXPECT_TRUE(screen.contains(QStringLiteral("다시 접속하게 한 키와 그 줄의 나머지는 보내지 않습니다")))
        << screen.toStdString();
    EXPECT_FALSE(screen.contains(QStringLiteral("command not found"))) << screen.toStdString();
}

// Keys typed once a question the user asked for is on screen all reach it, however soon after it was
// drawn: a password typed from 15 ms to a second after the drawing.
TEST_F(QuestionTypeahead, KeysTypedOnceAQuestionAskedForIsDrawnAllReachIt)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    const std::unique_ptr<Backdrop> shown = backdrop();
    ASSERT_TRUE(shown);
    SheetPresenter& presenter = *shown->presenter;
    ServerStamps stamps;
    const std::string password = "c0rrect-h0rse-42";
    constexpr int repeats = 4;
    std::vector<std::string> lost;
    int keys = 0;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (const int after : {15, 50, 100, 300, 1000}) {
            SCOPED_TRACE(after);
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

// The whole window, as the application builds it: menus with their chords, the sidebar, the tabs, the
// palette and the sheets. Each act and each key goes through the X server, and a sign-in's question
// comes only when the case lets it (the slow link): after the user's next act. The user double-clicks
// a site that signs in with a password, then, before its question comes, goes on: turns to the other
// tab and types a line there 0.2, 1 or 3 s later, opens the palette and opens another site by name,
// types into the sidebar's search, or starts typing the password 100 or 250 ms after the double-click
// (the question comes in the middle of it). Every key goes where it was typed: the line runs whole in
// its tab, the palette opens its site, the search holds the word, the connecting pane drops the early
// password and says so; no sign-in is tried with any of it (the server's log). The question is drawn,
// its session marked, without the keyboard, saying how to turn to it; once the user clicks in it or
// turns to its tab, it takes what is typed.
TEST_F(QuestionTypeahead, AQuestionAskedForLosesItsClaimAtTheUsersNextAct)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {"Match all", "PasswordAuthentication yes"}, ""});
    writeFile(home.file("known_hosts"), sshd.knownHostsText(), 0600);
    const auto failures = [&] { return countOf(sshd.logText(), "Failed password"); };
    Site frontSite = keySite(sshd, sshd.clientKeyPath("ed25519"));
    frontSite.name = QStringLiteral("front");
    store->update(frontSite);
    Site named = keySite(sshd, sshd.clientKeyPath("ed25519"));
    named.name = QStringLiteral("davek");
    store->update(named);
    Site slowSite = serverSite(QStringLiteral("slow"), QStringLiteral("127.0.0.1"));
    slowSite.settings.port = sshd.port();
    slowSite.settings.username = QString::fromStdString(sshd.user());
    slowSite.settings.auth = AuthMethod::password;
    slowSite = addSite(slowSite);

    const std::unique_ptr<Workbench> bench = workbench();
    ASSERT_TRUE(bench);
    RootView* root = bench->root;
    ServerStamps stamps;
    const auto inFront = openWithTheKeyboard(*bench, frontSite);
    ASSERT_TRUE(inFront);

    auto* sidebar = root->findChild<SitesSidebar*>();
    ASSERT_TRUE(sidebar);
    QLineEdit* search = nullptr;
    for (auto* field : sidebar->findChildren<QLineEdit*>())
        if (field->placeholderText() == QStringLiteral("검색"))
            search = field;
    ASSERT_TRUE(search);
    const auto questionField = [&]() -> QLineEdit* {
        auto* sheet = root->findChild<InteractivePromptSheet*>();
        return sheet && sheet->isVisible() && !sheet->fields().isEmpty() ? sheet->fields().first() : nullptr;
    };

    enum class Act { turnToTheOtherTab, palette, search, earlyPassword };
    struct Case {
        const char* name;
        Act act;
        // After the act (a turn) or after the double-click (the password), on the server's clock.
        int after;
    };
    const Case cases[] = {
        {"a line typed into the other tab 0.2 s after turning to it", Act::turnToTheOtherTab, 200},
        {"a line typed into the other tab 1 s after turning to it", Act::turnToTheOtherTab, 1000},
        {"a line typed into the other tab 3 s after turning to it", Act::turnToTheOtherTab, 3000},
        {"another site opened through the palette", Act::palette, 0},
        {"a word typed into the sidebar's search", Act::search, 0},
        {"the password typed from 100 ms after the double-click", Act::earlyPassword, 100},
        {"the password typed from 250 ms after the double-click", Act::earlyPassword, 250},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "a" + std::to_string(++round);
        std::filesystem::remove(sshd.home() + "/" + file);
        HeldQuestions questions(*state);
        questions.hold(true);
        const int failedBefore = failures();

        // The double-click on the site's row: the act that asks.
        SidebarListView& list = *sidebar->list();
        const int row = sidebar->model()->rowOf(slowSite.id);
        ASSERT_GE(row, 0);
        clickAt(*list.viewport(), list.visualRect(sidebar->model()->index(row)).center(), 2);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                const auto active = state->sessions().active();
                return active && active->site().id == slowSite.id;
            },
            30s));
        const auto asking = state->sessions().active();
        const std::uint32_t doubleClicked = TypingWatch::of().lastStamp().value_or(0);
        ASSERT_TRUE(processEventsUntil([&] { return questions.held() > 0; }, 120s))
            << asking->state().message().toStdString();

        // What the user does next, and when the question comes: once some of its keys were read.
        const int keysBefore = stamps.keys;
        const auto someKeysRead = [&] { return stamps.keys >= keysBefore + 3; };
        std::unique_ptr<TypingHand> hand;
        switch (c.act) {
        case Act::turnToTheOtherTab:
            xdotool({"key", "ctrl+shift+1"});
            ASSERT_TRUE(processEventsUntil([&] { return state->sessions().active() == inFront; }, 30s));
            stamps.now();
            stamps.waitUntil(stamps.lastKey + std::uint32_t(c.after));
            hand = std::make_unique<TypingHand>("touch ~/" + file, 60);
            break;
        case Act::palette:
            xdotool({"key", "ctrl+shift+k"});
            ASSERT_TRUE(processEventsUntil([&] { return state->isPaletteVisible(); }, 30s));
            hand =
                std::make_unique<TypingHand>(std::vector<std::string>{"d", "a", "v", "e", "k", "Return"}, 60);
            break;
        case Act::search:
            clickAt(*search, search->rect().center());
            hand = std::make_unique<TypingHand>(std::vector<std::string>{"f", "r", "o", "n", "t"}, 60);
            break;
        case Act::earlyPassword:
            stamps.waitUntil(doubleClicked + std::uint32_t(c.after));
            hand = std::make_unique<TypingHand>("hunter2-pass", 60);
            break;
        }
        ASSERT_TRUE(processEventsUntil([&] { return someKeysRead() || hand->finished(); }, 60s));
        questions.hold(false);
        ASSERT_TRUE(hand->done());
        ASSERT_TRUE(processEventsUntil([&] { return questionField() && !stamps.drawn.empty(); }, 60s))
            << "no question came up";
        stamps.now();

        // Every key went where it was typed.
        switch (c.act) {
        case Act::turnToTheOtherTab:
            EXPECT_TRUE(
                processEventsUntil([&] { return std::filesystem::exists(sshd.home() + "/" + file); }, 60s))
                << "the line did not run whole where it was typed:\n"
                << screenText(*inFront->terminal()).toStdString();
            EXPECT_FALSE(screenText(*inFront->terminal()).contains(QStringLiteral("command not found")));
            break;
        case Act::palette:
            EXPECT_TRUE(processEventsUntil(
                [&] {
                    const auto active = state->sessions().active();
                    return active && active->site().id == named.id && !state->isPaletteVisible();
                },
                30s))
                << "the palette did not open the site typed into it";
            break;
        case Act::search:
            EXPECT_EQ(search->text(), QStringLiteral("front"));
            break;
        case Act::earlyPassword:
            EXPECT_TRUE(toldOfDroppedKeys(*asking)) << screenText(*asking->terminal()).toStdString();
            break;
        }
        ASSERT_TRUE(questionField());
        EXPECT_EQ(questionField()->text(), QString()) << "keys typed for something else reached the question";
        EXPECT_EQ(questions.asked(), 1) << "a Return answered the question";
        EXPECT_FALSE(state->sheetHasKeyboard()) << "the question took the keyboard";
        EXPECT_TRUE(state->hasWaitingQuestion(*asking)) << "its session is not marked";
        const auto* hint = root->findChild<QLabel*>(QStringLiteral("turnHint"));
        EXPECT_TRUE(hint && hint->isVisible()) << "the question does not say how to turn to it";
        EXPECT_EQ(failures(), failedBefore) << sshd.logText();

        // Turned to (its tab, or a click in it), it takes what is typed.
        search->clear();
        if (c.act == Act::turnToTheOtherTab) {
            xdotool({"key", "ctrl+shift+2"});
        } else {
            QLineEdit* field = questionField();
            clickAt(*field, field->rect().center());
        }
        ASSERT_TRUE(processEventsUntil([&] { return state->sheetHasKeyboard(); }, 30s))
            << "the question never took the keyboard";
        stamps.now();
        xdotool({"type", "--delay", "40", "typed pass"});
        EXPECT_TRUE(processEventsUntil(
            [&] { return questionField() && questionField()->text() == QStringLiteral("typed pass"); }, 30s))
            << (questionField() ? questionField()->text().toStdString() : "the question went");
        xdotool({"key", "Escape"});
        ASSERT_TRUE(processEventsUntil([&] { return !questionField(); }, 30s));
        EXPECT_EQ(failures(), failedBefore) << sshd.logText();
        const auto opened = state->sessions().sessions();
        for (const auto& open : opened)
            if (open != inFront)
                state->sessions().close(open->id());
        state->sessions().activate(0);
        stamps.drawn.clear();
    }
}

// An upload onto a production server whose pane never listed the file: the server is asked whether
// it is there, and answers slowly. Meanwhile the user turns to the other tab and types a line: it runs
// there whole, Return and all, and the overwrite sheet that comes up mid-line takes none of it, the
// server's file untouched, until the user clicks in the sheet and answers it.
TEST_F(QuestionTypeahead, AnOverwriteAskedAfterASlowCheckTakesNoKeyTypedForAnotherSession)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    // The server's ls, which the check runs, waits while "hold" is in the folder: a slow server.
    const std::string bin = home.file("bin");
    std::filesystem::create_directories(bin);
    writeFile(bin + "/ls",
              "#!/bin/sh\nwhile [ -e '" + bin + "/hold' ]; do sleep 0.01; done\nexec /bin/ls \"$@\"\n", 0755);
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {"SetEnv PATH=" + bin + ":/usr/bin:/bin"}, ""});
    writeFile(home.file("known_hosts"), sshd.knownHostsText(), 0600);
    const std::string remote = home.file("srv");
    std::filesystem::create_directories(remote);
    const std::string local = home.file("local");
    std::filesystem::create_directories(local);
    writeFile(local + "/app.bin", std::string(1000, 'n'));
    Site frontSite = keySite(sshd, sshd.clientKeyPath("ed25519"));
    Site production = keySite(sshd, sshd.clientKeyPath("ed25519"));
    production.name = QStringLiteral("prod-1");
    production.settings.risk = RiskLevel::production;
    production.settings.defaultRemotePath = QString::fromStdString(remote);
    store->update(production);

    const std::unique_ptr<Workbench> bench = workbench();
    ASSERT_TRUE(bench);
    const auto inFront = openWithTheKeyboard(*bench, frontSite);
    ASSERT_TRUE(inFront);
    const auto session = openWithTheKeyboard(*bench, production);
    ASSERT_TRUE(session);
    ASSERT_TRUE(waitLoaded(*session->remoteTree()));
    ASSERT_EQ(session->remoteTree()->currentPath(), QString::fromStdString(remote));
    session->localTree()->setRoots({QString::fromStdString(local)});
    // On the server now, after the pane listed the folder.
    writeFile(remote + "/app.bin", std::string(1'000'000, 'p'));
    FileNodePtr file;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            for (const FileNodePtr& node : session->localTree()->flattened())
                if (node->path().endsWith(QStringLiteral("/app.bin")))
                    file = node;
            return file != nullptr;
        },
        60s));
    session->localTree()->setSelectedID(file->id());

    ServerStamps stamps;
    std::filesystem::remove(sshd.home() + "/t-overwrite");
    writeFile(bin + "/hold", "");
    xdotool({"key", "ctrl+shift+alt+Right"});
    xdotool({"key", "ctrl+shift+1"});
    ASSERT_TRUE(processEventsUntil([&] { return state->sessions().active() == inFront; }, 30s));
    stamps.now();
    ASSERT_FALSE(state->pendingTransfer().has_value()) << "asked before the server answered";
    const int keysBefore = stamps.keys;
    TypingHand hand("touch ~/t-overwrite", 60);
    ASSERT_TRUE(processEventsUntil([&] { return stamps.keys >= keysBefore + 4 || hand.finished(); }, 60s));
    std::filesystem::remove(bin + "/hold");
    ASSERT_TRUE(hand.done());
    ASSERT_TRUE(processEventsUntil([&] { return state->pendingTransfer().has_value(); }, 60s))
        << "the sheet never came";
    stamps.now();
    EXPECT_TRUE(
        processEventsUntil([&] { return std::filesystem::exists(sshd.home() + "/t-overwrite"); }, 60s))
        << "the line did not run whole where it was typed:\n"
        << screenText(*inFront->terminal()).toStdString();
    EXPECT_FALSE(screenText(*inFront->terminal()).contains(QStringLiteral("command not found")));
    const QPointer<TransferConfirmation> sheet = bench->root->findChild<TransferConfirmation*>();
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(sheet->confirmButton()->text(), QStringLiteral("덮어쓰기"));
    EXPECT_FALSE(state->sheetHasKeyboard()) << "the sheet took the keyboard";
    // Another Return for the shell: it still replaces nothing.
    xdotool({"key", "Return"});
    stamps.now();
    EXPECT_TRUE(state->pendingTransfer().has_value()) << "a Return typed for the shell answered it";
    EXPECT_EQ(std::filesystem::file_size(remote + "/app.bin"), 1'000'000u);
    EXPECT_TRUE(session->transfers()->items().isEmpty());
    ASSERT_TRUE(sheet) << "the sheet went unanswered by the user";

    clickAt(*sheet, QPoint(sheet->width() / 2, 12));
    ASSERT_TRUE(processEventsUntil([&] { return state->sheetHasKeyboard(); }, 30s))
        << "a click did not turn to it";
    xdotool({"key", "Return"});
    ASSERT_TRUE(processEventsUntil([&] { return !state->pendingTransfer().has_value(); }, 30s));
    EXPECT_TRUE(processEventsUntil(
        [&] {
            std::error_code error;
            return std::filesystem::file_size(remote + "/app.bin", error) == 1000u;
        },
        60s))
        << "the answered sheet did not upload";
}

// The host key of a site opened with a double-click in the whole window, answered with a Return: one
// another program sent to the question (an on-screen keyboard: XSendEvent, no time of its own), or
// one the user held down past the server's repeat delay, so that the server repeats it into the
// terminal before the password's question is up and into the question after. The password's
// question takes the keyboard as the first did, no repeat of the held key answers it (an empty
// answer would give the sign-in up) or counts as a new act, and the keyboard's first Return sends
// what was typed.
TEST_F(QuestionTypeahead, AfterAHostKeyAnsweredThePasswordsQuestionTakesOnlyItsOwnReturn)
{
    if (ranOnItsOwnServerUnderTwm())
        return;
    Site site = serverSite(QStringLiteral("web-1"), QStringLiteral("127.0.0.1"));
    site.settings.auth = AuthMethod::password;
    site = addSite(site);
    const std::unique_ptr<Workbench> bench = workbench();
    ASSERT_TRUE(bench);
    auto* sidebar = bench->root->findChild<SitesSidebar*>();
    ASSERT_TRUE(sidebar);
    ServerStamps stamps;
    const auto question = [&]() -> QWidget* {
        for (auto* sheet : bench->window.findChildren<QDialog*>(QStringLiteral("sheet")))
            if (sheet->isVisible())
                return sheet;
        return nullptr;
    };
    const auto passwordField = [&]() -> QLineEdit* {
        auto* sheet = bench->window.findChild<InteractivePromptSheet*>();
        return sheet && sheet->isVisible() && !sheet->fields().isEmpty() ? sheet->fields().first() : nullptr;
    };
    const auto sessionSays = [&] {
        const auto active = state->sessions().active();
        return active ? active->state().message().toStdString() : std::string("no session");
    };
    // The test's servers repeat no key (see XvfbServer); a desktop's does.
    const auto repeating = [](bool on) {
        const std::uint32_t mode = on ? XCB_AUTO_REPEAT_MODE_ON : XCB_AUTO_REPEAT_MODE_OFF;
        xcb_change_keyboard_control(appConnection(), XCB_KB_AUTO_REPEAT_MODE, &mode);
        std::free(xcb_get_input_focus_reply(appConnection(), xcb_get_input_focus(appConnection()), nullptr));
    };

    enum class Answer { sentByAnotherProgram, heldDown };
    for (const Answer answer : {Answer::sentByAnotherProgram, Answer::heldDown}) {
        SCOPED_TRACE(answer == Answer::heldDown ? "a Return held down" : "a Return another program sent");
        // A server of the round's own: what the last round left behind is not in its log.
        SshdServer sshd({{"ed25519"}, {"ed25519"}, {"Match all", "PasswordAuthentication yes"}, ""});
        const auto failures = [&] { return countOf(sshd.logText(), "Failed password"); };
        const auto givenUp = [&] { return countOf(sshd.logText(), "authentication cancelled by user"); };
        site.settings.port = sshd.port();
        site.settings.username = QString::fromStdString(sshd.user());
        store->update(site);
        writeFile(home.file("known_hosts"), "", 0600);
        const std::size_t drawnBefore = stamps.drawn.size();
        SidebarListView& list = *sidebar->list();
        const int row = sidebar->model()->rowOf(site.id);
        ASSERT_GE(row, 0);
        clickAt(*list.viewport(), list.visualRect(sidebar->model()->index(row)).center(), 2);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return state->pendingHostKeyQuestion() && stamps.drawn.size() > drawnBefore &&
                       state->sheetHasKeyboard();
            },
            120s))
            << "asked: " << bool(state->pendingHostKeyQuestion()) << ", drawn "
            << stamps.drawn.size() - drawnBefore << " times, keyboard: " << state->sheetHasKeyboard() << "; "
            << sessionSays();
        const std::size_t hostKeyDrawn = stamps.drawn.size();
        ASSERT_TRUE(
            processEventsUntil([&] { return keyboardWindow() == xcb_window_t(question()->winId()); }, 10s));

        const int keysBefore = stamps.keys;
        repeating(answer == Answer::heldDown);
        const auto noRepeats = qScopeGuard([&] { repeating(false); });
        std::unique_ptr<HeldQuestions> held;
        if (answer == Answer::heldDown) {
            // The password's question comes once the server has repeated the key a while into the
            // window (a slow server, or a busy machine): the repeats reach the terminal first.
            held = std::make_unique<HeldQuestions>(*state);
            held->hold(true);
            xdotool({"keydown", "Return"});
            ASSERT_TRUE(processEventsUntil([&] { return held->held() > 0; }, 120s)) << sessionSays();
            stamps.waitUntil(stamps.now() + 1200);
            ASSERT_GT(stamps.keys, keysBefore + 5) << "the server did not repeat the held key";
            held->hold(false);
        } else {
            sendKeyFromAnotherProgram(std::uint32_t(question()->winId()), returnKeysym);
        }
        ASSERT_TRUE(
            processEventsUntil([&] { return passwordField() && stamps.drawn.size() > hostKeyDrawn; }, 120s))
            << "the password's question did not come up; asked: " << bool(state->pendingHostKeyQuestion())
            << ", drawn " << stamps.drawn.size() - hostKeyDrawn << " times since, given up " << givenUp()
            << "; " << sessionSays();
        if (answer == Answer::heldDown) {
            // Held on with the password's question up: the server repeats the key into it too.
            const int keysShown = stamps.keys;
            stamps.waitUntil(stamps.now() + 1000);
            xdotool({"keyup", "Return"});
            stamps.now();
            ASSERT_GT(stamps.keys, keysShown + 5) << "the server did not repeat the held key";
        }
        ASSERT_TRUE(passwordField()) << "a repeat of the held Return answered the password's question";
        EXPECT_EQ(givenUp(), 0) << sshd.logText();
        EXPECT_TRUE(state->sheetHasKeyboard()) << "the password's question did not take the keyboard";
        ASSERT_TRUE(
            processEventsUntil([&] { return keyboardWindow() == xcb_window_t(question()->winId()); }, 10s))
            << "the password's question came up without the keyboard";
        xdotool({"type", "--delay", "40", "typed-pw"});
        ASSERT_TRUE(
            processEventsUntil([&] { return passwordField()->text() == QStringLiteral("typed-pw"); }, 30s))
            << passwordField()->text().toStdString();
        xdotool({"key", "Return"});
        EXPECT_TRUE(processEventsUntil([&] { return failures() == 1; }, 60s))
            << "the first Return did not send the password:\n"
            << sshd.logText();
        for (const auto& open : state->sessions().sessions())
            state->sessions().close(open->id());
        // A question the held connection asked again is the test's own: no session takes it back.
        if (held)
            state->dismissSheet();
        ASSERT_TRUE(processEventsUntil([&] { return !question(); }, 60s));
    }
}

} // namespace
} // namespace tavik::test
