// Pastes through the pane against OpenSSH sshd, judged by what reaches the far side: a program that
// reads its terminal raw and keeps every byte, bash's own reading of a paste, and the file vim writes
// after one. Bytes arrive as xterm sends them (see PasteText's tests), bracketed exactly while the
// program asked for it; on production, ^O and rm with separate or long options are asked about
// first, and nothing arrives before the user confirms.
#include "UI/SshdSessionFixture.h"

#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"

#include <QClipboard>
#include <QGuiApplication>

#include <functional>
#include <string>
#include <vector>

using namespace tavik;
using namespace tavik::test;
using namespace std::chrono_literals;

namespace {

// Reads its terminal raw until the paste's last characters "ZZ" (and, bracketed, the end mark after
// them) and keeps every byte in a file. With "on" it asks for bracketed paste as bash and vim do;
// bash itself has turned the mode off before running it.
constexpr const char* rawReader = R"(import os, sys, termios, tty
out, mode, tag = sys.argv[1:4]
saved = termios.tcgetattr(0)
if mode == 'on':
    os.write(1, b'\x1b[?2004h')
tty.setraw(0)
os.write(1, b'READY-' + tag.encode() + b'\r\n')
end = b'ZZ\x1b[201~' if mode == 'on' else b'ZZ'
data = b''
while not data.endswith(end):
    chunk = os.read(0, 4096)
    if not chunk:
        break
    data += chunk
termios.tcsetattr(0, termios.TCSADRAIN, saved)
if mode == 'on':
    os.write(1, b'\x1b[?2004l')
open(out, 'wb').write(data)
os.write(1, b'DONE-' + tag.encode() + b'\r\n')
)";

class Pastes : public SshdSessionFixture {
protected:
    void SetUp() override
    {
        SshdSessionFixture::SetUp();
        sshd.emplace(SshdOptions{{"ed25519"}, {"ed25519"}, {}, ""});
        writeFile(home.file("known_hosts"), sshd->knownHostsText(), 0600);
        writeFile(sshd->home() + "/reader.py", rawReader);
    }
    void TearDown() override
    {
        pane.reset();
        SshdSessionFixture::TearDown();
    }

    void connect(RiskLevel risk)
    {
        Site site = serverSite(QStringLiteral("web-1"), QStringLiteral("127.0.0.1"));
        site.settings.port = sshd->port();
        site.settings.username = QString::fromStdString(sshd->user());
        site.settings.auth = AuthMethod::keyFile;
        site.settings.identityFile = QString::fromStdString(sshd->clientKeyPath("ed25519"));
        site.settings.risk = risk;
        site = addSite(site);
        session = state->sessions().open(site, store->resolved(site), false, false);
        pane = std::make_unique<TerminalPane>(*state, session);
        show(*pane, QSize(900, 500));
        state->reconnect(session);
        waitForTheShell(session, QStringLiteral("up"));
    }

    TerminalModel& terminal() const { return *session->terminal(); }
    KeyCatcher& keys() const { return *pane->surface()->keyCatcher(); }

    // Pastes as the user does: the clipboard, then the pane's paste.
    void paste(const QString& text) const
    {
        QGuiApplication::clipboard()->setText(text);
        keys().paste();
    }
    void typeLine(const QString& text) const
    {
        QTest::keyClicks(&keys(), text);
        QTest::keyClick(&keys(), Qt::Key_Return);
    }
    void waitForScreen(const QString& shown) const
    {
        waitFor(shown.toStdString(), [&] { return screenText(terminal()).contains(shown); });
    }
    void waitFor(const std::string& what, const std::function<bool()>& done) const
    {
        ASSERT_TRUE(processEventsUntil(done, 2min)) << "waiting for " << what << "\n"
                                                    << screenText(terminal()).toStdString();
    }
    // The program has asked for bracketed paste, as bash does at each prompt.
    bool asksForBracketedPaste() const { return terminal().engine().isBracketedPaste(); }

    std::optional<SshdServer> sshd;
    std::shared_ptr<Session> session;
    std::unique_ptr<TerminalPane> pane;
};

