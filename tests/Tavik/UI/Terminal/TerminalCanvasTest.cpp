// Painting of the terminal document, selection by mouse, fitting, copying and following the output.
#include "UI/MainWindowFixture.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Features/Terminal/TerminalAppearance.h"
#include "Tavik/Features/Terminal/TerminalModel.h"
#include "Tavik/UI/Terminal/AnsiColor.h"
#include "Tavik/UI/Terminal/KeyCatcher.h"
#include "Tavik/UI/Terminal/TerminalCanvas.h"
#include "Tavik/UI/Terminal/TerminalDocumentView.h"
#include "Tavik/UI/Terminal/TerminalPane.h"
#include "Tavik/UI/Terminal/TerminalSurface.h"
#include "UI/Terminal/PaneSizes.h"

#include "Tavik/App/TerminalMetrics.h"
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

using namespace tavik;
using namespace tavik::test;

namespace {

TEST(AnsiColorTable, NamedCubeAndGreys)
{
    const auto rgb = [](double r, double g, double b) {
        return QColor::fromRgbF(float(r), float(g), float(b));
    };
    const std::pair<int, QColor> cases[] = {
        {0, rgb(0.11, 0.11, 0.11)},
        {1, rgb(0.80, 0.32, 0.28)},
        {7, rgb(0.85, 0.85, 0.85)},
        {9, rgb(0.92, 0.44, 0.40)},
        {15, rgb(1, 1, 1)},
        {16, rgb(0, 0, 0)},
        {196, rgb(1, 0, 0)},
        {21, rgb(0, 0, 1)},
        {17, rgb(0, 0, 95 / 255.0)},
        {231, rgb(1, 1, 1)},
        {232, rgb(8 / 255.0, 8 / 255.0, 8 / 255.0)},
        {255, rgb(238 / 255.0, 238 / 255.0, 238 / 255.0)},
    };
    for (const auto& [index, colour] : cases)
        EXPECT_EQ(ansiColor(std::uint8_t(index)).rgb(), colour.rgb()) << index;
}

TEST(TerminalGrid, FitsColumnsAndRowsToTheSurface)
{
    struct Case {
        QSizeF size;
        QSize grid;
    };
    // 335 points hold 20 whole rows of 16.5 and 5.0 points to spare.
    for (const Case& c :
         {Case{{812, 668}, {100, 40}}, Case{{811, 668}, {99, 40}}, Case{{812, 335}, {100, 20}},
          Case{{812, 330}, {100, 20}}, Case{{100, 50}, {20, 5}}, Case{{0, 0}, {20, 5}}})
        EXPECT_EQ(TerminalSurface::gridSize(c.size, 8, 16.5), c.grid)
            << c.size.width() << "x" << c.size.height();
}

class TerminalCanvasTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        Typography::shared().setScale(1.0);
        TerminalAppearance::shared().setIsPureBlack(false);
        session = openSession(QStringLiteral("web-01"));
        shell = shellOf(session);
        ASSERT_TRUE(shell);
        pane = std::make_unique<TerminalPane>(*state, session);
        show(*pane, QSize(700, 420));
        surface = pane->surface();
        document = surface->canvas()->document();
        QGuiApplication::clipboard()->clear();
        // The session's own connection lines go; the screen starts empty at its top row.
        shell->outputNow(QByteArray("\x1b[H\x1b[2J"));
        top = int(engine().scrollback().size());
    }
    void TearDown() override
    {
        pane.reset();
        MainWindowFixture::TearDown();
    }
    const VTEngine& engine() const { return session->terminal()->engine(); }
    // The centre of a cell in document coordinates.
    QPointF cellCentre(int line, int column) const
    {
        return QPointF(TerminalDocumentView::insetX + (column + 0.5) * document->cellWidth(),
                       (line + 0.5) * document->lineHeight());
    }
    QImage render() const { return document->grab().toImage(); }
    // Output shows at the surface's next frame.
    void nextFrame() const
    {
        ASSERT_TRUE(processEventsUntil([&] { return !surface->hasPendingFrame(); }));
    }

    std::shared_ptr<Session> session;
    std::shared_ptr<FakeTerminalChannel> shell;
    std::unique_ptr<TerminalPane> pane;
    TerminalSurface* surface = nullptr;
    TerminalDocumentView* document = nullptr;
    int top = 0; // the document line of the screen's first row
};

