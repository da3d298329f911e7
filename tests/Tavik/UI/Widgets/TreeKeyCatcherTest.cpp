/*
 * Checks how key presses become TreeKey values and when a TreeKeyCatcher takes them away from the
 * widget that has the keyboard. The first two tests need no window: they hand built events to
 * translate and compare keys directly. The fixture tests then type into real line edits and look
 * at two places, the text of the edit and the list filled by onKey. A consumed key shows up in the
 * list and not in the text, a key left alone the other way round.
 */
#include "Tavik/UI/Widgets/TreeKeyCatcher.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace tavik {
namespace {

// One row of the table: a key event's parts and the key it should become. An empty expected means
// that the event translates to nothing, which is how a key is left to the widget.
struct TranslateCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::optional<TreeKey> expected;
};

TEST(TreeKeyCatcherTest, TranslatesKeysAndModifiers)
{
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // The rows mark where modifiers and text matter. Alt turns Right into expandDeep but leaves
    // Left as it is, while Alt or Control on a letter gives nothing. Rows with key 0 can only be
    // told by their text: "e" with a combining accent is two code units yet one character, whereas
    // "ab" is two characters and is refused. Control codes such as tab and escape carry text too,
    // but are not characters.
    const QList<TranslateCase> cases{
        {"return", Qt::Key_Return, none, "\r", TreeKey::activate()},
        {"keypad enter is not return", Qt::Key_Enter, Qt::KeypadModifier, "\r", std::nullopt},
        {"home", Qt::Key_Home, none, "", TreeKey::home()},
        {"end", Qt::Key_End, none, "", TreeKey::end()},
        {"page up", Qt::Key_PageUp, none, "", TreeKey::pageUp()},
        {"page down", Qt::Key_PageDown, none, "", TreeKey::pageDown()},
        {"left", Qt::Key_Left, none, "", TreeKey::left()},
        {"option left", Qt::Key_Left, Qt::AltModifier, "", TreeKey::left()},
        {"right", Qt::Key_Right, none, "", TreeKey::right()},
        {"option right", Qt::Key_Right, Qt::AltModifier, "", TreeKey::expandDeep()},
        {"shift down", Qt::Key_Down, Qt::ShiftModifier, "", TreeKey::down()},
        {"control up", Qt::Key_Up, Qt::ControlModifier, "", TreeKey::up()},
        {"space", Qt::Key_Space, none, " ", TreeKey::character(" ")},
        {"shifted letter", Qt::Key_A, Qt::ShiftModifier, "A", TreeKey::character("A")},
        {"hangul syllable", 0, none, QStringLiteral("한"), TreeKey::character(QStringLiteral("한"))},
        {"combining sequence is one character", 0, none, QStringLiteral("e\u0301"),
         TreeKey::character(QStringLiteral("e\u0301"))},
        {"two characters", 0, none, "ab", std::nullopt},
        {"control letter", Qt::Key_A, Qt::ControlModifier, "\x01", std::nullopt},
        {"option letter", Qt::Key_A, Qt::AltModifier, "a", std::nullopt},
        {"tab", Qt::Key_Tab, none, "\t", std::nullopt},
        {"escape", Qt::Key_Escape, none, "\x1b", std::nullopt},
        {"backspace", Qt::Key_Backspace, none, "\b", std::nullopt},
        {"delete", Qt::Key_Delete, none, "\x7f", std::nullopt},
        {"function key without text", Qt::Key_F5, none, "", std::nullopt},
    };
    for (const auto& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        const auto got = TreeKeyCatcher::translate(event);
        // Presence is compared first, so a key translated by mistake fails just as a missing one
        // does; the values are read only when both exist.
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got && c.expected) {
            EXPECT_TRUE(*got == *c.expected) << c.name << " got text " << got->text().toStdString();
        }
    }
}

