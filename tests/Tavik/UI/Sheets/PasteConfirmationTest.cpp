// The paste confirmation's preview: the whole text, every character of it reachable in a sheet of
// fixed width, and a sheet that lays out only what it shows, however long the paste.
#include "UI/MainWindowFixture.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sheets/PasteConfirmation.h"
#include "Tavik/UI/Sheets/PastePreview.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>

#include <optional>

using namespace tavik;
using namespace tavik::test;

namespace {

class PasteConfirmationTest : public MainWindowFixture {
protected:
    void TearDown() override
    {
        Typography::shared().setScale(1.0);
        MainWindowFixture::TearDown();
    }

    std::unique_ptr<PasteConfirmation> shownSheet(const QString& text)
    {
        if (!session)
            session = openSession(QStringLiteral("db-01"), RiskLevel::production);
        PendingPaste pending;
        pending.session = session;
        pending.text = text;
        pending.reasons = {{QStringLiteral("서버를 멈춘다"), QStringLiteral("reboot")}};
        auto sheet = std::make_unique<PasteConfirmation>(
            pending, [] {}, [] {});
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        QCoreApplication::processEvents();
        return sheet;
    }

    // The document that holds the previewed text, whatever view shows it.
    static QTextDocument* previewDocument(const PasteConfirmation& sheet, const QString& text)
    {
        for (QTextDocument* document : sheet.findChildren<QTextDocument*>()) {
            if (document->toPlainText() == text)
                return document;
        }
        return nullptr;
    }

    // Blocks (lines of the text) whose layout has been run.
    static int laidOutBlocks(const QTextDocument& document)
    {
        int count = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            count += block.layout() && block.layout()->lineCount() > 0 ? 1 : 0;
        return count;
    }

