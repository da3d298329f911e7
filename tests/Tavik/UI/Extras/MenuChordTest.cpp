/*
 * Checks how menu chords written with Mac modifiers turn into Qt key sequences, and that the about
 * item passes its window identifier to the callback it was given. Both parts work on plain values
 * and need no window.
 */
#include "Tavik/App/MenuChord.h"
#include "Tavik/UI/Extras/AboutMenuItem.h"

#include <gtest/gtest.h>

using namespace tavik;

namespace {

TEST(MenuChordTest, MacChordsBecomeDistinctLinuxChords)
{
    constexpr unsigned cmd = MenuChord::command;
    constexpr unsigned shift = MenuChord::shift;
    constexpr unsigned opt = MenuChord::option;
    constexpr unsigned ctrl = MenuChord::control;
    struct Row {
        MenuChord chord;
        const char* expected;
    };
    // Command becomes Ctrl+Shift, and option and control add Alt and Meta to it. Shift is then
    // already taken, so shift with command adds Alt, as for W. N needs Meta as well, because
    // option and command with N already give Ctrl+Shift+Alt+N.
    const Row rows[] = {
        {{Qt::Key_N, cmd}, "Ctrl+Shift+N"},
        {{Qt::Key_N, ctrl | cmd}, "Ctrl+Shift+Meta+N"},
        {{Qt::Key_N, shift | cmd}, "Ctrl+Shift+Alt+Meta+N"},
        {{Qt::Key_N, opt | cmd}, "Ctrl+Shift+Alt+N"},
        {{Qt::Key_W, shift | cmd}, "Ctrl+Shift+Alt+W"},
        {{Qt::Key_I, shift | cmd}, "Ctrl+Shift+Alt+I"},
        {{Qt::Key_P, shift | cmd}, "Ctrl+Shift+Alt+P"},
        {{Qt::Key_Plus, cmd}, "Ctrl+Shift++"},
        {{Qt::Key_Question, cmd}, "Ctrl+Shift+?"},
        {{Qt::Key_Return, opt | cmd}, "Ctrl+Shift+Alt+Return"},
        {{Qt::Key_Backspace, cmd}, "Ctrl+Shift+Backspace"},
        {{Qt::Key_Left, ctrl | cmd}, "Ctrl+Shift+Meta+Left"},
        {{Qt::Key_5, cmd}, "Ctrl+Shift+5"},
        {{Qt::Key_A, opt}, "Alt+A"},
        {{Qt::Key_A, ctrl}, "Ctrl+A"},
    };
    for (const Row& row : rows) {
        // Parsed as portable text, the expected chord does not depend on the language of the
        // desktop.
        EXPECT_EQ(row.chord.sequence(),
                  QKeySequence(QString::fromLatin1(row.expected), QKeySequence::PortableText))
            << row.expected << " got " << row.chord.sequence().toString().toStdString();
    }
}

TEST(MenuChordTest, AboutItemOpensTheAboutWindowByItsIdentifier)
{
    QStringList opened;
    AboutMenuItem item([&](const QString& id) { opened << id; });
    EXPECT_EQ(item.text(), QStringLiteral("Tavik에 관하여"));
    EXPECT_TRUE(item.isEnabled());
    item.trigger();
    item.trigger();
    EXPECT_EQ(opened, (QStringList{"about", "about"}));
}

} // namespace
