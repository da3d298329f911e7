// The window accessor and its modifiers, the main-window lookup, the scroll-bottom observer and
// the painted background.
#include "UI/MainWindowFixture.h"
#include "UI/WheelTurn.h"

#include "Tavik/UI/Terminal/ScrollBottomObserver.h"
#include "Tavik/UI/Window/MainWindow.h"
#include "Tavik/UI/Window/VisualEffectBackground.h"
#include "Tavik/UI/Window/WindowAccessor.h"

#include <QDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <functional>

using namespace tavik;
using namespace tavik::test;

namespace {

// One round of the event loop, then the pending deleteLater() calls: processEvents() alone doesn't
// deliver those deletions when no event loop is running, so they are sent by hand.
bool settleOnce()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

TEST(WindowAccessorTest, CalledOnceATurnAfterEnteringAWindowAndOnlyIfStillThere)
{
    QWidget window;
    QList<QWidget*> calls;
    auto* accessor = new WindowAccessor([&](QWidget* w) { calls.append(w); }, &window);
    window.show();
    EXPECT_TRUE(calls.isEmpty()); // not at once
    // The call comes from a later turn of the event loop, so the test polls for it instead of
    // reading the list straight after show().
    ASSERT_TRUE(processEventsUntil([&] { return !calls.isEmpty(); }));
    EXPECT_EQ(calls, (QList<QWidget*>{&window}));
    // Replacing the closure calls nothing; the new one serves the next entry.
    int replaced = 0;
    // The window is already shown and nothing enters it again, so the new closure has no occasion
    // to run and the old one stays at one call.
    accessor->setConfigure([&](QWidget*) { ++replaced; });
    settleOnce();
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(calls.size(), 1);

    // Entering and leaving before the next turn: nothing.
    QWidget other;
    int late = 0;
    auto* leaving = new WindowAccessor([&](QWidget*) { ++late; }, &other);
    other.show();
    // Hidden before any event is processed, so a call still waiting from show() finds the accessor
    // gone. The two turns that follow give such a call every chance to arrive before the count is
    // read.
    leaving->hide();
    settleOnce();
    settleOnce();
    EXPECT_EQ(late, 0);
}

TEST(WindowAccessorTest, MainWindowTagAndLookup)
{
    // Must come before anything is tagged: with no tagged window the lookup finds nothing and
    // returns false.
    EXPECT_FALSE(MainWindow::focusExisting());
    QWidget first;
    QWidget second;
    auto* content = new QWidget(&second);
    // The tag lands on the window that holds the content, not on the content itself, and only in a
    // later turn. The first window, shown earlier, must stay untagged.
    WindowAccessor::tagsAsMainWindow(content);
    first.show();
    second.show();
    ASSERT_TRUE(processEventsUntil([&] { return second.property(MainWindow::propertyName).isValid(); }));
    EXPECT_EQ(second.property(MainWindow::propertyName).toString(), QStringLiteral("tavik.main"));
    EXPECT_FALSE(first.property(MainWindow::propertyName).isValid());
    // Hidden first, so that a true result also proves the lookup finds a hidden window and shows
    // it again.
    second.hide();
    EXPECT_TRUE(MainWindow::focusExisting());
    EXPECT_TRUE(second.isVisible());
}

TEST(WindowAccessorTest, ResizableSheetKeepsItsBounds)
{
    QDialog sheet;
    auto* layout = new QVBoxLayout(&sheet);
    // SetFixedSize makes the layout pin the dialog to its size hint. The bounds set through the
    // body have to win over that, or none of the resizes below would take effect.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* body = new QWidget(&sheet);
    layout->addWidget(body);
    WindowAccessor::resizableSheet(body, 500, 260);
    sheet.show();
    ASSERT_TRUE(processEventsUntil([&] { return sheet.minimumSize() == QSize(500, 260); }));
    EXPECT_EQ(sheet.maximumSize(), QSize(4000, 4000));
    // QWidget::resize() clamps to the minimum and maximum, so 300 by 100 becomes 500 by 260 and
    // 5000 by 5000 becomes 4000 by 4000. A size in between is kept as given.
    sheet.resize(300, 100);
    EXPECT_EQ(sheet.size(), QSize(500, 260));
    sheet.resize(5000, 5000);
    EXPECT_EQ(sheet.size(), QSize(4000, 4000));
    sheet.resize(800, 600);
    EXPECT_EQ(sheet.size(), QSize(800, 600));
}

// A document 1000 points tall in a scroll area 300 points tall, with an observer inside it whose
// reports are collected.
class ScrollBottomObserverTest : public ::testing::Test {
protected:
    // Without a frame or a horizontal scroll bar the viewport is the full 300 points tall, so the
    // vertical bar runs from 0 to 1000 - 300 = 700. The figures in the tests rest on this.
    void SetUp() override
    {
        area.setFrameShape(QFrame::NoFrame);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* document = new QWidget;
        document->setFixedSize(200, 1000);
        area.setWidget(document);
        observer = new ScrollBottomObserver(document);
        observer->onUserScroll = [this](const TerminalScrollPosition& p) { reports.append(p); };
        area.resize(220, 300);
        area.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    }

