// The baud-rate field: the preset menu, the custom field and what a commit accepts.
#include "SiteViewsFixture.h"

#include "Tavik/UI/Sites/BaudRateField.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <algorithm>

using namespace tavik;
using namespace tavik::test;

namespace {

// Parsing drops the characters that are not numeric and reads the rest as one number, which must
// be at least 1 and fit a qint64. "115,200" loses its comma and gives 115200, and "-9600" loses
// its minus sign and gives 9600, so a sign never makes a rate negative.
TEST(BaudRateParse, NumericCharactersOfAtLeastOne)
{
    struct Case {
        QString text;
        std::optional<qint64> rate;
    };
    // A character that is numeric but no ASCII digit refuses the whole text instead of being
    // dropped: without the middle character of "1\U0001D7D03" the field would accept 13, a rate
    // nobody typed. The twenty-digit row is over the qint64 limit and gives nothing, while
    // 9223372036854775807 is exactly the limit and passes.
    const Case cases[] = {
        {QStringLiteral("115,200"), 115200},
        {QStringLiteral("-9600"), 9600},
        {QStringLiteral("250000 bps"), 250000},
        {QStringLiteral("1 500 000"), 1500000},
        {QStringLiteral("0"), std::nullopt},
        {QStringLiteral("bps"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("12345678901234567890"), std::nullopt},
        {QStringLiteral("9223372036854775807"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("½"), std::nullopt},
        {QStringLiteral("٩٦٠٠"), std::nullopt},
        // A digit beyond the first plane is one numeric character, not two halves to drop.
        {QStringLiteral("1\U0001D7D03"), std::nullopt},
        {QStringLiteral("\U0001D7D7600"), std::nullopt},
        {QStringLiteral("96\U0001F600"
                        "00"),
         9600}, // a face is no number and is dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaudRateField::parseCustom(c.text), c.rate) << c.text.toStdString();
}

class BaudRateFieldWidget : public ::testing::Test {
protected:
    // The starting rate is set before the field is built, so that the getter already answers with
    // it whenever the field first asks.
    void make(qint64 start)
    {
        rate = start;
        window = std::make_unique<QWidget>();
        field = new BaudRateField({[this] { return rate; },
                                   [this](qint64 value) {
                                       // The setter counts a write even if the value is the same,
                                       // which lets a test tell a needless write from none.
                                       rate = value;
                                       ++writes;
                                   }},
                                  window.get());
        showActive(window.get());
    }
    QString menuValue() const { return field->picker()->currentText(); }

    qint64 rate = 0;
    int writes = 0;
    // Declared after the rate and the counter and so destroyed before them: the field goes down
    // with its window while the members its two callbacks use are still alive.
    std::unique_ptr<QWidget> window;
    // Not owned here; the window it was given as parent deletes it.
    BaudRateField* field = nullptr;
};

TEST_F(BaudRateFieldWidget, ARateOutsideTheMenuShowsAsCustom)
{
    make(250000);
    EXPECT_EQ(menuValue(), QStringLiteral("직접 입력…"));
    EXPECT_EQ(field->customField()->text(), QStringLiteral("250000"));
    EXPECT_EQ(field->picker()->count(), 9 + 2); // the presets, a divider and the custom item
}

// The rows run on one field and build on each other: a refused text must bring back the rate left
// by the row before it.
TEST_F(BaudRateFieldWidget, TypedRatesCommitOnReturnOrRestore)
{
    make(9600);
    struct Case {
        QString typed;
        qint64 rate;
        QString text;
        bool preset;
    };
    // The third row leaves 1500000, so "0", "abc" and the mixed digits after it all expect 1500000
    // in the model and in the text. 1000000 is accepted although the menu has no such preset, and
    // shows as custom.
    const Case cases[] = {
        {QStringLiteral("115,200"), 115200, QStringLiteral("115200"), true},
        {QStringLiteral("1000000"), 1000000, QStringLiteral("1000000"), false},
        {QStringLiteral("1500000"), 1500000, QStringLiteral("1500000"), true},
        {QStringLiteral("0"), 1500000, QStringLiteral("1500000"), true},
        {QStringLiteral("abc"), 1500000, QStringLiteral("1500000"), true},
        {QStringLiteral("1\U0001D7D03"), 1500000, QStringLiteral("1500000"), true},
    };
    for (const Case& c : cases) {
        field->customField()->setFocus();
        // With all of it selected, the new text replaces the old one. Otherwise "0" typed behind
        // 1500000 would make 15000000, a valid rate.
        field->customField()->selectAll();
        // QTest types Latin-1 keys only; other text comes as an input method commits it.
        const bool keys =
            std::all_of(c.typed.cbegin(), c.typed.cend(), [](QChar ch) { return ch.unicode() < 0x80; });
        if (keys) {
            QTest::keyClicks(field->customField(), c.typed);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(c.typed);
            QApplication::sendEvent(field->customField(), &commit);
        }
        QTest::keyClick(field->customField(), Qt::Key_Return);
        EXPECT_EQ(rate, c.rate) << c.typed.toStdString();
        EXPECT_EQ(field->customField()->text(), c.text);
        // A preset row is recognised by the menu showing something other than its custom item.
        EXPECT_EQ(menuValue() != QStringLiteral("직접 입력…"), c.preset);
    }
}

TEST_F(BaudRateFieldWidget, ChoosingCustomKeepsTheRateAndFocusesTheField)
{
    make(9600);
    // Text set from code stands for a leftover that was never committed; choosing custom must
    // replace it with the current rate and not try to parse it.
    field->customField()->setText(QStringLiteral("garbage"));
    const int custom = field->picker()->findData(BaudRateField::customTag);
    // The signal is raised by hand because QComboBox emits activated for a user's choice only, not
    // when code changes the index.
    emit field->picker()->activated(custom);
    EXPECT_EQ(rate, 9600);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(field->customField()->text(), QStringLiteral("9600"));
    EXPECT_TRUE(field->customField()->hasFocus());
    EXPECT_EQ(menuValue(), BaudRateField::display(9600));

    // Leaving the field writes the unchanged rate once more.
    field->picker()->setFocus();
    // This is the first write of the test, so choosing the custom item and moving the focus into
    // the field wrote nothing.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(rate, 9600);

    // A preset from the menu.
    emit field->picker()->activated(field->picker()->findData(qint64(57600)));
    EXPECT_EQ(rate, 57600);
    EXPECT_EQ(field->customField()->text(), QStringLiteral("57600"));
}

// The field's own right-click menu takes the focus for a moment: it writes nothing and leaves the
// text and its selection to the menu, so that Paste replaces the selected rate.
TEST_F(BaudRateFieldWidget, ItsOwnMenuWritesNothingAndPasteReplacesTheSelection)
{
    make(9600);
    QLineEdit* custom = field->customField();
    custom->setFocus();
    custom->selectAll();
    QGuiApplication::clipboard()->setText(QStringLiteral("250000"));
    QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(4, 4), custom->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(custom, &open);
    // A guarded pointer, since a context menu may delete itself on closing; it would then turn
    // null instead of dangling.
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu) << "the field's menu is up";
    EXPECT_EQ(writes, 0) << "opening the menu wrote the rate";
    EXPECT_EQ(custom->selectedText(), QStringLiteral("9600"));
    // Paste is looked up by object name or by the start of its text, as the text may go on with
    // the shortcut after the word.
    QAction* paste = nullptr;
    for (QAction* item : menu->actions())
        if (item->objectName() == QLatin1String("edit-paste") ||
            item->text().startsWith(QLatin1String("&Paste")))
            paste = item;
    ASSERT_TRUE(paste);
    paste->trigger();
    menu->close();
    // Events still pending from the closing menu, such as the focus coming back, are handled
    // before the counter is checked, so a write they caused would show up below.
    QApplication::processEvents();
    EXPECT_EQ(custom->text(), QStringLiteral("250000"));
    EXPECT_EQ(writes, 0);

    custom->setFocus();
    // Pasting alone leaves the rate at 9600; Return is what commits 250000, with exactly one
    // write.
    QTest::keyClick(custom, Qt::Key_Return);
    EXPECT_EQ(rate, 250000);
    EXPECT_EQ(writes, 1);
}

TEST_F(BaudRateFieldWidget, TextBeingTypedIsNotReplaced)
{
    make(9600);
    field->customField()->setFocus();
    field->customField()->selectAll();
    QTest::keyClicks(field->customField(), QStringLiteral("12"));
    // The rate changes behind the field's back, without its setter, as another editor of the same
    // site would do it. The refresh then updates the menu to 38400 but must leave the half-typed
    // "12" alone.
    rate = 38400;
    field->refresh();
    EXPECT_EQ(field->customField()->text(), QStringLiteral("12"));
    EXPECT_EQ(menuValue(), BaudRateField::display(38400));
}

} // namespace
