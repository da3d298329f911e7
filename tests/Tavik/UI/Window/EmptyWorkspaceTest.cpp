// The empty workspace's geometry, backdrop and import button; the split grip's size.
#include "UI/MainWindowFixture.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Features/DailyWord/DailyWordStore.h"
#include "Tavik/UI/Widgets/DayChange.h"
#include "Tavik/UI/Widgets/TextLines.h"
#include "Tavik/UI/Window/EmptyArtwork.h"
#include "Tavik/UI/Window/EmptyWorkspace.h"
#include "Tavik/UI/Window/SplitGrip.h"

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace tavik;
using namespace tavik::test;

namespace {

// Checks the empty workspace at two levels. Static helpers such as shownWord, layout,
// SplitGrip::length and dotCentres are called with plain numbers and compared with worked-out
// results, while other tests show a real EmptyWorkspace built on the fixture's state and read its
// child widgets or grabbed pixels. Geometry and colour checks depend on the window being shown at
// a known size first. Typography::shared() is process-wide, so the font scale one test sets is
// visible to the next unless it is put back.
class EmptyWorkspaceTest : public MainWindowFixture {};

// A line of the user's own that runs past four lines ends the fourth with "…"; a shorter one shows
// whole.
TEST_F(EmptyWorkspaceTest, TheDaysTextShowsFourLinesAtMostAndSaysWhenItWasCut)
{
    const QFont font = EmptyWorkspace::wordFont();
    const QString shortText = QStringLiteral("바다는 오늘도 조용하다");
    // A text that fits comes back unchanged, with no line break or ellipsis added.
    EXPECT_EQ(EmptyWorkspace::shownWord(shortText, font, 400, 4), shortText);

    QString longText;
    // Gives 410 characters, "word0 " to "word59 ". Four lines of 200 pixels would need over 100
    // characters each to hold them, so the text has to be cut.
    for (int i = 0; i < 60; ++i)
        longText += QStringLiteral("word%1 ").arg(i);
    const QString shown = EmptyWorkspace::shownWord(longText, font, 200, 4);
    const QStringList lines = shown.split(u'\n');
    // Stops the test here on a wrong count, since last() and first() below need a list that isn't
    // empty.
    ASSERT_EQ(lines.size(), 4) << shown.toStdString();
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("…"))) << shown.toStdString();
    // The ellipsis counts towards the width: the cut has to leave room for it within the 200
    // pixels.
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(lines.last()), 200);
    EXPECT_TRUE(longText.startsWith(lines.first())) << "it starts where the text starts";
}

