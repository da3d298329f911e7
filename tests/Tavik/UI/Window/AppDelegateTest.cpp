/*
 * Checks what the application delegate does when asked to quit or reopen, and what its quit
 * question says. The delegate works through callbacks that the tests replace, recording the calls
 * to prove their order. Where the real message box is wanted, a zero timer is queued before the
 * blocking call, so it fires inside the box's own event loop, reads the texts and clicks a button.
 */
#include "Tavik/UI/Window/AppDelegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace tavik;

namespace {

TEST(AppDelegateTest, QuitAsksOnlyWithConnectedSessionsAndFlushesFirst)
{
    struct Row {
        int connected;
        std::optional<bool> answer; // none: no question expected
        AppDelegate::TerminateReply reply;
    };
    const Row rows[] = {
        {0, std::nullopt, AppDelegate::TerminateReply::terminateNow},
        {1, true, AppDelegate::TerminateReply::terminateNow},
        {2, false, AppDelegate::TerminateReply::terminateCancel},
    };
    // Each row gets a new delegate and an empty event list. For {2, false} the list must read
    // flush, count, ask 2: the flush comes before the question, so it happens even when the answer
    // cancels the quit.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.connected);
        AppDelegate delegate;
        QStringList events;
        delegate.onWillTerminate = [&] { events << "flush"; };
        delegate.connectedSessionCount = [&] {
            events << "count";
            return row.connected;
        };
        delegate.confirmQuit = [&](int n) {
            events << QStringLiteral("ask %1").arg(n);
            // The fallback matters only if a question comes up where none is expected; the extra
            // "ask" entry then fails the comparison below.
            return row.answer.value_or(false);
        };
        EXPECT_EQ(delegate.applicationShouldTerminate(), row.reply);
        QStringList expected{"flush", "count"};
        if (row.answer) {
            expected << QStringLiteral("ask %1").arg(row.connected);
        }
        EXPECT_EQ(events, expected);
    }
}

TEST(AppDelegateTest, DefaultsAreHarmlessAndReopenAnswersNo)
{
    AppDelegate delegate;
    // An unset count can still be called and gives 0, so the quit that follows goes through
    // without a modal question, which would wait here for an answer.
    EXPECT_EQ(delegate.connectedSessionCount(), 0);
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateNow);
    int reopened = 0;
    delegate.reopenMainWindow = [&] { ++reopened; };
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(true));
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));
    // The callback ran for both values of the argument, and the reply was false both times.
    EXPECT_EQ(reopened, 2);
}

TEST(AppDelegateTest, WarningNamesTheCountAndItsButtons)
{
    EXPECT_EQ(AppDelegate::quitMessage(2), QStringLiteral("2개의 세션이 연결되어 있습니다."));
    for (const auto& [button, expected] : {std::pair{"종료", true}, std::pair{"취소", false}}) {
        QStringList seen;
        QTimer::singleShot(0, [&, button = QString::fromUtf8(button)] {
            auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(alert, nullptr);
            seen << alert->text() << alert->informativeText();
            // The texts are gathered before any click, because a click closes the box.
            for (QAbstractButton* candidate : alert->buttons()) {
                seen << candidate->text();
            }
            for (QAbstractButton* candidate : alert->buttons()) {
                if (candidate->text() == button) {
                    candidate->click();
                }
            }
        });
        EXPECT_EQ(AppDelegate::askToQuit(3), expected) << button;
        // The comparison includes the order of the buttons, and as seen starts empty it also
        // proves that the timer met the box.
        EXPECT_EQ(seen, (QStringList{"3개의 세션이 연결되어 있습니다.", "Tavik를 종료하시겠습니까?", "종료",
                                     "취소"}));
    }
}

TEST(AppDelegateTest, TheQuestionSaysWhatQuittingLeavesOfTransfersUnderWay)
{
    // The delegate asks its own count when the question comes up, not when it is installed.
    AppDelegate delegate;
    // Still 0 when the callback is installed and 102 just before the quit, so the 102 in the text
    // can only come from a call made at question time.
    int transfers = 0;
    delegate.connectedSessionCount = [] { return 2; };
    delegate.transfersUnderWay = [&] { return transfers; };
    QString detail;
    QTimer::singleShot(0, [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), QStringLiteral("2개의 세션이 연결되어 있습니다."));
        detail = alert->informativeText();
        // Picks the cancel button by its text, whichever end of the list it is at; this relies on
        // the box having just two buttons.
        alert->buttons().constFirst()->text() == QStringLiteral("취소")
            ? alert->buttons().constFirst()->click()
            : alert->buttons().constLast()->click();
    });
    transfers = 102;
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateCancel);
    // Nothing it cannot keep: a server that does not answer keeps the temporary files it was writing.
    EXPECT_EQ(detail,
              QStringLiteral("전송 102건이 아직 끝나지 않았습니다. 종료하면 그 파일은 서버에 도착하지 "
                             "않습니다. 쓰던 임시 파일은 지우려 하지만 서버가 답하지 않으면 남을 수 "
                             "있습니다. 제자리에 쓰던 파일은 완성되지 않은 채 남습니다.\nTavik를 "
                             "종료하시겠습니까?"));
    // With no transfers the detail is the closing question alone, without the part about
    // unfinished files.
    EXPECT_EQ(AppDelegate::quitDetail(0), QStringLiteral("Tavik를 종료하시겠습니까?"));
}

} // namespace