TEST_F(TerminalCanvasTest, CellsPaintTheirColours)
{
    // Red background on two spaces, an inverse space with the default pen, then plain text.
    shell->outputNow(QByteArray("\x1b[41m  \x1b[0m\x1b[7m \x1b[0m  abc\r\n"));
    ASSERT_EQ(engine().buffer()[0][0].background, 1);
    ASSERT_EQ(engine().buffer()[0][2].inverse(), true);
    session->setFocus(PaneID::remoteFiles); // a hollow cursor keeps the cells below clear
    const QImage image = render();
    const auto at = [&](int line, int column) {
        const QPointF p = cellCentre(line, column);
        return image.pixelColor(int(p.x()), int(p.y()));
    };
    EXPECT_EQ(at(top, 0).rgb(), ansiColor(1).rgb());
    EXPECT_EQ(at(top, 1).rgb(), ansiColor(1).rgb());
    EXPECT_EQ(at(top, 2).rgb(), ansiColor(7).rgb());
    // Background 0 shows the terminal background.
    const QColor soft = QColor::fromRgbF(22 / 255.f, 24 / 255.f, 28 / 255.f);
    EXPECT_EQ(at(top, 3).rgb(), soft.rgb());
    EXPECT_EQ(at(top + 3, 30).rgb(), soft.rgb());
    TerminalAppearance::shared().setIsPureBlack(true);
    EXPECT_EQ(render().pixelColor(int(cellCentre(top + 3, 30).x()), int(cellCentre(top + 3, 30).y())).rgb(),
              QColor(Qt::black).rgb());
    TerminalAppearance::shared().setIsPureBlack(false);
}

TEST_F(TerminalCanvasTest, SelectionPaintsItsCellsAndAWideCharacterByItsFirstCell)
{
    shell->outputNow(QByteArray("ab\xed\x95\x9c"
                                "cd"));
    // Columns: a b 한 (two cells) c d. Select from column 3 (the wide character's second half) to 6.
    surface->setSelection(TerminalSelection{{top, 3}, {top, 6}});
    const QImage image = render();
    const auto at = [&](int column) {
        const QPointF p = cellCentre(top, column);
        return image.pixelColor(int(p.x()), int(top * document->lineHeight()) + 2);
    };
    const QColor selected = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    EXPECT_NE(at(2).rgb(), selected.rgb()); // the wide character starts outside
    EXPECT_NE(at(3).rgb(), selected.rgb());
    EXPECT_EQ(at(4).rgb(), selected.rgb());
    EXPECT_EQ(at(5).rgb(), selected.rgb());
    EXPECT_NE(at(6).rgb(), selected.rgb()); // the end boundary is not selected
}

TEST_F(TerminalCanvasTest, ASelectionCoversTheWholeWidthOfAShortLineInTheScrollback)
{
    // "ab" scrolls off the screen; the scrollback keeps it only as long as its text.
    shell->outputNow("ab\r\n" + QByteArray(engine().rows() - 1, '\n'));
    nextFrame();
    ASSERT_EQ(int(engine().scrollback().size()), top + 1);
    ASSERT_LT(engine().scrollback().back().size(), std::size_t(engine().columns()));
    surface->setSelection(TerminalSelection{{top, 1}, {top + 1, 3}});
    const QImage image = render();
    const auto at = [&](int line, int column) {
        const QPointF p = cellCentre(line, column);
        return image.pixelColor(int(p.x()), int(line * document->lineHeight()) + 2).rgb();
    };
    const QRgb selected = QColor::fromRgbF(0.8f, 0.8f, 0.8f).rgb();
    EXPECT_NE(at(top, 0), selected);
    EXPECT_EQ(at(top, 1), selected);
    EXPECT_EQ(at(top, 2), selected);
    EXPECT_EQ(at(top, engine().columns() - 1), selected);
    EXPECT_EQ(at(top + 1, 2), selected);
    EXPECT_NE(at(top + 1, 3), selected);
}

