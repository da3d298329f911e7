// Keys typed into the terminal pane reach only the shell they were typed for, against OpenSSH sshd:
// keys typed into a dead pane, the one that wakes it included, never reach the new shell as a line
// without its start, and keys typed before a sign-in or host-key question showed never reach the
// shell that opens after it. Keys typed once the question is answered still reach it whole.
#include "UI/SshdSessionFixture.h"

#include "Tavik/Features/Terminal/PseudoTerminal.h"
#include "Tavik/UI/Sheets/TypingWatch.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"

#include <QScopeGuard>

#include <filesystem>

using namespace tavik;
using namespace tavik::test;
using namespace std::chrono_literals;

namespace {

class HeldKeys : public SshdSessionFixture {
protected:
    // Key presses into the pane, as typed.
    static void type(TerminalPane& pane, const QString& text)
    {
        QTest::keyClicks(pane.surface()->keyCatcher(), text);
    }
    static void typeReturn(TerminalPane& pane)
    {
        QTest::keyClick(pane.surface()->keyCatcher(), Qt::Key_Return);
    }
};

// The server side of the session is killed; then a line is typed into the dead pane, its first key
// waking it. A letter that wakes it takes the rest of its line with it: none of it runs in the new
// shell. A Return that wakes it ends no line of the shell's, and a line typed after it, while the
// pane connects again, reaches the new shell whole.
TEST_F(HeldKeys, KeysTypedIntoADeadPaneNeverRunAsALineWithoutItsStart)
{
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {}, ""});
    writeFile(home.file("known_hosts"), sshd.knownHostsText(), 0600);
    const Site site = keySite(sshd, sshd.clientKeyPath("ed25519"));
    const auto session = state->sessions().open(site, store->resolved(site), false, false);
    TerminalPane pane(*state, session);
    show(pane, QSize(1000, 400));
    state->reconnect(session);
    waitForTheShell(session, QStringLiteral("first"));

    struct Case {
        const char* name;
        bool wakesWithReturn;
        QString line;
        QKeyCombination lineEnd;
        QStringList made;
    };
    const QKeyCombination enter(Qt::Key_Return);
    const QKeyCombination interrupt(Qt::ControlModifier, Qt::Key_C);
    const Case cases[] = {
        {"a letter wakes it", false, QStringLiteral("touch ~/a; touch ~/b"), enter, {}},
        {"Return wakes it", true, QStringLiteral("touch ~/c; touch ~/d"), enter, {"c", "d"}},
        // The shell throws an interrupted line away: the next one starts afresh.
        {"a letter wakes it, the line is interrupted", false, QStringLiteral("touch ~/e"), interrupt, {}},
    };
    const QStringList names{"a", "b", "c", "d", "e", "f"};
    const auto errors = [&] {
        return screenText(*session->terminal()).count(QStringLiteral("command not found"));
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : names)
            std::filesystem::remove(sshd.home() + "/" + name.toStdString());
        const qsizetype errorsBefore = errors();
        session->terminal()->send(QByteArrayLiteral("kill -KILL $PPID\r"));
        ASSERT_TRUE(processEventsUntil([&] { return pane.isDead(); }, 120s))
            << screenText(*session->terminal()).toStdString();

        if (c.wakesWithReturn)
            typeReturn(pane);
        type(pane, c.line);
        QTest::keyClick(pane.surface()->keyCatcher(), c.lineEnd.key(), c.lineEnd.keyboardModifiers());
        waitForTheShell(session, QStringLiteral("round%1").arg(++round));

        for (const QString& name : names) {
            const bool made = std::filesystem::exists(sshd.home() + "/" + name.toStdString());
            EXPECT_EQ(made, c.made.contains(name)) << name.toStdString();
        }
        EXPECT_EQ(errors(), errorsBefore) << screenText(*session->terminal()).toStdString();
    }

    // The line after the one that was cut and interrupted reaches the shell as typed.
    type(pane, QStringLiteral("touch ~/f"));
    typeReturn(pane);
    waitForTheShell(session, QStringLiteral("last"));
    EXPECT_TRUE(std::filesystem::exists(sshd.home() + "/f"));
}

