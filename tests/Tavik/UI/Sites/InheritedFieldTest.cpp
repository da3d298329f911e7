// The inherited-value rows: captions, placeholders, the revert button and what each edit writes.
#include "SiteViewsFixture.h"

#include "Tavik/UI/Sites/InheritedNumber.h"
#include "Tavik/UI/Sites/InheritedText.h"
#include "Tavik/UI/Sites/InheritedToggle.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

using namespace tavik;
using namespace tavik::test;

namespace {

using Pair = std::optional<SiteStore::Inherited<QString>>;

// The four rows cross the two inputs, overridden or not and inherited or not. The fallback text
// shows up in the last one only, where there is neither an own value nor an inherited one.
TEST(InheritedCaptions, GenericRowNamesTheSourceOfTheValue)
{
    struct Case {
        bool overridden;
        std::optional<std::pair<QString, QString>> inherited;
        QString expected;
    };
    // The source's name comes first here and the value's text second.
    const std::pair<QString, QString> lab{QStringLiteral("Lab"), QStringLiteral("켬")};
    const Case cases[] = {
        {true, lab, QStringLiteral("상속받지 않고 재설정했습니다. Lab에서 상속해 주는 값은 켬 입니다.")},
        {true, std::nullopt, QStringLiteral("상속받지 않고 재설정했습니다.")},
        {false, lab, QStringLiteral("Lab에서 상속받은 값입니다.")},
        {false, std::nullopt, QStringLiteral("기본값을 사용합니다 · 끔")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InheritedField::source(c.overridden, c.inherited, QStringLiteral("끔")), c.expected);
}

// An inherited value that is an empty string counts as no inheritance at all, so caption and hint
// both move on to the fallback, and to "not specified" if that is empty too.
TEST(InheritedCaptions, TextRowTreatsAnEmptyInheritedValueAsNone)
{
    // The value comes first and the source's name second, the reverse of the pair in the generic
    // caption test.
    const Pair prod = SiteStore::Inherited<QString>{QStringLiteral("deploy"), QStringLiteral("Prod")};
    const Pair blank = SiteStore::Inherited<QString>{QString(), QStringLiteral("Prod")};
    struct Case {
        bool overridden;
        Pair inherited;
        QString fallback;
        QString caption;
        QString hint;
    };
    // The hint takes no overridden flag: both rows with "deploy" from Prod expect it as hint,
    // whether the row has its own value or not. For the blank value with fallback "~", the caption
    // names "~" as the default and the hint is "~".
    const Case cases[] = {
        {true, prod, QStringLiteral("~"),
         QStringLiteral("상속받지 않고 재설정했습니다. Prod에서 상속해 주는 값은 deploy 입니다."),
         QStringLiteral("deploy")},
        {true, blank, QStringLiteral("~"), QStringLiteral("상속받지 않고 재설정했습니다."),
         QStringLiteral("~")},
        {false, prod, QString(), QStringLiteral("Prod에서 상속받은 값입니다."), QStringLiteral("deploy")},
        {false, blank, QStringLiteral("~"), QStringLiteral("기본값을 사용합니다 · ~"), QStringLiteral("~")},
        {false, blank, QString(), QStringLiteral("지정하지 않았습니다."), QString()},
        {false, std::nullopt, QString(), QStringLiteral("지정하지 않았습니다."), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InheritedText::caption(c.overridden, c.inherited, c.fallback), c.caption);
        EXPECT_EQ(InheritedText::hint(c.inherited, c.fallback), c.hint);
    }
}

// The whole text must be an optional sign and ASCII digits; nothing is trimmed or dropped, so a
// single space on either side refuses it.
TEST(InheritedNumberParse, WholeDecimalNumbersOnly)
{
    struct Case {
        QString text;
        std::optional<qint64> value;
    };
    // Leading zeros and a plus sign are accepted but do not survive in the number: "007" is 7. A
    // minus sign counts, so -1 is a value here, and any range a setting needs has to be checked
    // elsewhere.
    const Case cases[] = {
        {QStringLiteral("+8080"), 8080},
        {QStringLiteral("007"), 7},
        {QStringLiteral("-1"), -1},
        {QStringLiteral("9223372036854775807"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("80 "), std::nullopt},
        {QStringLiteral(" 80"), std::nullopt},
        {QStringLiteral("8a0"), std::nullopt},
        {QStringLiteral("+"), std::nullopt},
        {QStringLiteral("--1"), std::nullopt},
        {QStringLiteral("12345678901234567890"), std::nullopt},
        {QStringLiteral("٣"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InheritedNumber::parse(c.text), c.value) << c.text.toStdString();
}

TEST(InheritedRows, ToggleOverridesAndRevertsToTheInheritedValue)
{
    // The row's own value; empty means that the row inherits. The callbacks hold it by reference,
    // so it is declared before the row and outlives it.
    std::optional<bool> own;
    int edits = 0;
    auto* row = InheritedToggle::make(
        QStringLiteral("원격 휴지통 사용"), {[&] { return own; }, [&](std::optional<bool> v) { own = v; }},
        [] {
            return std::optional(SiteStore::Inherited<bool>{true, QStringLiteral("Prod")});
        },
        std::function<bool()>([] { return false; }));
    // The row is made without a parent, so this pointer owns it and deletes it at the end of the
    // test.
    std::unique_ptr<QWidget> holder(row);
    QObject::connect(row, &InheritedField::edited, [&] { ++edits; });
    auto* box = row->editorWidget()->findChild<QCheckBox*>();
    ASSERT_TRUE(box);
    // Prod gives true and the fallback gives false, so a checked box shows that the inherited
    // value wins over the fallback.
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(row->revertButton()->isHidden());
    EXPECT_EQ(row->caption(), QStringLiteral("Prod에서 상속받은 값입니다."));

    // Off and on again: overridden with the inherited value.
    box->click();
    EXPECT_EQ(own, false);
    box->click();
    // The own value now equals the inherited one but is still an override: it is stored, and the
    // revert button stays visible. Clearing it on equality would let a later change in Prod alter
    // this row.
    EXPECT_EQ(own, true);
    EXPECT_EQ(edits, 2);
    EXPECT_FALSE(row->revertButton()->isHidden());
    EXPECT_EQ(row->captionLabel()->text(),
              QStringLiteral("상속받지 않고 재설정했습니다. Prod에서 상속해 주는 값은 켬 입니다."));

    // Reverting empties the own value instead of copying the inherited one into it, so the caption
    // names Prod as the source again.
    row->revertButton()->click();
    EXPECT_FALSE(own.has_value());
    EXPECT_TRUE(row->revertButton()->isHidden());
    EXPECT_EQ(row->captionLabel()->text(), QStringLiteral("Prod에서 상속받은 값입니다."));
}

TEST(InheritedRows, TextFieldWritesAsTypedAndBlankInherits)
{
    std::optional<QString> own;
    InheritedText row(
        QStringLiteral("사용자"), {[&] { return own; }, [&](std::optional<QString> v) { own = v; }},
        [] {
            return std::optional(SiteStore::Inherited<QString>{QStringLiteral("ops"), QStringLiteral("Lab")});
        },
        QStringLiteral("login"), QStringLiteral("deploy"), true);
    showActive(&row);
    row.field()->setFocus();
    // The inherited "ops" takes the placeholder, not the "login" given to the row.
    EXPECT_EQ(row.field()->placeholderText(), QStringLiteral("ops"));
    ASSERT_TRUE(row.exampleLabel());
    EXPECT_EQ(row.exampleLabel()->text(), QStringLiteral("예) deploy"));

    struct Case {
        QString typed;
        std::optional<QString> stored;
    };
    // Blank means empty or white space only, and is stored as no value. Spaces around real text
    // are kept, so " root " goes in with both of them.
    const Case cases[] = {
        {QStringLiteral(" root "), QStringLiteral(" root ")},
        {QStringLiteral(" \t "), std::nullopt},
        {QStringLiteral("a\n"), QStringLiteral("a\n")},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        row.field()->selectAll();
        // The old text is removed by a key, as a user would do it, so the row hears of it. In the
        // last row this key is the whole edit, since typing an empty string does nothing.
        QTest::keyClick(row.field(), Qt::Key_Backspace);
        if (c.typed.contains(QLatin1Char('\t')) || c.typed.contains(QLatin1Char('\n'))) {
            row.field()->setText(c.typed); // keys that the field would not take as text
            // QLineEdit emits textEdited for a user's edits but not for setText, so the signal is
            // raised by hand.
            emit row.field()->textEdited(c.typed);
        } else {
            QTest::keyClicks(row.field(), c.typed);
        }
        EXPECT_EQ(own, c.stored) << c.typed.toStdString();
        EXPECT_EQ(row.revertButton()->isHidden(), !c.stored.has_value());
    }
}

TEST(InheritedRows, NumberRowReadsBackItsDigitsAndClearsOnGarbage)
{
    std::optional<qint64> port;
    // Nothing is inherited, so the number 22 supplies both the placeholder and the default named
    // in the caption.
    InheritedNumber row(
        QStringLiteral("포트"), {[&] { return port; }, [&](std::optional<qint64> v) { port = v; }},
        [] { return std::optional<SiteStore::Inherited<qint64>>(); }, 22);
    EXPECT_EQ(row.field()->placeholderText(), QStringLiteral("22"));
    EXPECT_EQ(row.captionLabel()->text(), QStringLiteral("기본값을 사용합니다 · 22"));
    EXPECT_FALSE(row.exampleLabel());
    EXPECT_TRUE(row.field()->property("monospaced").toBool());

    showActive(&row);
    row.field()->setFocus();
    QTest::keyClicks(row.field(), QStringLiteral("+8080"));
    // The value is written while typing, before the edit is finished; the text still reads "+8080"
    // until then.
    EXPECT_EQ(port, 8080);
    emit row.field()->editingFinished();
    EXPECT_EQ(row.field()->text(), QStringLiteral("8080"));

    row.field()->clear();
    QTest::keyClicks(row.field(), QStringLiteral("80x"));
    // Each key is parsed anew: "8" and "80" are numbers, but "80x" is none, and the last key
    // clears the value instead of leaving 80 behind.
    EXPECT_FALSE(port.has_value());
    emit row.field()->editingFinished();
    // Finishing the edit shows what is stored, and as nothing is, the garbage disappears.
    EXPECT_TRUE(row.field()->text().isEmpty());
}

} // namespace
