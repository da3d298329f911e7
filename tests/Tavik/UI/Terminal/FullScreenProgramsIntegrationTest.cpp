// Full-screen programs in the window against OpenSSH sshd: vim with a status line scrolled and split,
// and curses boxes and a scrolling region, show on the pane's surface what libvterm shows for the same
// bytes, cell by cell; `stty size` in the pane is the grid the pane shows whole.
#include "UI/SshdSessionFixture.h"

#include "Features/Terminal/VTermOracle.h"
#include "Tavik/App/Typography.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"
#include "UI/Terminal/PaneSizes.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include <fstream>

using namespace tavik;
using namespace tavik::test;
using namespace std::chrono_literals;

namespace {

class FullScreenPrograms : public SshdSessionFixture {
protected:
    void SetUp() override
    {
        SshdSessionFixture::SetUp();
        Typography::shared().setScale(1.0);
        session = openOnNewServer(sshd);
        pane = std::make_unique<TerminalPane>(*state, session);
    }
    void TearDown() override
    {
        pane.reset();
        Typography::shared().setScale(1.0);
        SshdSessionFixture::TearDown();
    }

    TerminalModel& terminal() const { return *session->terminal(); }
    TerminalSurface& surface() const { return *pane->surface(); }

    void connectAt(QSize size)
    {
        show(*pane, size);
        state->reconnect(session);
        waitForTheShell(session, QStringLiteral("up"));
    }

    // From here on, every byte the pane is fed goes to libvterm too, sized as the pane's grid.
    void startOracle()
    {
        oracle.emplace(terminal().engine().rows(), terminal().engine().columns());
        fed = 0;
        captured.clear();
        auto previous = terminal().onOutput;
        terminal().onOutput = [this, previous](const QByteArray& bytes) {
            captured += bytes;
            if (previous)
                previous(bytes);
        };
    }

    // The surface's screen rows as text, the right halves of wide characters left out.
    std::vector<std::string> surfaceRows() const
    {
        const int first = int(terminal().engine().scrollback().size());
        std::vector<std::string> rows;
        for (const std::u32string& line :
             surface().documentLines(first, first + terminal().engine().rows() - 1)) {
            std::string text;
            for (const char32_t c : line) {
                if (c != 0)
                    text += utf8(c);
            }
            while (!text.empty() && text.back() == ' ')
                text.pop_back();
            rows.push_back(text);
        }
        return rows;
    }

    bool sameAsOracle()
    {
        oracle->feed(captured.sliced(fed).toStdString());
        fed = captured.size();
        const VTEngine& engine = terminal().engine();
        return surfaceRows() == oracle->grid() && gridLooks(engine) == oracle->looks() &&
               std::make_pair(engine.cursorRow(), engine.cursorColumn()) == oracle->cursor();
    }

    // Waits for `shown` on the screen with the surface and libvterm agreeing; reports the first row
    // that differs when they never do.
    void expectSameScreenOnceShown(const QString& shown)
    {
        const bool same = processEventsUntil(
            [&] { return screenText(terminal()).contains(shown) && sameAsOracle(); }, 2min);
        if (same)
            return;
        const auto ours = surfaceRows();
        const auto theirs = oracle->grid();
        std::string report;
        for (std::size_t r = 0; r < std::max(ours.size(), theirs.size()); ++r) {
            const std::string a = r < ours.size() ? ours[r] : "(none)";
            const std::string b = r < theirs.size() ? theirs[r] : "(none)";
            report += (a == b ? "  " : "! ") + a + (a == b ? "" : "   | libvterm: " + b) + "\n";
        }
        ADD_FAILURE() << "waiting for " << shown.toStdString() << "\n"
                      << report << firstLookDifference(gridLooks(terminal().engine()), oracle->looks());
    }

    void type(const QString& text) const { QTest::keyClicks(surface().keyCatcher(), text); }
    void typeControl(Qt::Key key, int times = 1) const
    {
        for (int k = 0; k < times; ++k)
            QTest::keyClick(surface().keyCatcher(), key, Qt::ControlModifier);
    }
    // A line ending in Return, as typed.
    void typeLine(const QString& text) const
    {
        type(text);
        QTest::keyClick(surface().keyCatcher(), Qt::Key_Return);
    }

