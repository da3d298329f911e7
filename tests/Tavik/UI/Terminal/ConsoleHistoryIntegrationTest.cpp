// The console's command history in the window against OpenSSH sshd, with bash's own record of what it
// ran as the oracle: lines entered every way a user enters them become entries that equal what bash
// ran, lines read by programs become none, nothing typed at an echo-off prompt shows anywhere, and a
// resend onto a half-typed line runs only the entry.
#include "UI/SshdSessionFixture.h"

#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/Features/Terminal/ScreenPlace.h"
#include "Tavik/UI/Console/ConsoleListModel.h"
#include "Tavik/UI/Console/ConsolePane.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"

#include <QFile>
#include <QRegularExpression>

#include <filesystem>
#include <variant>

using namespace tavik;
using namespace tavik::test;
using namespace std::chrono_literals;

namespace {

class ConsoleHistory : public SshdSessionFixture {
protected:
    void SetUp() override
    {
        SshdSessionFixture::SetUp();
        session = openOnNewServer(sshd);
        pane = std::make_unique<TerminalPane>(*state, session);
    }
    void TearDown() override
    {
        console.reset();
        pane.reset();
        SshdSessionFixture::TearDown();
    }

    std::string remote(const std::string& name) const { return sshd->home() + "/" + name; }
    TerminalModel& terminal() const { return *session->terminal(); }
    QWidget* keys() const { return pane->surface()->keyCatcher(); }
    // The terminal's text, each row without its trailing blanks.
    QString screen() const
    {
        static const QRegularExpression trailing(QStringLiteral(" +\n"));
        return screenText(terminal()).replace(trailing, QStringLiteral("\n"));
    }