TEST_F(TerminalCanvasTest, DraggingSelectsAndCopyPutsTheTextOnTheClipboard)
{
    shell->outputNow(QByteArray("hello world\r\nsecond line"));
    const auto drag = [&](QPointF from, QPointF to) {
        QTest::mousePress(document, Qt::LeftButton, {}, from.toPoint());
        QMouseEvent move(QEvent::MouseMove, to, document->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(document, &move);
        QTest::mouseRelease(document, Qt::LeftButton, {}, to.toPoint());
    };
    // From the left edge of "w" to the boundary after "second" on the next line, backwards.
    const double w = document->cellWidth();
    const double l = document->lineHeight();
    const QPointF start(TerminalDocumentView::insetX + 6 * w + 1, l * (top + 0.5));
    const QPointF end(TerminalDocumentView::insetX + 6 * w + 1, l * (top + 1.5));
    drag(end, start);
    ASSERT_TRUE(surface->selection());
    EXPECT_EQ(surface->selection()->anchor, (TerminalSelection::Position{top + 1, 6}));
    EXPECT_EQ(surface->selection()->focus, (TerminalSelection::Position{top, 6}));
    ASSERT_TRUE(surface->copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("world\nsecond"));
    EXPECT_EQ(session->focus(), PaneID::terminal);

    // A click without a drag clears the selection; copying then does nothing.
    QTest::mouseClick(document, Qt::LeftButton, {}, start.toPoint());
    EXPECT_FALSE(surface->selection());
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(surface->copySelection());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST_F(TerminalCanvasTest, PositionsClampToTheDocument)
{
    const int columns = engine().columns();
    const int lines = int(engine().scrollback().size()) + engine().rows();
    const double w = document->cellWidth();
    EXPECT_EQ(document->position({-50, -50}), (TerminalSelection::Position{0, 0}));
    // The right half of the last cell lies after it.
    EXPECT_EQ(document->position({TerminalDocumentView::insetX + (columns - 0.3) * w, 1}),
              (TerminalSelection::Position{0, columns}));
    EXPECT_EQ(document->position({1e6, 1e6}), (TerminalSelection::Position{lines - 1, columns}));
}

TEST(TerminalDocument, SelectAllAndDocumentLines)
{
    auto model = std::make_shared<TerminalModel>();
    model->engine().resize(24, 80);
    TerminalSurface surface(model);
    QByteArray output;
    for (int i = 0; i < 26; ++i)
        output += "line " + QByteArray::number(i) + "\r\n";
    model->engine().feed(output);
    ASSERT_EQ(model->engine().scrollback().size(), 3u);
    ASSERT_EQ(model->engine().rows(), 24);
    surface.selectAll();
    ASSERT_TRUE(surface.selection());
    EXPECT_EQ(surface.selection()->anchor, (TerminalSelection::Position{0, 0}));
    EXPECT_EQ(surface.selection()->focus, (TerminalSelection::Position{26, 80}));
    // Past the end: only the lines that exist; wide characters keep their placeholder.
    const auto lines = surface.documentLines(25, 40);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 7), U"line 25");
    EXPECT_EQ(lines[0].size(), 80u);
    EXPECT_EQ(surface.documentLines(-3, 0).size(), 1u);
    model->engine().feed("\xed\x95\x9c");
    const auto wide = surface.documentLines(26, 26);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].substr(0, 2), std::u32string(U"\uD55C") + char32_t(0));
}

TEST_F(TerminalCanvasTest, FollowsTheOutputUntilTheUserScrollsAway)
{
    QByteArray output;
    for (int i = 0; i < 200; ++i)
        output += "row " + QByteArray::number(i) + "\r\n";
    shell->outputNow(output);
    nextFrame();
    TerminalCanvas* canvas = surface->canvas();
    QScrollBar* bar = canvas->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(canvas->isAtBottom());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(surface->jumpButton()->isVisible());
    // Less than a line up: still following.
    bar->setValue(bar->maximum() - int(document->lineHeight() / 2));
    EXPECT_TRUE(surface->isFollowing());
    // Far up: following stops, and new output leaves the view where it is.
    bar->setValue(bar->maximum() / 2);
    EXPECT_FALSE(surface->isFollowing());
    EXPECT_TRUE(surface->jumpButton()->isVisible());
    const int held = bar->value();
    shell->outputNow(QByteArray("more\r\n"));
    nextFrame();
    EXPECT_EQ(bar->value(), held);
    // The jump button brings the newest output back.
    surface->jumpButton()->click();
    EXPECT_TRUE(surface->isFollowing());
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(surface->jumpButton()->isVisible());
}

