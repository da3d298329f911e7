// The paste confirmation's preview: the whole text, every character of it reachable in a sheet of
// fixed width, and a sheet that lays out only what it shows, however long the paste.
#include "UI/MainWindowFixture.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sheets/PasteConfirmation.h"
#include "Tavik/UI/Sheets/PastePreview.h"

#include <QAbstractScrollArea>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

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
    auto* view = qobject_cast<QPlainTextEdit*>(sheet->preview());
    ASSERT_TRUE(view);
    QString raw = view->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, u'\n');
    EXPECT_EQ(raw.size(), text.size());
    EXPECT_TRUE(raw == text);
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

} // namespace