// The other tests compare keys with ==, so equality has to see the text: otherwise a wrong letter
// would pass as the right one.
TEST(TreeKeyCatcherTest, CharacterKeysCompareTheirText)
{
    EXPECT_TRUE(TreeKey::character("a") == TreeKey::character("a"));
    EXPECT_FALSE(TreeKey::character("a") == TreeKey::character("b"));
    EXPECT_FALSE(TreeKey::up() == TreeKey::down());
    EXPECT_TRUE(TreeKey::home() == TreeKey::home());
}

// A pane with a widget of its own that holds the keyboard, and a search field beside it in the same
// window.
class CatcherWindow : public ::testing::Test {
protected:
    // The catcher is given host, not the window. inPane lies inside host and field beside it, so
    // the two edits differ only in whether they are in the watched pane.
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        host = new QWidget(&window);
        inPane = new QLineEdit(host);
        field = new QLineEdit(&window);
        layout->addWidget(host);
        layout->addWidget(field);
        catcher = new TreeKeyCatcher(host);
        catcher->onKey = [this](const TreeKey& key) { received.append(key); };
        window.show();
        other.show();
    }

    // The window owns host and field, and host owns inPane, through their Qt parents; the plain
    // pointers below delete nothing.
    QWidget window;
    QWidget* host = nullptr;
    QLineEdit* inPane = nullptr;
    QLineEdit* field = nullptr;
    QLineEdit other;
    TreeKeyCatcher* catcher = nullptr;
    QList<TreeKey> received;
};

TEST_F(CatcherWindow, ConsumesOnlyWhileActiveAndOnlyInItsPane)
{
    // Inactive: nothing is taken.
    QTest::keyClicks(inPane, "ab");
    EXPECT_EQ(inPane->text(), "ab");
    EXPECT_TRUE(received.isEmpty());
    EXPECT_FALSE(catcher->hasMonitor());

    catcher->setActive(true);
    EXPECT_TRUE(catcher->hasMonitor());
    // One character key and one navigation key, so both kinds are seen to arrive, in the order
    // typed.
    QTest::keyClicks(inPane, "c");
    QTest::keyClick(inPane, Qt::Key_Down);
    EXPECT_EQ(inPane->text(), "ab") << "a translated key is consumed";
    ASSERT_EQ(received.size(), 2);
    EXPECT_TRUE(received[0] == TreeKey::character("c"));
    EXPECT_TRUE(received[1] == TreeKey::down());

    // A field elsewhere in the same window, and another window, keep their keys.
    QTest::keyClicks(field, "db");
    // Return would translate to activate inside the pane; here it must not add to the two keys
    // received.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), "db");
    QTest::keyClicks(&other, "x");
    EXPECT_EQ(other.text(), "x");
    EXPECT_EQ(received.size(), 2);

    // Keys that translate to nothing pass, and Command chords reach the window.
    QTest::keyClick(inPane, Qt::Key_Backspace);
    EXPECT_EQ(inPane->text(), "a");
    // Home alone translates, so it is the modifiers that keep this chord out of the list.
    QTest::keyClick(inPane, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(received.size(), 2);

    catcher->setActive(false);
    EXPECT_FALSE(catcher->hasMonitor());
    QTest::keyClicks(inPane, "d");
    EXPECT_EQ(inPane->text(), "ad");
    EXPECT_EQ(received.size(), 2);
}

TEST_F(CatcherWindow, ConsumesWithoutHandlerAndNeverInstallsTwice)
{
    // With no handler the key is still consumed: "q" reaches neither the edit nor anyone else.
    catcher->onKey = nullptr;
    catcher->setActive(true);
    catcher->setActive(true);
    catcher->start();
    QTest::keyClicks(inPane, "q");
    EXPECT_EQ(inPane->text(), "");
    catcher->setActive(false);
    // One removal is enough when only one watch was installed.
    QTest::keyClicks(inPane, "r");
    EXPECT_EQ(inPane->text(), "r");
}

} // namespace
} // namespace tavik