TEST_F(TerminalCanvasTest, OutputShowsAtMostOncePerFrameAndPaintsOnlyTheLinesThatChanged)
{
    struct PaintWatch : QObject {
        int paints = 0;
        QRect last;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                ++paints;
                last = static_cast<QPaintEvent*>(event)->rect();
            }
            return false;
        }
    } watch;
    session->setFocus(PaneID::remoteFiles); // a cursor that does not blink
    nextFrame();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(20));
    document->installEventFilter(&watch);

    // After a quiet spell the first output shows at once; what follows within the frame waits for
    // the next one, however many turns of the event loop it takes.
    shell->outputNow(QByteArray("first\r\n"));
    nextFrame();
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.paints, 1);
    surface->setFrameInterval(60'000);
    for (int i = 0; i < 10; ++i) {
        shell->outputNow(QByteArray("more\r\n"));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(watch.paints, 1);
    EXPECT_TRUE(surface->hasPendingFrame());
    surface->setFrameInterval(0);
    nextFrame();
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.paints, 2);

    // A key's echo paints its own line, not the screen.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(20));
    watch.paints = 0;
    shell->outputNow(QByteArray("x"));
    nextFrame();
    QCoreApplication::processEvents();
    EXPECT_EQ(watch.paints, 1);
    EXPECT_EQ(document->lastChangedLineCount(), 1);
    EXPECT_LE(watch.last.height(), int(std::ceil(document->lineHeight())) + 1);
    EXPECT_TRUE(engine().buffer()[std::size_t(engine().cursorRow())][0].character == U'x');
}

// The output that follows a key press is shown on the next turn, even within a frame that a flood
// or the key's own repaint began; output without a key press in between keeps to the frames.
TEST_F(TerminalCanvasTest, AKeysEchoShowsAtOnceAndOtherOutputWaitsForTheFrame)
{
    struct PaintWatch : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } watch;
    session->setFocus(PaneID::remoteFiles); // a cursor that does not blink
    nextFrame();
    document->installEventFilter(&watch);
    surface->setFrameInterval(60'000);

    struct Step {
        const char* name;
        bool keyFirst;
        bool showsAtOnce;
    };
    const Step steps[] = {
        {"output while a frame is under way", false, false},
        {"a key's echo", true, true},
        {"output after the echo", false, false},
        {"the next key's echo", true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.keyFirst) {
            const int writes = int(shell->writes().size());
            QTest::keyClick(surface->keyCatcher(), Qt::Key_K, Qt::NoModifier);
            ASSERT_EQ(int(shell->writes().size()), writes + 1);
            EXPECT_EQ(shell->writes().last(), QByteArray("k"));
        }
        QCoreApplication::processEvents();
        const int paints = watch.paints;
        shell->outputNow(QByteArray(step.keyFirst ? "k" : "busy\r\n"));
        if (step.showsAtOnce) {
            EXPECT_TRUE(processEventsUntil([&] { return !surface->hasPendingFrame(); }));
            EXPECT_TRUE(processEventsUntil([&] { return watch.paints > paints; }));
        } else {
            QCoreApplication::processEvents();
            EXPECT_TRUE(surface->hasPendingFrame());
        }
    }
    surface->setFrameInterval(0);
    nextFrame();
    const auto& line = engine().buffer()[std::size_t(engine().cursorRow())];
    EXPECT_EQ(line[0].character, U'k');
}

