/*
 * Runs the language picker and its restart prompt against the application's real settings store.
 * Picking an item writes or removes the stored language at once and raises the prompt. The restart
 * button then works on a later turn of the event loop: it first asks the quit callback given to
 * the constructor and goes on to startNewInstance if that agrees. The fixture removes the stored
 * key around each test, since the picker takes its first selection from it.
 */
#include "UI/WheelTurn.h"

#include "Tavik/UI/Extras/LanguageSettingsView.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGlyphRun>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextLayout>

using namespace tavik;

namespace {

class LanguageSettingsViewTest : public ::testing::Test {
protected:
    // The store outlives a single test, so the key is removed before, against anything left
    // behind, and again after, so that no chosen language leaks into other tests.
    void SetUp() override { QSettings().remove(LanguageSetting::settingsKey); }
    void TearDown() override { QSettings().remove(LanguageSetting::settingsKey); }
};

TEST_F(LanguageSettingsViewTest, PickerListsSystemDividerAndTwentyLanguages)
{
    LanguageSettingsView view;
    const QComboBox* picker = view.picker();
    // One system item, one divider and twenty languages make 22, which puts the languages at
    // indexes 2 to 21.
    ASSERT_EQ(picker->count(), 22);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("시스템 설정 따름"));
    EXPECT_TRUE(picker->itemText(1).isEmpty()) << "the divider";
    EXPECT_EQ(picker->itemText(2), QStringLiteral("한국어"));
    EXPECT_EQ(picker->itemText(21), QStringLiteral("Hausa"));
    EXPECT_EQ(picker->currentIndex(), 0) << "nothing stored: the system item";
    EXPECT_FALSE(view.needsRestart());
    // The view is never shown here, so isVisible would be false in any case. isVisibleTo tells
    // whether the button would appear along with the view.
    EXPECT_FALSE(view.restartButton()->isVisibleTo(&view));
}

// Every language's own name draws with real glyphs: each of its characters is in some installed
// font, so none falls back to the empty box of a missing glyph.
TEST_F(LanguageSettingsViewTest, EveryLanguageNameHasItsGlyphs)
{
    // One font per installed family is loaded up front, so the loops below only query them.
    QList<QRawFont> fonts;
    for (const QString& family : QFontDatabase::families())
        fonts << QRawFont::fromFont(QFont(family));
    LanguageSettingsView view;
    const QComboBox* picker = view.picker();
    for (int i = 0; i < picker->count(); ++i) {
        const QString label = picker->itemText(i);
        QString missing;
        // Going by code points rather than UTF-16 units keeps a character outside the basic plane
        // in one piece.
        for (const char32_t c : label.toUcs4()) {
            const bool drawn = std::any_of(fonts.begin(), fonts.end(),
                                           [c](const QRawFont& font) { return font.supportsCharacter(c); });
            if (!drawn)
                missing += QString::fromUcs4(&c, 1);
        }
        EXPECT_TRUE(missing.isEmpty()) << label.toStdString() << " lacks " << missing.toStdString();
    }
}

// A wheel turn over the picker, with or without the keyboard on it, changes no language.
TEST_F(LanguageSettingsViewTest, AWheelTurnOverThePickerChangesNothing)
{
    LanguageSettingsView view;
    view.show();
    for (const bool focused : {false, true}) {
        if (focused)
            view.picker()->setFocus(Qt::TabFocusReason);
        // Two steps one way and one back leave a net turn, so a picker that followed the wheel
        // would not end on item 0 again.
        for (const int angle : {-120, -120, 120})
            test::turnWheelOver(view.picker(), angle);
        EXPECT_EQ(view.picker()->currentIndex(), 0);
        EXPECT_FALSE(QSettings().contains(LanguageSetting::settingsKey));
        EXPECT_FALSE(view.needsRestart());
    }
}

TEST_F(LanguageSettingsViewTest, ChangingStoresAndShowsTheRestartPrompt)
{
    // Stored before the view is built, so the picker opens on German, and that first selection
    // must not count as a change.
    LanguageSetting(LanguageSetting::german).apply();
    QStringList events;
    bool quitAllowed = false;
    LanguageSettingsView view(LanguageSetting::current(), [&] {
        events << QStringLiteral("quit");
        return quitAllowed;
    });
    view.startNewInstance = [&] {
        events << QStringLiteral("start");
        return true;
    };
    EXPECT_EQ(view.picker()->currentText(), QStringLiteral("Deutsch"));
    EXPECT_FALSE(view.needsRestart()) << "showing the view is no change";

    view.picker()->setCurrentIndex(view.picker()->findData(QStringLiteral("zh-Hant")));
    EXPECT_EQ(QSettings().value(LanguageSetting::settingsKey).toStringList(), QStringList{"zh-Hant"});
    EXPECT_TRUE(view.needsRestart());
    EXPECT_TRUE(view.restartButton()->isVisibleTo(&view));

    // The system item removes the key instead of storing a value for it.
    view.picker()->setCurrentIndex(0);
    EXPECT_FALSE(QSettings().contains(LanguageSetting::settingsKey));
    EXPECT_TRUE(view.needsRestart()) << "the prompt stays";

    // The quit comes first; a cancelled quit starts nothing, an agreed one starts the next instance.
    view.restartButton()->click();
    // The click only schedules the quit request, so the list is still empty right after it and the
    // next check has to wait.
    EXPECT_TRUE(events.isEmpty()) << "the quit request comes on a later turn";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !events.isEmpty(); }, 5000));
    EXPECT_EQ(events, QStringList{QStringLiteral("quit")});
    quitAllowed = true;
    events.clear();
    view.restartButton()->click();
    // Waits for both events, since the start follows only once the quit callback has returned
    // true.
    EXPECT_TRUE(QTest::qWaitFor([&] { return events.size() == 2; }, 5000));
    EXPECT_EQ(events, (QStringList{QStringLiteral("quit"), QStringLiteral("start")}));
}

} // namespace
