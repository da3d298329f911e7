// Keys typed in one burst while a session connects, a sign-in or host-key question coming up in the
// middle of it, against OpenSSH sshd under twm on an X server of the test's own, keys typed through
// XTEST as a keyboard would. Keys typed before the question was drawn reach neither the shell nor
// the question, though the window manager gave the question the keyboard before it was drawn; keys
// typed once it is drawn reach it. Each case runs itself again in a process on that server.
#include "UI/SshdSessionFixture.h"

#include "Support/XvfbServer.h"
#include "Tavik/UI/Sheets/InteractivePromptSheet.h"
#include "Tavik/UI/Sheets/SheetBody.h"
#include "Tavik/UI/Sheets/SheetPresenter.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QWindow>

#include <xcb/xcb.h>

#include <filesystem>
#include <functional>
#include <memory>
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
            // The answer is read in order after the early keys: once it is in, they were read too.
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
            // Escape, typed once the question was drawn, turns the server away: the early Return
            // had trusted it first.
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

} // namespace
} // namespace tavik::test