// The same on a serial console, whose line opens again at once: the rest of a line begun in the dead
// pane never reaches the device plugged in meanwhile, not even once its line runs.
TEST_F(HeldKeys, KeysTypedIntoADeadSerialPaneNeverReachTheDeviceWithoutTheirStart)
{
    const std::string device = home.file("ttyBOARD");
    std::optional<PseudoTerminal> board(std::in_place);
    std::filesystem::create_symlink(board->path().toStdString(), device);
    Site site = serverSite(QStringLiteral("board"), QString());
    site.kind = SiteKind::serial;
    site.serialDevice = SerialDeviceIdentity{};
    site.serialDevice->lastPath = QString::fromStdString(device);
    site = addSite(site);
    const auto session = state->sessions().open(site, store->resolved(site), false, false);
    TerminalPane pane(*state, session);
    show(pane, QSize(1000, 400));
    state->reconnect(session);
    ASSERT_TRUE(processEventsUntil([&] { return session->state().isConnected(); }))
        << session->state().message().toStdString();

    board.reset();
    ASSERT_TRUE(processEventsUntil([&] { return pane.isDead(); }, 120s));
    PseudoTerminal pluggedIn;
    std::filesystem::remove(device);
    std::filesystem::create_symlink(pluggedIn.path().toStdString(), device);

    type(pane, QStringLiteral("reboot -f"));
    typeReturn(pane);
    ASSERT_TRUE(processEventsUntil([&] { return session->state().isConnected(); }))
        << session->state().message().toStdString();
    type(pane, QStringLiteral("ls"));
    typeReturn(pane);
    EXPECT_EQ(QString::fromUtf8(pluggedIn.received(3)), QStringLiteral("ls\r"));
}

// Keys are typed while the session connects, before its question showed; more reach the pane while
// the question is up (typed before it came, on their way to the pane). Neither kind reaches the
// shell once the question is answered; keys typed right after the answer do, whole.
TEST_F(HeldKeys, KeysTypedBeforeAQuestionShowedNeverReachTheShellAfterIt)
{
    SshdServer sshd({{"ed25519"}, {"ed25519"}, {}, ""});
    const std::string locked = lockedKey(sshd, "pass phrase");
    ASSERT_FALSE(locked.empty());

    EmbeddedTransportRegistry::interactivePrompt = [this](const InteractivePrompt& prompt) {
        return state->askInteractive(prompt);
    };
    EmbeddedTransportRegistry::hostKeyDecision = [this](const HostKeyQuestion& question) {
        return state->askHostKey(question);
    };
    const auto unhook = qScopeGuard([] {
        EmbeddedTransportRegistry::hostKeyDecision = {};
        EmbeddedTransportRegistry::interactivePrompt = {};
    });

    enum class Question { passphrase, hostKey };
    struct Case {
        const char* name;
        Question question;
    };
    const Case cases[] = {
        {"the key's passphrase", Question::passphrase},
        {"the server's host key", Question::hostKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool asksPassphrase = c.question == Question::passphrase;
        writeFile(home.file("known_hosts"), asksPassphrase ? sshd.knownHostsText() : std::string(), 0600);
        std::filesystem::remove(sshd.home() + "/before");
        std::filesystem::remove(sshd.home() + "/while");
        const Site site = keySite(sshd, asksPassphrase ? locked : sshd.clientKeyPath("ed25519"));
        const auto session = state->sessions().open(site, store->resolved(site), false, false);
        TerminalPane pane(*state, session);
        show(pane, QSize(1000, 400));
        state->reconnect(session);
        ASSERT_TRUE(session->state().isConnecting());

        type(pane, QStringLiteral("touch ~/before"));
        typeReturn(pane);
        type(pane, QStringLiteral("pass phr"));
        ASSERT_TRUE(processEventsUntil(
            [&] { return state->pendingInteractive() || state->pendingHostKeyQuestion(); }, 120s));
        type(pane, QStringLiteral("ase"));
        typeReturn(pane);
        type(pane, QStringLiteral("touch ~/while"));
        typeReturn(pane);

        if (asksPassphrase)
            state->finishInteractive(QStringList{QStringLiteral("pass phrase")});
        else
            state->finishHostKey(true);
        // Typed right after the answer, long before the shell can have opened.
        type(pane, QStringLiteral("echo typed-$((2+3))"));
        typeReturn(pane);
        waitForTheShell(session, QStringLiteral("opened"));

        const QString screen = screenText(*session->terminal());
        EXPECT_TRUE(screen.contains(QStringLiteral("typed-5"))) << screen.toStdString();
        EXPECT_FALSE(screen.contains(QStringLiteral("pass"))) << screen.toStdString();
        EXPECT_FALSE(screen.contains(QStringLiteral("command not found"))) << screen.toStdString();
        EXPECT_FALSE(std::filesystem::exists(sshd.home() + "/before"));
        EXPECT_FALSE(std::filesystem::exists(sshd.home() + "/while"));
        state->sessions().close(session->id());
    }
}

} // namespace
