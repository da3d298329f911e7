// The right-hand pane's tabs, counts, focus frame and the memo pane.
#include "UI/MainWindowFixture.h"

#include "Tavik/Core/Memos/MemoStore.h"
#include "Tavik/Features/Console/ConsoleRecorder.h"
#include "Tavik/UI/Window/FocusFrame.h"
#include "Tavik/UI/Window/MemoPane.h"
#include "Tavik/UI/Window/RightPane.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPlainTextEdit>

using namespace tavik;
using namespace tavik::test;

namespace {

// Checks the right-hand pane against a live session, mostly by changing one side and reading the
// other. Input, scraps, memos, tab choice and focus are set through the session or the stores, and
// the pane's segments, content and frame are then expected to agree; clicks and edits run the
// opposite way. Most checks read the result straight after the change without running the event
// loop, so they rely on updates arriving synchronously. The pane is built on the fixture's shared
// state and on a session that has to exist first.
class RightPaneTest : public MainWindowFixture {};

TEST_F(RightPaneTest, SegmentsCountTheRecorderAndTheMemo)
{
    auto session = openSession();
    RightPane pane(*state, session, PaneID::remoteFiles);
    show(pane, QSize(500, 400));
    EXPECT_EQ(pane.segmentTexts(), (QStringList{QStringLiteral("원격"), QStringLiteral("명령 0"),
                                                QStringLiteral("스크랩 0"), QStringLiteral("메모 0")}));
    // Each input ends in a carriage return and adds one to the command count, so three calls take
    // it from 0 to 3.
    session->console()->noteInput(QByteArrayLiteral("ls\r"), false);
    session->console()->noteInput(QByteArrayLiteral("pwd\r"), false);
    session->console()->noteInput(QByteArrayLiteral("id\r"), false);
    // The memo count is of lines, and the empty line after a final newline counts too: "first
    // line\n" gives 2.
    state->memoStore().set(QStringLiteral("first line\n"), session->site().id);
    EXPECT_EQ(pane.segmentTexts(), (QStringList{QStringLiteral("원격"), QStringLiteral("명령 3"),
                                                QStringLiteral("스크랩 0"), QStringLiteral("메모 2")}));
    session->console()->addScrap(QStringLiteral("kept"));
    EXPECT_EQ(pane.segmentTexts()[2], QStringLiteral("스크랩 1"));

    // The picker and the session's tab follow each other.
    pane.segment(RightPaneTab::memos)->click();
    // No event loop runs between the click and this check, so the click has to reach the session
    // directly.
    EXPECT_EQ(session->rightTab(), RightPaneTab::memos);
    EXPECT_TRUE(qobject_cast<MemoPane*>(pane.content()));
    session->setRightTab(RightPaneTab::scraps);
    EXPECT_TRUE(pane.segment(RightPaneTab::scraps)->isChecked());
}

TEST_F(RightPaneTest, SerialConsoleHasNoRemoteTab)
{
    EXPECT_EQ(RightPane::tabs(true),
              (QList<RightPaneTab>{RightPaneTab::commands, RightPaneTab::scraps, RightPaneTab::memos}));
    EXPECT_EQ(RightPane::pickerWidth(true), 250);
    EXPECT_EQ(RightPane::pickerWidth(false), 330);
    Site site = serverSite(QStringLiteral("board"));
    site.kind = SiteKind::serial;
    auto session = makeSession(site);
    // With no remote tab to show, a serial session has to start on a tab that its picker offers.
    EXPECT_EQ(session->rightTab(), RightPaneTab::commands);
    RightPane pane(*state, session, PaneID::remoteFiles);
    EXPECT_EQ(pane.segmentTexts().size(), 3);
    // Asking for a tab the picker lacks gives null, so callers must check before using the
    // segment.
    EXPECT_FALSE(pane.segment(RightPaneTab::remote));
}

TEST_F(RightPaneTest, ClickAnywhereGivesThePaneTheFocusAndTheFrameFollows)
{
    auto session = openSession(QStringLiteral("web"), RiskLevel::development, SiteColor::teal);
    // The memo tab is chosen before the pane is built, so that its content holds the text editor
    // looked up below.
    session->setRightTab(RightPaneTab::memos);
    RightPane pane(*state, session, PaneID::remoteFiles);
    show(pane, QSize(500, 400));
    ASSERT_EQ(session->focus(), PaneID::terminal);
    EXPECT_FALSE(pane.frame()->isFocused());
    EXPECT_EQ(pane.frame()->borderWidth(), 1.0);
    auto* editor = pane.content()->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(editor);
    // A text editor takes its mouse events on its viewport, so the click goes there. It lands on a
    // nested child, yet the whole pane must gain the focus.
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(session->focus(), PaneID::remoteFiles);
    EXPECT_TRUE(pane.frame()->isFocused());
    EXPECT_EQ(pane.frame()->borderWidth(), 1.8);
    EXPECT_EQ(pane.frame()->borderColour(), color(SiteColor::teal));
    // The frame must let the mouse through to the widgets beneath it, or it could swallow clicks
    // meant for the content.
    EXPECT_TRUE(pane.frame()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// The focus frame is drawn in the site's colour as it is now: a colour or a risk level changed
// while the session is open reaches it at once.
TEST_F(RightPaneTest, TheFrameFollowsTheSitesColourAndRisk)
{
    auto session = openSession(QStringLiteral("web"), RiskLevel::development, SiteColor::teal);
    RightPane pane(*state, session, PaneID::remoteFiles);
    show(pane, QSize(500, 400));
    session->setFocus(PaneID::remoteFiles);
    ASSERT_EQ(pane.frame()->borderColour(), color(SiteColor::teal));
    struct Case {
        const char* change;
        RiskLevel risk;
        SiteColor colour;
        // The expected colour is kept apart from the site's own because production overrides it:
        // orange at production shows red.
        SiteColor shown;
    };
    // The order matters, as each case starts from the site the one before left in the store. The
    // last leaves production and expects purple, which proves that the red does not stick.
    const Case cases[] = {
        {"another colour", RiskLevel::development, SiteColor::orange, SiteColor::orange},
        {"production", RiskLevel::production, SiteColor::orange, SiteColor::red},
        {"back to staging", RiskLevel::staging, SiteColor::purple, SiteColor::purple},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        Site site = *store->site(session->site().id);
        site.settings.risk = c.risk;
        site.settings.color = c.colour;
        // A returned value means the store refused the update, so an empty result is the success
        // checked for here.
        ASSERT_FALSE(store->update(site).has_value());
        QApplication::processEvents();
        EXPECT_EQ(pane.frame()->borderColour(), color(c.shown));
    }
}

TEST_F(RightPaneTest, MemoEditsReachTheStoreAndAnEmptyTextRemovesTheMemo)
{
    auto session = openSession();
    const QUuid siteID = session->site().id;
    MemoPane pane(state->memoStore(), siteID);
    EXPECT_EQ(
        pane.editor()->placeholderText(),
        QStringLiteral(
            "작업 메모 - 이 사이트에 남기실 메모를 작성하세요. 이 메모는 앱을 재실행해도 남아있습니다."));
    pane.editor()->setPlainText(QStringLiteral("backup at 02:00\nask ops"));
    EXPECT_EQ(state->memoStore().memo(siteID), QStringLiteral("backup at 02:00\nask ops"));
    EXPECT_EQ(state->memoStore().lineCount(siteID), 2);
    pane.editor()->clear();
    // An emptied memo counts 0 lines, although counting newlines plus one, which gives 2 for the
    // text above, would give 1.
    EXPECT_EQ(state->memoStore().lineCount(siteID), 0);
    EXPECT_TRUE(state->memoStore().memo(siteID).isEmpty());
    // A change made elsewhere shows in the editor.
    state->memoStore().set(QStringLiteral("from elsewhere"), siteID);
    EXPECT_EQ(pane.editor()->toPlainText(), QStringLiteral("from elsewhere"));
}

} // namespace