TEST_F(TerminalCanvasTest, CursorIsABlockWhenFocusedAndHollowOtherwise)
{
    session->setFocus(PaneID::terminal);
    ASSERT_TRUE(document->isFocusedFlag());
    const QRectF cursor = document->cursorRect();
    const QPoint inside = cursor.center().toPoint();
    const auto pixel = [&] { return render().pixelColor(inside); };
    if (!document->cursorOn())
        document->blink();
    const QColor block = pixel();
    EXPECT_GT(block.red(), 150);
    document->blink();
    EXPECT_FALSE(document->cursorOn());
    EXPECT_LT(pixel().red(), 60);
    session->setFocus(PaneID::remoteFiles);
    // The hollow box leaves its middle dark and draws its edge.
    EXPECT_LT(pixel().red(), 60);
    const QImage image = render();
    EXPECT_GT(image.pixelColor(int(cursor.left()) + 0, int(cursor.center().y())).red(), 60);
    // Without focus the blink changes nothing.
    const bool phase = document->cursorOn();
    document->blink();
    EXPECT_EQ(document->cursorOn(), phase);
}

TEST_F(TerminalCanvasTest, ContextMenuOffersScrapOnlyWithARecorder)
{
    std::unique_ptr<QMenu> menu(surface->makeContextMenu(nullptr));
    QStringList texts;
    for (QAction* action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("복사"), QStringLiteral("붙여넣기"), QStringLiteral("전체 선택"),
                           QStringLiteral("—"), QStringLiteral("기록판에 붙여 두기")}));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_FALSE(menu->actions()[4]->isEnabled());

    TerminalSurface bare(session->terminal());
    std::unique_ptr<QMenu> short_(bare.makeContextMenu(nullptr));
    EXPECT_EQ(short_->actions().size(), 3);
}

TEST_F(TerminalCanvasTest, ANewerFlashReplacesTheShownOne)
{
    shell->outputNow(QByteArray("text"));
    surface->selectAll();
    ASSERT_TRUE(surface->copySelection());
    ASSERT_TRUE(surface->copySelection());
    ASSERT_TRUE(surface->flash());
    EXPECT_EQ(surface->flash()->id, 2);
    EXPECT_TRUE(surface->flashLabel()->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return !surface->flash(); }));
    EXPECT_FALSE(surface->flashLabel()->isVisible());
}

TEST(TerminalDocument, AHiddenSurfaceLeavesTheGridAlone)
{
    auto model = std::make_shared<TerminalModel>();
    model->engine().resize(24, 80);
    model->engine().feed("one\r\ntwo\r\nthree");
    TerminalSurface surface(model);
    surface.resize(100, 50);
    surface.fit();
    EXPECT_EQ(model->engine().rows(), 24);
    EXPECT_EQ(model->engine().columns(), 80);
    EXPECT_TRUE(model->engine().scrollback().empty());
}

TEST_F(TerminalCanvasTest, FitReachesTheModelOnEveryResizeAndScaleChange)
{
    const int before = int(shell->resizes().size());
    pane->resize(900, 500);
    QApplication::processEvents();
    ASSERT_GT(shell->resizes().size(), before);
    const auto wide = shell->resizes().last();
    Typography::shared().setScale(1.5);
    const auto larger = shell->resizes().last();
    EXPECT_LT(larger.first, wide.first);
    EXPECT_LT(larger.second, wide.second);
    Typography::shared().setScale(1.0);
    const QSize grid = TerminalSurface::gridSize(surface->gridArea(), TerminalMetrics::cellWidth(),
                                                 TerminalMetrics::lineHeight());
    EXPECT_EQ(engine().columns(), grid.width());
    EXPECT_EQ(engine().rows(), grid.height());
}