    QScrollArea area;
    ScrollBottomObserver* observer = nullptr;
    QList<TerminalScrollPosition> reports;
};

TEST_F(ScrollBottomObserverTest, ReportsOnlyTheUsersScrolls)
{
    ASSERT_EQ(observer->observed(), &area);
    const int viewport = area.viewport()->height();
    QScrollBar* bar = area.verticalScrollBar();
    // The program's own scroll: no report.
    bar->setValue(100);
    EXPECT_TRUE(reports.isEmpty());
    // triggerAction() emits actionTriggered, as a user's scroll does, while setValue() doesn't. At
    // the maximum the visible end is 700 + 300 = 1000, equal to the content's end.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.last(), (TerminalScrollPosition{1000, 1000}));
    // A fixed page step makes the result predictable: 700 - 200 = 500, and with the viewport's 300
    // the visible end is 800.
    bar->setPageStep(200);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports.last(), (TerminalScrollPosition{1000, double(1000 - 200)}));
    EXPECT_EQ(viewport + bar->value(), 800);

    // Moved into another scroll area: observes that one only, with its own two watches.
    QScrollArea second;
    auto* otherDocument = new QWidget;
    otherDocument->setFixedSize(200, 600);
    second.setWidget(otherDocument);
    second.resize(220, 300);
    second.show();
    observer->setParent(otherDocument);
    // setParent() hides a widget, so it has to be shown again after each move.
    observer->show();
    EXPECT_EQ(observer->observed(), &second);
    EXPECT_EQ(observer->observationCount(), 2);
    const qsizetype before = reports.size();
    // The old bar stands at 500 and really moves to 0 here, so the silence shows that its watches
    // are gone.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(reports.size(), before);
    second.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_EQ(reports.last().contentEnd, 600);

    // Outside any scroll area: never.
    QWidget plain;
    // The plain widget now owns the observer and deletes it when the test ends, so the fixture's
    // pointer must not be used after that.
    observer->setParent(&plain);
    plain.show();
    observer->show();
    EXPECT_FALSE(observer->observed());
    EXPECT_EQ(observer->observationCount(), 0);
}

// A turn of the wheel or a key that goes past the end moves nothing; the program's own scroll after
// it is still the program's.
TEST_F(ScrollBottomObserverTest, AUserActionThatMovesNothingLeavesTheNextProgramScrollUnreported)
{
    QScrollBar* bar = area.verticalScrollBar();
    const struct {
        const char* what;
        // Picks the end of the range where the action has nowhere left to go.
        bool atEnd;
        std::function<void()> act;
    } cases[] = {
        {"a wheel turn down at the end", true, [&] { turnWheelOver(area.viewport(), -120); }},
        {"a wheel turn up at the top", false, [&] { turnWheelOver(area.viewport(), 120); }},
        {"the jump to the end at the end", true,
         [&] { bar->triggerAction(QAbstractSlider::SliderToMaximum); }},
        {"a step down at the end", true, [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); }},
        {"a page down at the end", true, [&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); }},
        {"the key Page Down at the end", true, [&] { QTest::keyClick(&area, Qt::Key_PageDown); }},
        {"the key Down at the end", true, [&] { QTest::keyClick(&area, Qt::Key_Down); }},
        {"the jump to the top at the top", false,
         [&] { bar->triggerAction(QAbstractSlider::SliderToMinimum); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bar->setValue(c.atEnd ? bar->maximum() : bar->minimum());
        reports.clear();
        c.act();
        // Guards the case itself: had the action moved the bar, the checks around it would prove
        // nothing.
        ASSERT_EQ(bar->value(), c.atEnd ? bar->maximum() : bar->minimum()) << "the action moves nothing";
        EXPECT_TRUE(reports.isEmpty());
        // Half of 700 is 350, a real move from either end. If the idle action had left a mark
        // behind, this scroll would be reported as the user's.
        bar->setValue(bar->maximum() / 2);
        EXPECT_TRUE(reports.isEmpty()) << "the program's scroll was reported as the user's";
    }
    // A user's action that does move is still told, at once.
    bar->setValue(bar->maximum());
    reports.clear();
    turnWheelOver(area.viewport(), 120);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_LT(reports.last().visibleEnd, reports.last().contentEnd);
}

TEST(VisualEffectBackgroundTest, PaintsItsMaterialAndTakesNoClicks)
{
    VisualEffectBackground background(VisualEffectBackground::Material::sidebar,
                                      VisualEffectBackground::Blending::behindWindow);
    background.resize(40, 40);
    // Mouse events pass through to whatever lies beneath the background.
    EXPECT_TRUE(background.testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage image = background.grab().toImage();
    // The centre pixel of the 40 by 40 widget, drawn by grab() without showing it. rgb() leaves
    // the alpha out of the comparison.
    EXPECT_EQ(image.pixelColor(20, 20).rgb(), background.fillColour().rgb());
    // Both values change together, and the next grab must paint the new fill colour.
    background.setMaterial(VisualEffectBackground::Material::regular,
                           VisualEffectBackground::Blending::withinWindow);
    EXPECT_EQ(background.material(), VisualEffectBackground::Material::regular);
    EXPECT_EQ(background.blending(), VisualEffectBackground::Blending::withinWindow);
    EXPECT_EQ(background.grab().toImage().pixelColor(20, 20).rgb(), background.fillColour().rgb());
}

} // namespace