    std::optional<SshdServer> sshd;
    std::shared_ptr<Session> session;
    std::unique_ptr<TerminalPane> pane;
    std::optional<VTermOracle> oracle;
    QByteArray captured;
    qsizetype fed = 0;
};

// vim draws through a scroll region as it scrolls a window with a status line, and draws two
// windows after :split; a curses program on a blue background (cleared by erasing in that colour)
// draws boxes in the line-drawing set and scrolls a list between a header and a footer. After each
// step the surface shows what libvterm shows, text, colours and cursor.
TEST_F(FullScreenPrograms, VimAndCursesDrawWhatLibvtermDraws)
{
    {
        std::ofstream lines(sshd->home() + "/lines.txt");
        for (int n = 1; n <= 300; ++n)
            lines << "line " << n << "\n";
        std::ofstream boxes(sshd->home() + "/boxes.py");
        boxes << "import curses\n"
                 "def main(screen):\n"
                 "    rows, columns = screen.getmaxyx()\n"
                 "    curses.init_pair(1, curses.COLOR_WHITE, curses.COLOR_BLUE)\n"
                 "    screen.bkgd(' ', curses.color_pair(1))\n"
                 "    screen.clear()\n"
                 "    screen.box()\n"
                 "    screen.addstr(1, 2, 'head')\n"
                 "    screen.addstr(rows - 2, 2, 'foot')\n"
                 "    inner = curses.newwin(5, 16, 3, 30)\n"
                 "    inner.box()\n"
                 "    inner.addstr(2, 2, 'in a box')\n"
                 "    screen.refresh()\n"
                 "    inner.refresh()\n"
                 "    screen.idlok(True)\n"
                 "    screen.scrollok(True)\n"
                 "    screen.setscrreg(2, rows - 3)\n"
                 "    for n in range(3 * rows):\n"
                 "        screen.move(rows - 3, 2)\n"
                 "        screen.scroll(1)\n"
                 "        screen.addstr(rows - 3, 2, 'item %d' % n)\n"
                 "        screen.refresh()\n"
                 "    screen.addstr(1, 10, 'drawn')\n"
                 "    screen.refresh()\n"
                 "    screen.getch()\n"
                 "curses.wrapper(main)\n";
    }
    connectAt(QSize(1000, 560));
    startOracle();
    // Both emulators start from a reset screen; the typed line before it is the shell's echo.
    typeLine(QStringLiteral("printf '\\033c'; vim -u NONE -i NONE -N -n -c 'set laststatus=2' ~/lines.txt"));

    struct Step {
        const char* name;
        std::function<void()> keys;
    };
    const Step steps[] = {
        {"started", [] {}},
        {"scrolled by Ctrl-E and Ctrl-Y, then down by j",
         [&] {
             typeControl(Qt::Key_E, 5);
             typeControl(Qt::Key_Y);
             type(QString(32, u'j'));
         }},
        {"split", [&] { typeLine(QStringLiteral(":split")); }},
        {"both windows moved",
         [&] {
             type(QStringLiteral("28j"));
             typeControl(Qt::Key_W);
             type(QStringLiteral("j40j"));
             typeControl(Qt::Key_E, 2);
             typeControl(Qt::Key_W);
             type(QStringLiteral("k"));
             typeControl(Qt::Key_Y);
         }},
    };
    int marker = 1000;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.keys();
        // vim reads keys in order: once it shows the sum, it has drawn for every key before it.
        ++marker;
        typeLine(QStringLiteral(":echo %1+42").arg(marker));
        expectSameScreenOnceShown(QString::number(marker + 42));
    }

    typeLine(QStringLiteral(":qa!"));
    // Keys typed before the shell's prompt came back would be vim's to drop.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const qsizetype left = captured.lastIndexOf("\x1b[?1049l");
            return left >= 0 && captured.indexOf(SshdServer::shellPrompt, left) >= 0;
        },
        2min))
        << screenText(terminal()).toStdString();
    typeLine(QStringLiteral("printf '\\033c'; /usr/bin/python3 ~/boxes.py"));
    {
        SCOPED_TRACE("curses boxes and a scrolling list");
        expectSameScreenOnceShown(QStringLiteral("drawn"));
    }
    // The box corners are the line-drawing set's, not its letters.
    EXPECT_EQ(surfaceRows().front().rfind("┌──", 0), 0u) << surfaceRows().front();
    type(QStringLiteral("q"));
}

// `stty size` in the pane's shell is the grid the pane shows whole, at three window sizes and two
// font sizes.
TEST_F(FullScreenPrograms, SttySizeIsTheGridThePaneShowsWhole)
{
    connectAt(QSize(700, 420));
    int round = 0;
    atEachPaneSize(*pane, surface(), [&](const WholeGrid grid) {
        ASSERT_GE(grid.rows, 5);
        ++round;
        typeLine(QStringLiteral("echo s%1:$(stty size).").arg(round));
        static const QRegularExpression answer(QStringLiteral("s(\\d+):(\\d+) (\\d+)\\."));
        QRegularExpressionMatch match;
        ASSERT_TRUE(processEventsUntil(
            [&] {
                const QString text = screenText(terminal()).remove(u'\n');
                for (auto found = answer.globalMatch(text); found.hasNext();) {
                    match = found.next();
                    if (match.captured(1).toInt() == round)
                        return true;
                }
                return false;
            },
            2min))
            << screenText(terminal()).toStdString();
        EXPECT_EQ(match.captured(2).toInt(), grid.rows);
        EXPECT_EQ(match.captured(3).toInt(), grid.columns);
    });
    EXPECT_EQ(round, 6);
}

} // namespace
