#include "Tavik/UI/Sheets/PastePreview.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace tavik {

namespace {

// A block that goes on the line of the block before it.
constexpr int continuedLine = 1;

// What the document takes for the end of a line.
bool endsLine(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) ||
           c == QChar(0xfdd1);
}

// The grapheme boundaries of a long line, judged a window at a time: a finder over a whole line of
// mixed scripts costs far more than its length (a few megabytes of Hangul and Latin letters in turn
// take most of a second). A window starts at the last boundary found, so nothing before it can change
// what follows; only inside a character that runs on past `lookBack` units, which is cut anyway, does
// it start a bounded way back. Positions are asked in increasing order.
class BoundaryWindows {
public:
    explicit BoundaryWindows(QStringView line) : m_line(line) {}

    bool isAtBoundary(qsizetype i)
    {
        if (i <= 0 || i >= m_line.size())
            return true;
        // The finder needs the unit after `i` to judge a pair of surrogates at `i`.
        if (!m_finder || (i + 1 >= m_end && m_end < m_line.size()))
            open(i);
        m_finder->setPosition(i - m_start);
        const bool atBoundary = m_finder->isAtBoundary();
        if (atBoundary)
            m_lastBoundary = i;
        return atBoundary;
    }

private:
    static constexpr qsizetype lookBack = 256;
    static constexpr qsizetype span = 4096;

    void open(qsizetype i)
    {
        m_start = std::max(m_lastBoundary, i - lookBack);
        if (m_start > 0 && m_line[m_start].isLowSurrogate() && m_line[m_start - 1].isHighSurrogate())
            --m_start;
        m_end = std::min(m_line.size(), i + span);
        m_finder.emplace(QTextBoundaryFinder::Grapheme, m_line.data() + m_start, m_end - m_start);
    }

    QStringView m_line;
    std::optional<QTextBoundaryFinder> m_finder;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
    qsizetype m_lastBoundary = 0;
};

} // namespace

PastePreview::PastePreview(const QString& text, const QFont& font, int ceiling, QWidget* parent)
    : QPlainTextEdit(parent), m_text(text), m_ceiling(ceiling)
{
    // The font before the text: a new font lays out again every line laid out so far.
    setFont(font);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Reached by Tab as by a click, so the text can be scrolled and selected from the keyboard; Tab
    // goes on to the next control rather than into the text.
    setFocusPolicy(Qt::StrongFocus);
    setTabChangesFocus(true);
    document()->setDocumentMargin(8);
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i <= m_text.size() && !m_hasLongLine; ++i) {
        if (i == m_text.size() || endsLine(m_text[i])) {
            m_hasLongLine = i - lineStart > lineFillingTheView;
            lineStart = i + 1;
        }
    }
    fill(lineFillingTheView);
}

QList<qsizetype> PastePreview::pieceCuts(QStringView line, qsizetype pieceLength)
{
    QList<qsizetype> cuts;
    if (line.size() <= pieceLength)
        return cuts;
    BoundaryWindows clusters(line);
    qsizetype pieceStart = 0;
    // The last place a piece may end, so far.
    qsizetype lastCut = 0;
    // Code points of the character under way after its first, up to the one at `i`.
    qsizetype following = 0;
    for (qsizetype i = 1; i <= line.size(); ++i) {
        if (i < line.size()) {
            if (clusters.isAtBoundary(i)) {
                following = 0;
            } else {
                if (line[i].isLowSurrogate() && line[i - 1].isHighSurrogate())
                    continue;
                ++following;
                if (following == 1 || (following - 1) % longestRun != 0)
                    continue;
            }
        }
        if (i - pieceStart > pieceLength) {
            const qsizetype cut = lastCut > pieceStart ? lastCut : i;
            if (cut >= line.size())
                break;
            cuts.append(cut);
            pieceStart = cut;
            // Two places to cut further apart than a piece: the piece is longer than asked.
            if (i - pieceStart > pieceLength && i < line.size()) {
                cuts.append(i);
                pieceStart = i;
            }
        }
        lastCut = i;
    }
    return cuts;
}

