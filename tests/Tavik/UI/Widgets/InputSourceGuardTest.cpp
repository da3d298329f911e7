/*
 * Checks the guard by direct engage and disengage calls, then through a watched field whose focus
 * changes drive it. The engaged field is state shared by static calls, so the fixture releases it
 * after each test.
 */
#include "Tavik/UI/Widgets/InputSourceGuard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <memory>

using namespace tavik;

namespace {

class InputSourceGuardTest : public ::testing::Test {
protected:
    void TearDown() override { InputSourceGuard::disengage(); }

    static bool guarded(const QWidget& field)
    {
        // All bits of secretHints must be set, though other hints may be present too, and the
        // input method must be off.
        return (field.inputMethodHints() & InputSourceGuard::secretHints) == InputSourceGuard::secretHints &&
               !field.testAttribute(Qt::WA_InputMethodEnabled);
    }
};

TEST_F(InputSourceGuardTest, EngageGuardsAndDisengageRestoresTheFirstField)
{
    QLineEdit first;
    // A hint that a plain field lacks, so restoring the saved value can be told from clearing the
    // hints.
    first.setInputMethodHints(Qt::ImhPreferNumbers);
    first.setAttribute(Qt::WA_InputMethodEnabled, true);
    QLineEdit second;

    InputSourceGuard::engage(&first);
    EXPECT_TRUE(InputSourceGuard::isEngaged());
    EXPECT_TRUE(guarded(first));
    // Engaged already: a second field changes nothing.
    InputSourceGuard::engage(&second);
    EXPECT_FALSE(guarded(second));
    EXPECT_EQ(InputSourceGuard::engagedField(), &first);

    InputSourceGuard::disengage();
    EXPECT_FALSE(InputSourceGuard::isEngaged());
    EXPECT_EQ(first.inputMethodHints(), Qt::ImhPreferNumbers);
    EXPECT_TRUE(first.testAttribute(Qt::WA_InputMethodEnabled));

    // Not engaged: disengaging touches nothing.
    second.setInputMethodHints(Qt::ImhDigitsOnly);
    InputSourceGuard::disengage();
    EXPECT_EQ(second.inputMethodHints(), Qt::ImhDigitsOnly);
}

TEST_F(InputSourceGuardTest, WatchedFieldIsGuardedWhileFocused)
{
    QWidget window;
    auto secret = std::make_unique<QLineEdit>(&window);
    QLineEdit plainField(&window);
    QLineEdit* plain = &plainField;
    secret->setEchoMode(QLineEdit::Password);
    // Read after setEchoMode, because password mode changes the hints by itself.
    const Qt::InputMethodHints before = secret->inputMethodHints();
    InputSourceGuard::watch(secret.get());
    window.show();
    window.activateWindow();

    secret->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(guarded(*secret));
    plain->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(InputSourceGuard::isEngaged());
    EXPECT_EQ(secret->inputMethodHints(), before);

    secret->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(InputSourceGuard::isEngaged());
    // Deleting the field must release the guard at once: no events are processed before the check.
    // The window, still alive, drops the child from its list, so it is not deleted twice.
    secret.reset(); // the field goes away while focused
    EXPECT_FALSE(InputSourceGuard::isEngaged());
}

} // namespace