// What `stty size` reports in the pane is what the pane shows whole: every whole row, the screen's
// first row at the top of the view and the height under its last row blank, never scrollback.
TEST_F(TerminalCanvasTest, TheGridTakesEveryWholeRowAndTheSpareHeightBelowItIsBlank)
{
    QByteArray output;
    for (int i = 0; i < 100; ++i)
        output += "scrolled " + QByteArray::number(i) + "\r\n";
    shell->outputNow(output);
    nextFrame();
    TerminalCanvas* canvas = surface->canvas();
    QWidget* viewport = canvas->viewport();
    const QColor background = QColor::fromRgbF(22 / 255.f, 24 / 255.f, 28 / 255.f);
    atEachPaneSize(*pane, *surface, [&](const WholeGrid grid) {
        const double l = document->lineHeight();
        const int rows = grid.rows;
        const int columns = grid.columns;
        ASSERT_GE(rows, 5);
        EXPECT_EQ(engine().rows(), rows);
        EXPECT_EQ(engine().columns(), columns);
        ASSERT_FALSE(shell->resizes().isEmpty());
        EXPECT_EQ(shell->resizes().last(), qMakePair(columns, rows));

        // Following the output, the screen's first row stands at the top of the view.
        const int firstRow = int(engine().scrollback().size());
        EXPECT_NEAR(document->mapTo(viewport, QPointF(0, firstRow * l)).y(), 0.0, 1.0);
        // The spare height under the last row shows nothing.
        const int spareTop = int(std::ceil(document->mapTo(viewport, QPointF(0, (firstRow + rows) * l)).y()));
        const QImage shown = viewport->grab().toImage();
        for (int y = spareTop; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); x += 3)
                ASSERT_EQ(shown.pixelColor(x, y).rgb(), background.rgb()) << x << "," << y;
    });
}