void PastePreview::fill(int pieceLength)
{
    m_pieceLength = pieceLength;
    // A document of one line that is given a new text of one line lays that line out at once, at
    // whatever width the view has before it is shown (a line of a megabyte takes a good part of a
    // second); the view's own setPlainText() also walks a cursor over the text, which lays it out.
    // A text of two lines replaced in one edit leaves every line until it is shown.
    document()->setPlainText(QStringLiteral("\n"));
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    if (!m_hasLongLine) {
        cursor.insertText(m_text);
    } else {
        // The lines up to a long one go in as they are; the long one goes in piece by piece, each
        // piece a block that goes on the line before it.
        qsizetype runStart = 0;
        qsizetype lineStart = 0;
        for (qsizetype i = 0; i <= m_text.size(); ++i) {
            if (i < m_text.size() && !endsLine(m_text[i]))
                continue;
            if (i - lineStart > pieceLength) {
                for (const qsizetype cut :
                     pieceCuts(QStringView(m_text).sliced(lineStart, i - lineStart), pieceLength)) {
                    cursor.insertText(m_text.sliced(runStart, lineStart + cut - runStart));
                    cursor.insertBlock();
                    cursor.block().setUserState(continuedLine);
                    runStart = lineStart + cut;
                }
            }
            lineStart = i + 1;
        }
        cursor.insertText(m_text.sliced(runStart));
    }
    cursor.endEditBlock();
}

QString PastePreview::textBetween(int from, int to) const
{
    QString text;
    const QTextBlock first = document()->findBlock(from);
    for (QTextBlock block = first; block.isValid() && block.position() <= to; block = block.next()) {
        if (block != first && block.userState() != continuedLine)
            text += u'\n';
        const int start = std::max(from, block.position()) - block.position();
        const int end = std::min(to, block.position() + block.length() - 1) - block.position();
        text += block.text().mid(start, end - start);
    }
    return text;
}

QString PastePreview::shownText() const
{
    return textBetween(0, document()->characterCount() - 1);
}

QMimeData* PastePreview::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto data = std::make_unique<QMimeData>();
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data.release();
}

int PastePreview::rowLength() const
{
    const qreal width = viewport()->width() - 2 * document()->documentMargin();
    if (width <= 0)
        return 0;
    // Laid out as the document lays out a line, with a sample longer than any row can be.
    QTextLayout sample(QString(1024, u'x'), document()->defaultFont());
    sample.setTextOption(document()->defaultTextOption());
    sample.beginLayout();
    QTextLine row = sample.createLine();
    row.setLineWidth(width);
    sample.endLayout();
    return row.textLength();
}

void PastePreview::fitHeight()
{
    if (isVisible()) {
        measure();
        return;
    }
    // A view not shown yet has not been told its width (the event waits for the showing): tell it
    // now, with its style sheet's frame in place, so that its lines wrap, and its height is
    // measured, where they will be.
    ensurePolished();
    QResizeEvent resize(size(), QSize());
    QCoreApplication::sendEvent(this, &resize);
}

void PastePreview::measure()
{
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(document()->documentLayout());
    if (!layout || m_measuring)
        return;
    const QScopedValueRollback measuring(m_measuring, true);
    const QMargins frame = contentsMargins();
    const int chrome = frame.top() + frame.bottom();
    // The top margin, then the lines from the top (the last one with the bottom margin) until they
    // overflow the ceiling: a long text is measured no further. The view wants one pixel more than
    // its lines before it lets them all show without scrolling.
    qreal height = document()->documentMargin() + 1;
    bool overflows = m_hasLongLine;
    for (QTextBlock block = document()->begin(); block.isValid() && !overflows; block = block.next()) {
        height += layout->blockBoundingRect(block).height();
        overflows = chrome + int(std::ceil(height)) > m_ceiling;
    }
    // A text that scrolls has its scroll bar from the start, so that its lines are wrapped once, at
    // the width that leaves.
    setVerticalScrollBarPolicy(overflows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    setFixedHeight(overflows ? m_ceiling : chrome + int(std::ceil(height)));
    // The pieces of a long line are whole rows at this width and font, so that a piece ends where
    // the line would wrap anyway (exactly so while its characters are as wide as "x").
    if (m_hasLongLine) {
        const int row = rowLength();
        const int pieceLength = row > 0 ? row * std::max(1, lineFillingTheView / row) : lineFillingTheView;
        if (pieceLength != m_pieceLength)
            fill(pieceLength);
    }
}

void PastePreview::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    // A new width wraps the lines anew.
    if (event->oldSize().width() != event->size().width())
        measure();
}

} // namespace tavik