    std::shared_ptr<Session> session;
};

TEST_F(PasteConfirmationTest, TheEndOfALongTokenCanBeSeen)
{
    const QString tail = QStringLiteral("TAIL_END_MARK");
    const QString text = QStringLiteral("export TOKEN=") + QString(400, u'A') + tail;
    const auto sheet = shownSheet(text);
    QAbstractScrollArea* preview = sheet->preview();
    QTextDocument* document = previewDocument(*sheet, text);
    ASSERT_TRUE(document);
    const int viewportWidth = preview->viewport()->width();

    // No line of the laid-out text is wider than the view: the token wraps inside the word.
    const QTextLayout* layout = document->begin().layout();
    ASSERT_GT(layout->lineCount(), 1);
    for (int k = 0; k < layout->lineCount(); ++k) {
        const QTextLine line = layout->lineAt(k);
        EXPECT_LE(line.x() + line.naturalTextWidth(), viewportWidth) << "line " << k << " of the token";
    }
    EXPECT_EQ(preview->horizontalScrollBar()->maximum(), 0);

    // Scrolled to its end, the view shows the tail's first and last characters.
    auto* view = qobject_cast<QPlainTextEdit*>(preview);
    ASSERT_TRUE(view) << "the preview is a plain-text view";
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    QTextCursor cursor(view->document());
    for (const qsizetype position : {text.size() - tail.size(), text.size() - 1, text.size()}) {
        cursor.setPosition(int(position));
        const QRect rect = view->cursorRect(cursor);
        EXPECT_TRUE(view->viewport()->rect().contains(rect))
            << "position " << position << " at " << rect.x() << "," << rect.y() << " in " << viewportWidth
            << "×" << view->viewport()->height();
    }
}

TEST_F(PasteConfirmationTest, TheWholeTextIsShownAsItIs)
{
    // Long lines, tabs, Hangul, an emoji, a no-break space, markup that must stay text, blank and
    // trailing blank lines: the preview holds every character, unshortened and never rich text.
    QString text;
    for (int k = 0; k < 20000; ++k) {
        text += QStringLiteral("%1\t<b>echo</b> \"배포 %1\" && ./run --id=%1 &amp; 😀\u00a0 \n").arg(k);
        if (k % 5000 == 0)
            text += QString(200000, u'x') + QStringLiteral("\n\n");
    }
    text += QStringLiteral("last line without a line feed   ");
    const auto sheet = shownSheet(text);
    PastePreview* view = sheet->preview();
    ASSERT_TRUE(view);
    const QString shown = view->shownText();
    EXPECT_EQ(shown.size(), text.size());
    EXPECT_TRUE(shown == text);
    QString raw = view->document()->toRawText();
    raw.remove(QChar::ParagraphSeparator);
    QString withoutLineFeeds = text;
    withoutLineFeeds.remove(u'\n');
    EXPECT_TRUE(raw == withoutLineFeeds) << "the view holds every character, and only those";
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(view->textInteractionFlags() & Qt::TextEditable);
}

TEST_F(PasteConfirmationTest, ShowingTheSheetLaysOutWhatIsShownNotTheWholeText)
{
    // A paste of many lines: showing the sheet runs the layouts of the lines in view (and the few
    // the preview's height is measured with), as many for 20,000 lines as for 200.
    const auto line = [](int k) {
        return QStringLiteral("echo \"processing item %1 of the batch\" && ./run --id=%1\n").arg(k);
    };
    std::vector<int> laidOut;
    for (const int lines : {200, 2000, 20000}) {
        QString text;
        for (int k = 0; k < lines; ++k)
            text += line(k);
        const auto sheet = shownSheet(text);
        QTextDocument* document = previewDocument(*sheet, text);
        ASSERT_TRUE(document);
        laidOut.push_back(laidOutBlocks(*document));
        SCOPED_TRACE(std::to_string(lines) + " lines");
        EXPECT_GE(laidOut.back(), 5); // the lines in view are laid out
        EXPECT_LE(laidOut.back(), 40);
        EXPECT_EQ(sheet->preview()->height(), PasteConfirmation::previewMaxHeight);
    }
    EXPECT_EQ(laidOut.front(), laidOut.back());
}

TEST_F(PasteConfirmationTest, ThePreviewGrowsWithItsTextUpToItsCeiling)
{
    int previous = 0;
    for (const int lines : {1, 3, 6}) {
        const QString text = QStringLiteral("ls -l\n").repeated(lines);
        const auto sheet = shownSheet(text);
        const int height = sheet->preview()->height();
        SCOPED_TRACE(std::to_string(lines) + " lines");
        EXPECT_GT(height, previous);
        EXPECT_LT(height, PasteConfirmation::previewMaxHeight);
        EXPECT_EQ(sheet->preview()->verticalScrollBar()->maximum(), 0) << "all of a short text shows";
        previous = height;
    }
    const auto tall = shownSheet(QStringLiteral("ls -l\n").repeated(200));
    EXPECT_EQ(tall->preview()->height(), PasteConfirmation::previewMaxHeight);
    EXPECT_GT(tall->preview()->verticalScrollBar()->maximum(), 0);

    // A larger font scale redraws the preview larger; its ceiling stays.
    const auto small = shownSheet(QStringLiteral("ls -l\n"));
    const int before = small->preview()->height();
    const double lineBefore = QFontMetricsF(small->preview()->font()).height();
    Typography::shared().setScale(1.5);
    QCoreApplication::processEvents();
    EXPECT_GT(QFontMetricsF(small->preview()->font()).height(), lineBefore);
    EXPECT_GT(small->preview()->height(), before);
    EXPECT_EQ(tall->preview()->height(), PasteConfirmation::previewMaxHeight);
    EXPECT_EQ(small->width(), PasteConfirmation::sheetWidth);
}

// A line far longer than the view is held in pieces of whole rows: showing the sheet, a click and a
// selection lay out the pieces in view, never the whole line, and every character stays there, where
// a click and a copy find it.
TEST_F(PasteConfirmationTest, ALongLineCostsThePiecesInView)
{
    QString numbered;
    for (int k = 0; numbered.size() < 1'000'000; ++k)
        numbered += QStringLiteral("%1;").arg(k, 7, 10, QLatin1Char('0'));
    QString hangul;
    while (hangul.size() < 300'000)
        hangul += QStringLiteral("배포😀áx");
    struct Case {
        const char* shape;
        QString text;
        bool monospacedRows; // every character as wide as "x": a piece ends where a row ends
        // Pieces that each draw in one row, so that a page of the view lays out as many pieces as
        // it has rows (and scrolling lays out those it passes): only their length is bounded.
        bool pieceARow = false;
    };
    const Case cases[] = {
        {"one line of 1,000,000 characters", numbered, true},
        {"a long token between short lines",
         QStringLiteral("ls\nexport T=") + numbered.left(300'000) + "\nls\n", true},
        {"Hangul, emoji and combining marks on one line", hangul, false},
        {"one character of 200,000 units", "a" + QString(199'999, QChar(0x0301)), false, true},
    };
    const int lineLimit = PastePreview::lineFillingTheView;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const auto sheet = shownSheet(c.text);
        PastePreview* view = sheet->preview();
        QTextDocument* document = view->document();
        EXPECT_TRUE(view->shownText() == c.text) << "every character is held, in its order";
        int longestBlock = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            longestBlock = std::max(longestBlock, block.length() - 1);
        EXPECT_LE(longestBlock, lineLimit);
        const auto laidOutCharacters = [&] {
            int count = 0;
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
                count += block.layout() && block.layout()->lineCount() > 0 ? block.length() : 0;
            return count;
        };
        if (!c.pieceARow) {
            EXPECT_LE(laidOutCharacters(), 2 * lineLimit) << "showing lays out what shows";
        }
        EXPECT_EQ(view->height(), PasteConfirmation::previewMaxHeight);

        // Into the middle of the text, and a click on a character there.
        QScrollBar* bar = view->verticalScrollBar();
        bar->setValue(bar->maximum() / 2);
        QCoreApplication::processEvents();
        const QTextCursor atMiddle = view->cursorForPosition(view->viewport()->rect().center());
        const int position = atMiddle.position();
        const QRect caret = view->cursorRect(atMiddle);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(caret.left() + 1, caret.center().y()));
        EXPECT_TRUE(view->hasFocus());
        EXPECT_EQ(view->textCursor().position(), position) << "the click lands on the character drawn there";
        const qsizetype offset = view->textBetween(0, position).size();
        const QString drawnThere = view->textBetween(position, position + 20);
        EXPECT_TRUE(c.text.mid(offset, drawnThere.size()) == drawnThere);
        if (!c.pieceARow) {
            EXPECT_LE(laidOutCharacters(), 10 * lineLimit) << "scrolling and clicking lay out a few pieces";
        }

        // A selection across the cut between two pieces copies the text as it is.
        const QTextBlock second = document->begin().next();
        ASSERT_TRUE(second.isValid());
        const QTextBlock cut = second.userState() == 1 ? second : second.next();
        ASSERT_TRUE(cut.isValid());
        QTextCursor selection(document);
        selection.setPosition(cut.position() - 30);
        selection.setPosition(cut.position() + 30, QTextCursor::KeepAnchor);
        view->setTextCursor(selection);
        view->copy();
        const qsizetype from = view->textBetween(0, cut.position() - 30).size();
        EXPECT_TRUE(QApplication::clipboard()->text() == c.text.mid(from, 59));

        // Where every character is as wide as "x", a piece ends where its row does: the line wraps
        // into rows of one length however it is held.
        if (c.monospacedRows) {
            view->verticalScrollBar()->setValue(0);
            QCoreApplication::processEvents();
            const QTextBlock first = cut.previous();
            ASSERT_TRUE(first.layout() && first.layout()->lineCount() > 1);
            const int row = first.layout()->lineAt(0).textLength();
            for (int k = 0; k < first.layout()->lineCount(); ++k)
                EXPECT_EQ(first.layout()->lineAt(k).textLength(), row) << "row " << k;
        }
    }
}

// Where a long line is cut: between user-perceived characters, as late as a piece allows; inside
// a character only when it runs on past a letter and 30 marks, and then after each run of 30.
TEST_F(PasteConfirmationTest, PiecesAreCutBetweenCharactersUnlessOneRunsOn)
{
    const QString mark(QChar(0x0301));
    const QString woman = QStringLiteral("👩");
    const QString joiner(QChar(0x200d));
    const struct {
        const char* shape;
        QString line;
        qsizetype pieceLength;
        QList<qsizetype> cuts;
    } cases[] = {
        {"a line no longer than a piece", QString(100, u'x'), 100, {}},
        {"plain letters", QString(250, u'x'), 100, {100, 200}},
        {"letters under 30 marks each are never cut",
         ("a" + mark.repeated(30)).repeated(10),
         100,
         {93, 186, 279}},
        {"a letter under 299 marks", "a" + mark.repeated(299), 100, {91, 181, 271}},
        {"an emoji under 80 marks keeps its pair of units",
         QStringLiteral("😀") + mark.repeated(80),
         40,
         {32, 62}},
        {"flags pair up from the start of their run",
         "x" + QStringLiteral("🇰🇷").repeated(10),
         10,
         {9, 17, 25, 33}},
        {"a run of leading jamo", QString(100, QChar(0x1100)), 50, {31, 61}},
        {"a chain of joined emoji", (woman + joiner).repeated(20) + woman, 50, {47}},
        {"a runaway character no piece can hold cuts where it first may",
         "a" + mark.repeated(99),
         20,
         {31, 61, 91}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(PastePreview::pieceCuts(c.line, c.pieceLength), c.cuts);
    }
}

// However a long line is cut, the view holds the text as it is, and a piece ends between
// user-perceived characters, or inside one only after its first code point and a multiple of 30
// more; a character longer than a piece is cut.
TEST_F(PasteConfirmationTest, APieceEndsInsideACharacterOnlyAfterARunOfMarks)
{
    const auto cluster = [](int units) { return "a" + QString(units - 1, QChar(0x0301)); };
    const auto line = [](const QString& unit) {
        QString text;
        while (text.size() < 40'000)
            text += unit;
        return text;
    };
    const struct {
        const char* shape;
        QString text;
        std::optional<bool> cutInside; // none: a piece may end inside a character or not
    } cases[] = {
        {"clusters of 31 units", line("x" + cluster(31)), false},
        {"clusters of 45 units", line("x" + cluster(45)), std::nullopt},
        {"clusters of 100 units", line("xy" + cluster(100)), std::nullopt},
        {"clusters of 45 to 100 units", line(cluster(45) + "-" + cluster(71) + cluster(100) + "z"),
         std::nullopt},
        {"flags after one letter", "x" + line(QStringLiteral("🇰🇷")), false},
        {"Hangul and Latin letters in turn", line(QStringLiteral("가a나b")), false},
        {"syllables of jamo and chains of joined emoji",
         line(QStringLiteral("\u1100\u1161\u11a8x👩\u200d👩\u200d👧")), false},
        {"a cluster longer than a piece", line("y") + cluster(6000) + line("z"), true},
        {"a line that is one cluster", cluster(50'000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const auto sheet = shownSheet(c.text);
        PastePreview* view = sheet->preview();
        EXPECT_TRUE(view->shownText() == c.text) << "every character is held, in its order";
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, c.text);
        qsizetype offset = 0;
        int cuts = 0;
        int inside = 0;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            EXPECT_LE(block.length() - 1, PastePreview::lineFillingTheView);
            if (block != view->document()->begin() && block.userState() == 1) {
                ++cuts;
                clusters.setPosition(offset);
                if (!clusters.isAtBoundary()) {
                    ++inside;
                    const qsizetype start = clusters.toPreviousBoundary();
                    const QString before = c.text.mid(start, offset - start);
                    const qsizetype codePoints = before.toUcs4().size();
                    EXPECT_FALSE(c.text[offset].isLowSurrogate()) << "a cut between the halves of a pair";
                    EXPECT_TRUE(codePoints > 30 && (codePoints - 1) % 30 == 0)
                        << "a piece ends inside a character after " << codePoints << " code points at "
                        << offset;
                }
            }
            offset += block.length() - 1;
        }
        EXPECT_GT(cuts, 5) << "the line is held in pieces";
        if (c.cutInside) {
            EXPECT_EQ(inside > 0, *c.cutInside);
        }
    }
}

// The wrapped rows of a line of Hangul alone are as far apart as the preview font's lines, whole or
// held in pieces: a syllable with a final consonant does not run into the row below.
TEST_F(PasteConfirmationTest, RowsOfHangulAreNeverCloserThanTheFontsLines)
{
    for (const int syllables : {600, 1000}) {
        SCOPED_TRACE(std::to_string(syllables) + " syllables");
        const QString text = "echo " + QStringLiteral("배포합니다").repeated(syllables / 5);
        const auto sheet = shownSheet(text);
        PastePreview* view = sheet->preview();
        const qreal lineSpacing = QFontMetricsF(view->document()->defaultFont()).lineSpacing();
        int rows = 0;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            if (!layout || layout->lineCount() < 2)
                continue;
            for (int k = 1; k < layout->lineCount(); ++k, ++rows)
                EXPECT_GE(layout->lineAt(k).y() - layout->lineAt(k - 1).y(), lineSpacing) << "row " << k;
        }
        EXPECT_GT(rows, 5) << "the line wraps into rows that are laid out";
    }
}

// The preview is reached with Tab, after the buttons the sheet opens with, and keys scroll it.
TEST_F(PasteConfirmationTest, TabReachesThePreviewAndKeysScrollIt)
{
    const auto sheet = shownSheet(QStringLiteral("ls -l /var/log\n").repeated(200));
    QApplication::setActiveWindow(sheet.get());
    ASSERT_TRUE(processEventsUntil([&] { return sheet->isActiveWindow(); }));
    EXPECT_EQ(QApplication::focusWidget(), sheet->cancelButton()) << "the sheet opens on its buttons";
    PastePreview* view = sheet->preview();
    for (int presses = 0; presses < 3 && !view->hasFocus(); ++presses)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(view->hasFocus());
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    QTest::keyClick(view, Qt::Key_PageDown);
    EXPECT_GT(view->verticalScrollBar()->value(), 0);
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_FALSE(view->hasFocus()) << "Tab goes on rather than into the text";
}

} // namespace