TEST_F(TerminalCanvasTest, EveryColumnShowsBesideTheScrollBarAndTheViewNeverScrollsSideways)
{
    QByteArray output;
    for (int i = 0; i < 100; ++i)
        output += "row " + QByteArray::number(i) + "\r\n";
    output += "user@host:~$ ";
    shell->outputNow(output);
    nextFrame();
    TerminalCanvas* canvas = surface->canvas();
    QWidget* viewport = canvas->viewport();
    // The scroll bar shows once the scroll area has taken in the document's new height.
    ASSERT_TRUE(processEventsUntil([&] { return canvas->verticalScrollBar()->isVisible(); }));
    const int columns = engine().columns();
    const int prompt = int(engine().scrollback().size()) + engine().cursorRow();
    const double w = document->cellWidth();
    const double l = document->lineHeight();

    // The last column ends inside the viewport, and a selection of it paints there.
    const QPointF lastEdge(TerminalDocumentView::insetX + columns * w, prompt * l);
    EXPECT_LE(document->mapTo(viewport, lastEdge).x(), viewport->width());
    surface->setSelection(TerminalSelection{{prompt, columns - 1}, {prompt, columns}});
    QApplication::processEvents();
    const QImage shown = viewport->grab().toImage();
    const QPoint inLastCell =
        document->mapTo(viewport, QPointF(lastEdge.x() - w / 4, (prompt + 0.5) * l)).toPoint();
    EXPECT_TRUE(shown.rect().contains(inLastCell));
    if (shown.rect().contains(inLastCell)) {
        EXPECT_EQ(shown.pixelColor(inLastCell).rgb(), QColor::fromRgbF(0.8f, 0.8f, 0.8f).rgb());
    }

    // A drag past the right edge scrolls nothing sideways: the prompt keeps its first character.
    const QPointF from(TerminalDocumentView::insetX + 2 * w + 1, (prompt + 0.5) * l);
    const QPointF past(document->width() + 300, (prompt + 0.5) * l);
    const auto dragPastTheRightEdge = [&](const char* what) {
        QTest::mousePress(document, Qt::LeftButton, {}, from.toPoint());
        QMouseEvent move(QEvent::MouseMove, past, document->mapToGlobal(past), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(document, &move);
        QTest::mouseRelease(document, Qt::LeftButton, {}, past.toPoint());
        EXPECT_EQ(canvas->horizontalScrollBar()->value(), 0) << what;
        EXPECT_EQ(document->x(), 0) << what;
    };
    dragPastTheRightEdge("beside the scroll bar");
    ASSERT_TRUE(surface->copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("er@host:~$"));

    // Narrower than the smallest grid: the columns beyond the edge stay hidden, whatever the wheel
    // or a drag asks.
    pane->resize(120, 300);
    QApplication::processEvents();
    nextFrame();
    ASSERT_GT(document->width(), viewport->width());
    QWheelEvent sideways(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(-240, 0),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &sideways);
    dragPastTheRightEdge("narrower than the grid, after a sideways wheel");
}

// Where a line of text stands in the document; -1 when it left.
int documentLineOf(const VTEngine& engine, const QString& text)
{
    const auto& scrollback = engine.scrollback();
    for (std::size_t k = 0; k < scrollback.size(); ++k)
        if (VTEngine::plainText(scrollback[k]).trimmed() == text)
            return int(k);
    for (std::size_t r = 0; r < engine.buffer().size(); ++r)
        if (VTEngine::plainText(engine.buffer()[r]).trimmed() == text)
            return int(scrollback.size() + r);
    return -1;
}

TEST_F(TerminalCanvasTest, ASelectionStaysOnItsTextWhileTheFullScrollbackDropsLines)
{
    int written = 0;
    const auto logLines = [&](int count) {
        QByteArray output;
        for (int i = 0; i < count; ++i)
            output += "log line " + QByteArray::number(written++) + "\r\n";
        shell->outputNow(output);
        nextFrame();
    };
    logLines(VTEngine::scrollbackLimit + engine().rows());
    ASSERT_EQ(int(engine().scrollback().size()), VTEngine::scrollbackLimit);
    const QString kept = QStringLiteral("log line 3000");
    const int line = documentLineOf(engine(), kept);
    ASSERT_GE(line, 0);
    const int width = int(kept.size());

    // Read at the top of the view, away from the bottom.
    QScrollBar* bar = surface->canvas()->verticalScrollBar();
    bar->setValue(int(std::ceil(line * document->lineHeight())));
    ASSERT_FALSE(surface->isFollowing());
    const auto topLine = [&] { return document->position(QPointF(1, bar->value() + 1)).line; };
    ASSERT_EQ(topLine(), line);
    surface->setSelection(TerminalSelection{{line, 0}, {line, width}});

    logLines(25);
    ASSERT_EQ(documentLineOf(engine(), kept), line - 25);
    ASSERT_TRUE(surface->copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kept);
    ASSERT_TRUE(document->selection());
    EXPECT_EQ(document->selection()->anchor.line, line - 25);
    EXPECT_EQ(topLine(), line - 25);

    // A drag that lines overtake keeps its anchor on the text it began on.
    const QString dragged = QStringLiteral("log line 4000");
    const int start = documentLineOf(engine(), dragged);
    const double l = document->lineHeight();
    QTest::mousePress(document, Qt::LeftButton, {},
                      QPointF(TerminalDocumentView::insetX + 1, (start + 0.5) * l).toPoint());
    logLines(10);
    const int moved = documentLineOf(engine(), dragged);
    ASSERT_EQ(moved, start - 10);
    const QPointF end(TerminalDocumentView::insetX + width * document->cellWidth() + 1, (moved + 0.5) * l);
    QMouseEvent move(QEvent::MouseMove, end, document->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(document, &move);
    QTest::mouseRelease(document, Qt::LeftButton, {}, end.toPoint());
    ASSERT_TRUE(surface->copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), dragged);

    // Once its text has left the scrollback the selection goes; nothing else is copied.
    logLines(VTEngine::scrollbackLimit);
    EXPECT_FALSE(surface->selection());
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(surface->copySelection());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST_F(TerminalCanvasTest, ASelectionGoesWhenItsTextIsWrittenOver)
{
    shell->outputNow(QByteArray("first line\r\nsecond line\r\n"));
    nextFrame();
    surface->setSelection(TerminalSelection{{top, 0}, {top + 1, 6}});
    ASSERT_TRUE(surface->copySelection());
    ASSERT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first line\nsecond"));

    // Output below it leaves it alone.
    shell->outputNow(QByteArray("third line\r\n"));
    nextFrame();
    ASSERT_TRUE(surface->copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first line\nsecond"));

    // The screen cleared and written again: what stands there now is other text.
    shell->outputNow(QByteArray("\x1b[H\x1b[2Jdifferent text\r\nmore"));
    nextFrame();
    EXPECT_FALSE(surface->selection());
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(surface->copySelection());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    EXPECT_FALSE(document->selection());
}

} // namespace