TEST_F(Pastes, ReachTheFarTerminalAsXtermSendsThemAndOnlyOnceConfirmedOnProduction)
{
    connect(RiskLevel::production);
    const QString lines = QStringLiteral("2줄이 한 번에 실행된다");
    const QString deletion = QStringLiteral("되돌릴 수 없는 재귀 삭제");
    enum class Answer { none, confirm, cancel };
    const struct {
        const char* name;
        bool bracketed; // the reader asks for bracketed paste
        QString text;
        QStringList reasons; // empty: sent at once
        Answer answer;
        QByteArray arrived;
    } cases[] = {
        {"two lines",
         false,
         QStringLiteral("echo a\necho b\nZZ"),
         {lines},
         Answer::confirm,
         "echo a\recho b\rZZ"},
        {"two lines, bracketed",
         true,
         QStringLiteral("echo a\necho b\nZZ"),
         {lines},
         Answer::confirm,
         "\x1b[200~echo a\recho b\rZZ\x1b[201~"},
        {"controls, bracketed",
         true,
         QStringLiteral("x\x1b[201~y\x03\x04\x08\x7f\tZZ"),
         {},
         Answer::none,
         "\x1b[200~x [201~y\x03   \tZZ\x1b[201~"},
        {"^O runs a line",
         false,
         QStringLiteral("echo o1\017echo o2\017ZZ"),
         {lines},
         Answer::confirm,
         "echo o1\017echo o2\017ZZ"},
        {"separate options",
         false,
         QStringLiteral("rm -r -f /nonexistent/x\nZZ"),
         {deletion},
         Answer::confirm,
         "rm -r -f /nonexistent/x\rZZ"},
        {"long options, not confirmed",
         false,
         QStringLiteral("rm --force --recursive /nonexistent/x\nZZ"),
         {deletion},
         Answer::cancel,
         "ZZ"},
        {"one line", false, QStringLiteral("ls -l ZZ"), {}, Answer::none, "ls -l ZZ"},
    };
    int tag = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++tag;
        const std::string out = sshd->home() + "/pasted-" + std::to_string(tag);
        typeLine(QStringLiteral("python3 ~/reader.py %1 %2 %3")
                     .arg(QString::fromStdString(out), QLatin1String(c.bracketed ? "on" : "off"))
                     .arg(tag));
        waitForScreen(QStringLiteral("READY-%1").arg(tag));
        paste(c.text);
        QStringList asked;
        if (state->pendingPaste()) {
            for (const PasteGuard::Reason& reason : state->pendingPaste()->reasons)
                asked.append(reason.title);
        }
        EXPECT_EQ(asked, c.reasons);
        if (c.answer == Answer::confirm) {
            state->confirmPendingPaste();
        } else if (c.answer == Answer::cancel) {
            state->dismissSheet();
            paste(QStringLiteral("ZZ"));
        }
        waitForScreen(QStringLiteral("DONE-%1").arg(tag));
        if (HasFatalFailure())
            return;
        EXPECT_EQ(QByteArray::fromStdString(readFile(out)), c.arrived);
    }
}

// bash asks for bracketed paste at its prompt and vim in its normal mode: bash keeps pasted lines in
// its line until Return (here dropped with ^U, so none runs), and vim takes them as text, not as
// commands (ZZ would have saved and quit).
TEST_F(Pastes, BashAndVimTakeAPasteAsText)
{
    connect(RiskLevel::staging);
    waitFor("bash's prompt", [&] { return asksForBracketedPaste(); });
    paste(QStringLiteral("echo one-$((1+1))\necho two-$((2+1))\n"));
    waitForScreen(QStringLiteral("echo two-$((2+1))"));
    // Both lines wait in bash's line: ^U takes them out of it whole.
    QTest::keyClick(&keys(), Qt::Key_U, Qt::ControlModifier);
    typeLine(QStringLiteral("echo after-$((3*3))"));
    waitForScreen(QStringLiteral("after-9"));
    EXPECT_FALSE(screenText(terminal()).contains(QStringLiteral("one-2")))
        << screenText(terminal()).toStdString();
    EXPECT_FALSE(screenText(terminal()).contains(QStringLiteral("two-3")))
        << screenText(terminal()).toStdString();

    const std::string file = sshd->home() + "/vim.txt";
    writeFile(file, "old\n");
    typeLine(QStringLiteral("vim -u NONE -i NONE -N -n ~/vim.txt"));
    waitFor("vim", [&] {
        const VTEngine& engine = terminal().engine();
        return engine.isAlternateScreen() && asksForBracketedPaste() &&
               VTEngine::plainText(engine.buffer().front()).startsWith(QStringLiteral("old"));
    });
    paste(QStringLiteral("alpha\nZZ\n"));
    QTest::keyClick(&keys(), Qt::Key_Escape);
    typeLine(QStringLiteral(":wq"));
    // Keys typed before the shell's prompt came back would be vim's to drop.
    waitFor("the prompt after vim",
            [&] { return !terminal().engine().isAlternateScreen() && asksForBracketedPaste(); });
    typeLine(QStringLiteral("echo saved-$((4*4))"));
    waitForScreen(QStringLiteral("saved-16"));
    EXPECT_EQ(readFile(file), "alpha\nZZ\nold\n");
}

} // namespace
