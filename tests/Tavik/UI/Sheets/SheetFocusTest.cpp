// The keyboard around a sheet: the sheet holds every key while it is up, and when it goes the
// window and the widget that had the keyboard get it back, however the sheet was ended.
#include "UI/FileViewsFixture.h"

#include "Tavik/UI/Sheets/NewFolderSheet.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tavik::test {
namespace {

class SheetFocusTest : public FileViewsFixture {
protected:
    void SetUp() override
    {
        FileViewsFixture::SetUp();
        present();
        auto* column = new QVBoxLayout(window.get());
        catcher = new KeyCatcher(window.get());
        catcher->setMinimumSize(200, 100);
        catcher->onInput = [this](const QByteArray& bytes) { typed += bytes; };
        field = new QLineEdit(window.get());
        column->addWidget(catcher);
        column->addWidget(field);
        window->show();
        activate(window.get());
    }

    static void activate(QWidget* top)
    {
        top->activateWindow();
        QApplication::setActiveWindow(top);
        processEventsUntil([top] { return top->isActiveWindow(); });
    }

    // Opens the new-folder sheet over the window and waits until it has the keyboard.
    NewFolderSheet* openSheet(const std::shared_ptr<Session>& session)
    {
        state->requestNewFolder(session->remoteTree(), session);
        NewFolderSheet* sheet = shown<NewFolderSheet>();
        if (!sheet)
            return nullptr;
        processEventsUntil([&] { return QApplication::focusWidget() == sheet->nameField(); });
        return sheet;
    }

    KeyCatcher* catcher = nullptr;
    QLineEdit* field = nullptr;
    QByteArray typed;
};

TEST_F(SheetFocusTest, AClosingSheetGivesTheKeyboardBackToTheWindowAndTheWidgetThatHeldIt)
{
    auto session = openSrv();
    struct Case {
        const char* what;
        std::function<void(NewFolderSheet&)> end;
    };
    const Case ends[] = {
        {"Return creates",
         [](NewFolderSheet& sheet) {
             sheet.nameField()->setText(QStringLiteral("logs"));
             QTest::keyClick(sheet.nameField(), Qt::Key_Return);
         }},
        {"Escape cancels", [](NewFolderSheet& sheet) { QTest::keyClick(sheet.nameField(), Qt::Key_Escape); }},
        {"the cancel button", [](NewFolderSheet& sheet) { sheet.cancelButton()->click(); }},
        {"closing the sheet's window", [this](NewFolderSheet&) { dialog()->reject(); }},
        {"the state ends it", [this](NewFolderSheet&) { state->dismissSheet(); }},
    };
    for (QWidget* holder : std::initializer_list<QWidget*>{catcher, field}) {
        for (const Case& c : ends) {
            SCOPED_TRACE(std::string(c.what) + (holder == catcher ? " over the terminal" : " over a field"));
            activate(window.get());
            holder->setFocus();
            ASSERT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == holder; }));
            NewFolderSheet* sheet = openSheet(session);
            ASSERT_TRUE(sheet);
            EXPECT_EQ(QApplication::activeWindow(), dialog()) << "the sheet takes the keyboard";
            // A window manager that hands the focus on by itself is not assumed: nothing is active
            // once the sheet has gone unless the sheet gives the keyboard back.
            QApplication::setActiveWindow(nullptr);
            c.end(*sheet);
            ASSERT_TRUE(processEventsUntil([&] { return !dialog(); }));
            EXPECT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == window.get(); }))
                << "the window was not activated again";
            EXPECT_TRUE(processEventsUntil([&] { return QApplication::focusWidget() == holder; }))
                << "the keyboard is with "
                << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                : "none");
        }
    }
}

// Keys and input-method text that reach the terminal's catcher while a sheet stands over its window
// (a window manager may leave the keyboard with the window) send nothing to the shell; once the
// sheet has gone they do again.
TEST_F(SheetFocusTest, KeysWhileASheetIsUpNeverReachTheTerminal)
{
    auto session = openSrv();
    catcher->setFocus();
    NewFolderSheet* sheet = openSheet(session);
    ASSERT_TRUE(sheet);
    QTest::keyClick(catcher, Qt::Key_Escape);
    QTest::keyClick(catcher, Qt::Key_Tab);
    QTest::keyClicks(catcher, QStringLiteral("ls"));
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("한"));
    QApplication::sendEvent(catcher, &commit);
    EXPECT_EQ(typed, QByteArray()) << "reached the terminal behind the sheet";
    EXPECT_TRUE(state->pendingNewFolder()) << "the sheet is still up";

    state->dismissSheet();
    ASSERT_TRUE(processEventsUntil([&] { return !dialog(); }));
    QTest::keyClick(catcher, Qt::Key_Escape);
    EXPECT_EQ(typed, QByteArray("\x1b"));
}

} // namespace
} // namespace tavik::test