// A window left open past midnight shows the new day's text.
TEST_F(EmptyWorkspaceTest, TheDaysTextTurnsAtMidnight)
{
    const auto& words = DailyWordStore::shared().words();
    const QDate evening(2026, 12, 16);
    const auto first = DailyWordStore::pick(words, evening);
    const auto next = DailyWordStore::pick(words, evening.addDays(1));
    // With the same text on both days the turn could not be seen, and an empty list gives no text
    // at all, so neither case can be tested.
    if (!first || !next || first->text == next->text)
        GTEST_SKIP() << "the list in use has one text for both days";
    EmptyWorkspace workspace(*state);
    show(workspace, QSize(1000, 800));
    // The clock stands still before midnight until the first text is read, however slow the run,
    // and the window shows the clock's day whatever the machine's date.
    auto now = std::make_shared<QDateTime>(evening, QTime(23, 59, 59, 800));
    // The lambda holds its own share of the QDateTime, so changing *now later moves the
    // workspace's clock without setting a new one.
    workspace.dayChange().setClock([now] { return *now; });
    emit workspace.dayChange().dayChanged();
    // Created after the emit above, so the count starts at zero and the wait below sees only the
    // turn at midnight.
    QSignalSpy turned(&workspace.dayChange(), &DayChange::dayChanged);
    workspace.resize(1001, 800); // the text of the clock's day, laid out anew
    // The label holds the text already broken into lines. The breaks are taken out, and only the
    // first eight characters are compared, because the end may have been cut.
    const auto shownText = [&] { return workspace.wordText()->text().remove(u'\n'); };
    EXPECT_TRUE(first->text.simplified().startsWith(shownText().left(8).simplified()));
    *now = QDateTime(evening.addDays(1), QTime(0, 0, 0, 100));
    // The clock has jumped from 200 ms before midnight to 100 ms after it. The signal has to come
    // from DayChange itself this time; 30 seconds is only the limit for a slow machine.
    ASSERT_TRUE(processEventsUntil([&] { return turned.size() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(next->text.simplified().startsWith(shownText().left(8).simplified()))
        << shownText().toStdString() << " / " << next->text.toStdString();
}

TEST_F(EmptyWorkspaceTest, LayoutFollowsTheAreaAndTheCatalogue)
{
    struct Case {
        QSizeF area;
        bool hasSites;
        double side, topInset, horizon;
    };
    // The expected horizon is (topInset + 0.62 × side) / height: (96 + 347.2) / 800 = 0.554, and
    // without sites (76 + 347.2) / 800 = 0.529. In low areas the side is what height leaves after
    // 96, so 200 gives 104, 100 gives 4 and 40 gives 0 rather than a negative. Height 0 can't be
    // divided by and yields 0.6; height 25 would give 24 / 25 = 0.96 but is held at 0.94.
    const Case cases[] = {
        {{1000, 800}, true, 560, 96, 0.554}, {{1000, 800}, false, 560, 76, 0.529},
        {{300, 200}, true, 104, 24, 0.4424}, {{300, 0}, true, 0, 24, 0.6},
        {{40, 40}, true, 0, 24, 0.6},        {{2000, 100}, true, 4, 24, 0.2648},
        {{1000, 25}, true, 0, 24, 0.94},
    };
    for (const Case& c : cases) {
        const auto layout = EmptyWorkspace::layout(c.area, c.hasSites);
        EXPECT_DOUBLE_EQ(layout.side, c.side) << c.area.width() << "x" << c.area.height();
        EXPECT_DOUBLE_EQ(layout.topInset, c.topInset) << c.area.width() << "x" << c.area.height();
        EXPECT_NEAR(layout.horizon, c.horizon, 1e-9) << c.area.width() << "x" << c.area.height();
    }
}

TEST_F(EmptyWorkspaceTest, ImportButtonReportsItsCountAndGoesOnceSitesExist)
{
    EmptyWorkspace view(*state);
    show(view, QSize(1000, 800));
    ASSERT_TRUE(view.importButton()->isVisible());
    EXPECT_EQ(view.importButton()->text(), QStringLiteral("~/.ssh/config에서 가져오기"));
    view.importButton()->click();
    EXPECT_EQ(banner(), QStringLiteral("사이트 0개를 가져왔다"));
    // Importing nothing leaves the button in place; it is the site added next that hides it.
    EXPECT_TRUE(view.importButton()->isVisible());
    addSite(serverSite());
    EXPECT_FALSE(view.importButton()->isVisible());
}

// However small the window, the day's text and the import button stand inside the area, below the
// artwork and clear of it: the artwork gives way to them.
TEST_F(EmptyWorkspaceTest, TheTextAndTheImportButtonStayInsideASmallArea)
{
    EmptyWorkspace view(*state);
    show(view, QSize(1000, 800));
    ASSERT_TRUE(view.importButton()->isVisible());
    // Restores the shared scale however the test ends, including a failed assertion.
    const auto scaleBack = qScopeGuard([] { Typography::shared().setScale(1.0); });
    for (const double scale : {1.0, 1.5, 2.0}) {
        Typography::shared().setScale(scale);
        for (const QSize area : {QSize(1000, 800), QSize(736, 430), QSize(500, 360), QSize(360, 420)}) {
            SCOPED_TRACE(std::to_string(scale) + " at " + std::to_string(area.width()) + "x" +
                         std::to_string(area.height()));
            view.resize(area);
            // Lets pending layout work from the new scale and size finish before any geometry is
            // read.
            QCoreApplication::processEvents();
            const QRect button = view.importButton()->geometry();
            EXPECT_TRUE(view.rect().contains(button))
                << button.y() << "+" << button.height() << " in " << area.height();
            // The label's parent is the widget placed in the view, so its geometry can be compared
            // with the button's. It may be hidden, in which case there is no position to check.
            const QWidget* word = view.wordText()->parentWidget();
            if (word->isVisible()) {
                EXPECT_LE(word->geometry().bottom(), button.top());
                EXPECT_TRUE(view.rect().contains(word->geometry()));
            }
        }
    }
}

TEST_F(EmptyWorkspaceTest, BackdropDarkensFromSkyToSea)
{
    EmptyWorkspace view(*state);
    show(view, QSize(1000, 800));
    const QImage image = view.grab().toImage();
    // Corners lie outside the artwork and the text: the gradient alone.
    const QColor top = image.pixelColor(2, 2);
    // Uses the image's own height, since a grab on a scaled screen has more pixels than the widget
    // has points.
    const QColor bottom = image.pixelColor(2, image.height() - 3);
    EXPECT_NEAR(top.blue(), EmptyWorkspace::skyHigh.blue(), 3);
    EXPECT_NEAR(bottom.blue(), EmptyWorkspace::seaDeep.blue(), 3);
}

TEST_F(EmptyWorkspaceTest, TheArtworkIsShownAndTurnsFromSkyToSeaAtItsHorizon)
{
    const auto& art = EmptyWorkspace::artwork();
    // Dereferencing an empty optional is undefined, so the test must stop here if there is no
    // artwork.
    ASSERT_TRUE(art.has_value());
    ASSERT_EQ(art->width(), art->height());
    const int side = art->width();
    // A column clear of the moon's path, the hills and the lighthouse.
    const int x = int(side * 0.82);
    // The two samples lie 2% of the side above and below the horizon, so for a side of 1000 they
    // are 40 pixels apart.
    const QColor sky = art->pixelColor(x, int(side * (EmptyArtwork::horizon - 0.02)));
    const QColor sea = art->pixelColor(x, int(side * (EmptyArtwork::horizon + 0.02)));
    EXPECT_EQ(sky.alpha(), 255);
    EXPECT_EQ(sea.alpha(), 255);
    EXPECT_GT(sky.blue(), sea.blue() + 20) << "the sky is lighter than the sea";
    EXPECT_EQ(art->pixelColor(0, 0).alpha(), 0) << "round, fading at the edge";

    EmptyWorkspace view(*state);
    show(view, QSize(1000, 800));
    QStringList texts;
    int pictures = 0;
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        texts << label->text();
        // A label showing text has a null pixmap, so only picture labels are counted.
        pictures += label->pixmap().isNull() ? 0 : 1;
    }
    EXPECT_EQ(pictures, 1);
    EXPECT_FALSE(texts.contains(QStringLiteral("Tavik"))) << "the picture takes the name's place";
}

TEST_F(EmptyWorkspaceTest, SplitGripLengthFollowsTheFontScale)
{
    // The length is 28 × scale, held between 24 and 48: 0.85 would give 23.8 and becomes 24, 1.7
    // gives 47.6 untouched, and 2.0 would give 56 and becomes 48.
    const std::pair<double, double> cases[] = {{0.85, 24},  {0.9, 25.2}, {1.0, 28},
                                               {1.1, 30.8}, {1.2, 33.6}, {1.35, 37.8},
                                               {1.5, 42},   {1.7, 47.6}, {2.0, 48}};
    for (const auto& [scale, length] : cases)
        EXPECT_NEAR(SplitGrip::length(scale), length, 1e-9) << scale;

    // gripSize() follows the shared scale, so it has to be 1.0 for the 28 expected below.
    Typography::shared().setScale(1.0);
    SplitGrip upright(true, false);
    SplitGrip flat(false, true);
    EXPECT_EQ(upright.gripSize(), QSizeF(6, 28));
    EXPECT_EQ(flat.gripSize(), QSizeF(28, 6));
    // Mouse events pass through the grip to whatever lies beneath it.
    EXPECT_TRUE(upright.testAttribute(Qt::WA_TransparentForMouseEvents));
    const auto dots = SplitGrip::dotCentres(QSizeF(28, 6), false);
    ASSERT_EQ(dots.size(), 3);
    // 3 points between dots of 1.8: centres 4.8 apart, the middle one at the centre.
    EXPECT_DOUBLE_EQ(dots[1].x(), 14);
    EXPECT_DOUBLE_EQ(dots[2].x() - dots[1].x(), 4.8);
    EXPECT_DOUBLE_EQ(dots[0].y(), 3);
    const auto column = SplitGrip::dotCentres(QSizeF(6, 28), true);
    EXPECT_DOUBLE_EQ(column[0].x(), 3);
    EXPECT_DOUBLE_EQ(column[1].y() - column[0].y(), 4.8);
    // Activating fades to the accent look.
    upright.setActive(true);
    // The fade needs the event loop to run, and the exact comparison requires it to end on 1.0
    // itself, not just near it.
    ASSERT_TRUE(processEventsUntil([&] { return upright.activeness() == 1.0; }));
}

} // namespace