    // bash's record: every history entry its PROMPT_COMMAND wrote, by number, in order.
    std::vector<std::pair<int, QString>> ran() const
    {
        QFile file(QString::fromStdString(remote("ran")));
        std::vector<std::pair<int, QString>> entries;
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        static const QRegularExpression entry(QStringLiteral("^\\s*(\\d+)\\s\\s(.*)$"),
                                              QRegularExpression::DotMatchesEverythingOption);
        for (const QString& record :
             QString::fromUtf8(file.readAll()).split(QChar(0x1E), Qt::SkipEmptyParts)) {
            const auto match = entry.match(record.chopped(record.endsWith(u'\n') ? 1 : 0));
            if (!match.hasMatch())
                continue;
            const int number = match.captured(1).toInt();
            if (entries.empty() || entries.back().first != number)
                entries.emplace_back(number, match.captured(2));
        }
        return entries;
    }
    bool waitUntil(const std::function<bool()>& done) { return processEventsUntil(done, 2min); }
    // How many times bash's PROMPT_COMMAND has run.
    qsizetype records() const
    {
        QFile file(QString::fromStdString(remote("ran")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\x1e') : 0;
    }
    // The line the cursor stands on, counted from the top of all the terminal has shown.
    qint64 cursorLine() const { return ScreenPlace::ofCursor(terminal().engine()).line; }
    // Waits until bash has run PROMPT_COMMAND `records` times and shows its prompt for the next on a
    // line below `line`: the file is written before the screen has caught up.
    bool waitForPrompt(qsizetype records, qint64 line = -1)
    {
        const QString prompt = QString::fromLatin1(SshdServer::shellPrompt).trimmed();
        return waitUntil([&] {
            return this->records() >= records && cursorLine() > line &&
                   terminal().engine().currentLineText().endsWith(prompt);
        });
    }

    std::optional<SshdServer> sshd;
    std::shared_ptr<Session> session;
    std::unique_ptr<TerminalPane> pane;
    std::unique_ptr<ConsolePane> console;
};

// A text typed key by key, one key press, a wait for the screen to show a text or the cursor's row to
// end with one, or a file the test makes on the server. A program may show its prompt before it turns
// the echo off, and a key typed in between comes back: the secret is typed only once it is off.
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
struct Wait {
    QString shown;
};
struct Row {
    QString shown;
};
struct Touch {
    const char* file;
};
// A wait until the program reading the terminal has turned its echo off.
struct EchoOff {};
using Step = std::variant<QString, Key, Wait, Row, Touch, EchoOff>;

const Key enter{Qt::Key_Return};

TEST_F(ConsoleHistory, EveryWayOfEnteringALineGivesWhatBashRanAndNoSecret)
{
    show(*pane, QSize(900, 420));
    state->reconnect(session);
    waitForTheShell(session, QStringLiteral("up"));
    ASSERT_LT(terminal().engine().columns(), 200);

    // bash keeps every line as entered, a multi-line command with its line breaks, and writes its
    // newest entry after each command, a separator after it.
    terminal().send(
        QStringLiteral("tty >~/tty; HISTFILE= HISTCONTROL= HISTIGNORE=; shopt -s cmdhist lithist; "
                       "PROMPT_COMMAND='history 1 >>~/ran; printf \"\\036\" >>~/ran'\r"));
    waitForTheShell(session, QStringLiteral("set"));
    ASSERT_TRUE(waitForPrompt(2));
    const int firstOfTheCases = ran().back().first + 1;
    const std::string tty = QString::fromStdString(readFile(remote("tty"))).trimmed().toStdString();
    const auto echoOff = [&] {
        const ProcessResult settings = runProcess({"stty", "-F", tty, "-a"});
        return settings.exitCode == 0 && settings.out.find(" -echo ") != std::string::npos;
    };
    session->console()->clearEntries();

    // An encrypted key whose pass phrase openssl asks for on the terminal.
    const ProcessResult key = runProcess({"openssl", "genpkey", "-algorithm", "ed25519", "-aes-128-cbc",
                                          "-pass", "pass:pp1234", "-out", remote("k.pem")});
    ASSERT_EQ(key.exitCode, 0) << key.err;

    const QString wrapped = QStringLiteral("echo wrapped-%1 tail-comment").arg(QString(200, u'w'));
    const QStringList secrets{QStringLiteral("tok-SECRET-123"), QStringLiteral("hidden-SECRET-456"),
                              QStringLiteral("pp1234"), QStringLiteral("early-SECRET-789")};
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Commands bash runs for the case.
        int runs = 1;
    };
    const Key left{Qt::Key_Left};
    const Key up{Qt::Key_Up};
    const Key tab{Qt::Key_Tab};
    const Key backspace{Qt::Key_Backspace};
    const Key killLine{Qt::Key_U, Qt::ControlModifier};
    const Key search{Qt::Key_R, Qt::ControlModifier};
    const Case cases[] = {
        {"plain", {QStringLiteral("echo plain one"), enter}},
        {"arrows and Backspace",
         {QStringLiteral("echo helo there"), left, left, left, left, left, left, QStringLiteral("lx"),
          backspace, enter}},
        {"Ctrl-U", {QStringLiteral("echo wrong-text"), killLine, QStringLiteral("echo right"), enter}},
        {"Tab completion",
         {QStringLiteral("ls -d /usr/sha"), tab, Row{QStringLiteral("ls -d /usr/share/")}, enter}},
        {"a wrapped line", {wrapped, enter}},
        {"Up recalls the wrapped line", {up, Row{QStringLiteral("tail-comment")}, enter}},
        {"Ctrl-R finds a line", {search, QStringLiteral("plain"), Wait{QStringLiteral("`plain'")}, enter}},
        {"Ctrl-R finds the wrapped line",
         {search, QStringLiteral("tail-com"), Wait{QStringLiteral("`tail-com'")}, enter}},
        {"a for loop over three lines",
         {QStringLiteral("for i in 1 2"), enter, Wait{QStringLiteral("for i in 1 2\n>\n")},
          QStringLiteral("do echo loop-$i"), enter, Wait{QStringLiteral("do echo loop-$i\n>\n")},
          QStringLiteral("done"), enter}},
        // Typed once the command runs, so that the terminal, not the shell's editor, shows the keys.
        {"typed while a command runs",
         {QStringLiteral("echo waiting; while [ ! -e ~/go ]; do sleep 0.05; done; echo first-done"), enter,
          Wait{QStringLiteral("\nwaiting\n")}, QStringLiteral("echo typed-ahead"), enter,
          Wait{QStringLiteral("\necho typed-ahead\n")}, Touch{"go"}},
         2},
        {"an answer to read",
         {QStringLiteral("read -rp 'answer? ' x"), enter, Row{QStringLiteral("answer?")},
          QStringLiteral("an answer"), enter}},
        {"lines for python3",
         {QStringLiteral("/usr/bin/python3 -q"), enter, Row{QStringLiteral(">>>")},
          QStringLiteral("print(6*7)"), enter, Wait{QStringLiteral("\n42\n")}, QStringLiteral("exit()"),
          enter}},
        {"read -s",
         {QStringLiteral("read -rsp 'API token: ' tok"), enter, Row{QStringLiteral("API token:")}, EchoOff{},
          secrets[0], enter}},
        {"a prompt that says it hides",
         {QStringLiteral("read -rsp 'Token (will be hidden): ' t2"), enter,
          Row{QStringLiteral("Token (will be hidden):")}, EchoOff{}, secrets[1], enter}},
        {"openssl's pass phrase",
         {QStringLiteral("openssl pkey -in ~/k.pem -noout"), enter, Row{QStringLiteral("k.pem:")}, EchoOff{},
          secrets[2], enter}},
        {"a secret typed before its prompt",
         {QStringLiteral(
              "stty -echo; echo unseen; while [ ! -e ~/go2 ]; do sleep 0.05; done; read -rp 'Code: ' c; "
              "stty echo"),
          enter, Wait{QStringLiteral("\nunseen\n")}, EchoOff{}, secrets[3], enter, Touch{"go2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype done = records();
        const qint64 line = cursorLine();
        for (const Step& step : c.steps) {
            if (const auto* text = std::get_if<QString>(&step)) {
                QTest::keyClicks(keys(), *text);
            } else if (const auto* key = std::get_if<Key>(&step)) {
                QTest::keyClick(keys(), key->key, key->modifiers);
            } else if (const auto* wait = std::get_if<Wait>(&step)) {
                ASSERT_TRUE(waitUntil([&] { return screen().contains(wait->shown); }))
                    << screen().toStdString();
            } else if (const auto* row = std::get_if<Row>(&step)) {
                ASSERT_TRUE(waitUntil([&] {
                    return terminal().engine().currentLineText().endsWith(row->shown);
                })) << screen().toStdString();
            } else if (const auto* touch = std::get_if<Touch>(&step)) {
                writeFile(remote(touch->file), "");
            } else {
                ASSERT_TRUE(waitUntil(echoOff)) << screen().toStdString();
            }
        }
        ASSERT_TRUE(waitForPrompt(done + c.runs, line)) << screen().toStdString();
    }

    // Each entry is what bash ran, in the order it ran them.
    std::vector<std::pair<int, QString>> bash = ran();
    std::erase_if(bash, [&](const auto& entry) { return entry.first < firstOfTheCases; });
    const QVector<ConsoleEntry> entries = session->console()->entries();
    QStringList recorded;
    for (const ConsoleEntry& e : entries)
        recorded.append(e.command);
    QStringList expected;
    for (const auto& [number, text] : bash)
        expected.append(text.trimmed());
    EXPECT_EQ(recorded, expected);
    EXPECT_TRUE(expected.contains(wrapped)) << expected.join(u'\n').toStdString();
    for (const ConsoleEntry& e : entries) {
        EXPECT_FALSE(e.isHidden || e.isRecalled) << e.command.toStdString();
        // Its output is the output that followed it.
        if (e.command == QStringLiteral("echo typed-ahead")) {
            EXPECT_EQ(e.output, QStringLiteral("typed-ahead\n"));
        } else if (e.command.endsWith(QStringLiteral("echo first-done"))) {
            EXPECT_TRUE(e.output.contains(QStringLiteral("first-done\n"))) << e.output.toStdString();
        } else if (e.command.startsWith(QStringLiteral("for "))) {
            EXPECT_EQ(e.output, QStringLiteral("loop-1\nloop-2\n"));
        }
    }

    // A resend onto a half-typed line runs the entry alone.
    console = std::make_unique<ConsolePane>(*state, session, session->console(), true,
                                            ConsolePane::Tab::commands, PaneID::remoteFiles, 100000);
    show(*console, QSize(500, 400));
    QTest::keyClicks(keys(), QStringLiteral("echo HALF"));
    ASSERT_TRUE(waitUntil([&] { return terminal().engine().currentLineText().endsWith(u"echo HALF"); }));
    const std::size_t before = ran().size();
    const auto resent = std::find_if(entries.begin(), entries.end(), [](const ConsoleEntry& e) {
        return e.command == QStringLiteral("echo typed-ahead");
    });
    ASSERT_NE(resent, entries.end());
    console->resend(*resent);
    ASSERT_TRUE(waitUntil([&] { return ran().size() > before; })) << screen().toStdString();
    EXPECT_EQ(ran().back().second.trimmed(), QStringLiteral("echo typed-ahead"));
    waitForTheShell(session, QStringLiteral("resent"));
    EXPECT_EQ(session->console()->entries().at(entries.size()).command, QStringLiteral("echo typed-ahead"));

    // No secret is in the recorder, its saved file, the pane's rows or bash's own record.
    const std::string saved = home.file("history.txt");
    console->chooseSaveFile = [&](const QString&) { return std::optional(QString::fromStdString(saved)); };
    console->saveEntries();
    const QString file = QString::fromStdString(readFile(saved));
    ASSERT_TRUE(file.contains(QStringLiteral("echo typed-ahead")));
    QString rows;
    for (int row = 0; row < console->model()->rowCount(); ++row)
        rows += console->model()->data(console->model()->index(row, 0)).toString() + u'\n';
    ASSERT_TRUE(rows.contains(QStringLiteral("echo plain one"))) << rows.toStdString();
    const QString bashRecord = QString::fromStdString(readFile(remote("ran")));
    for (const QString& secret : secrets) {
        for (const ConsoleEntry& e : session->console()->entries()) {
            EXPECT_FALSE(e.command.contains(secret) || e.output.contains(secret))
                << secret.toStdString() << " in " << e.command.toStdString() << "\n"
                << e.output.toStdString();
        }
        EXPECT_FALSE(file.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(rows.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(bashRecord.contains(secret)) << secret.toStdString();
    }
}

} // namespace
