#include "Tavik/UI/Sheets/PastePreview.h"

#include <QCoreApplication>
#include <QPlainTextDocumentLayout>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

namespace tavik {

PastePreview::PastePreview(const QString& text, const QFont& font, int ceiling, QWidget* parent)
    : QPlainTextEdit(parent), m_ceiling(ceiling)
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
    // Taken by a click only, as a selectable label is: the sheet opens with the focus on its
    // buttons, and a caret never asks a line of a megabyte where it stands.
    setFocusPolicy(Qt::ClickFocus);
    document()->setDocumentMargin(8);
    // A document of one line that is given a new text of one line lays that line out at once, at
    // whatever width the view has before it is shown (a line of a megabyte takes a good part of a
    // second); the view's own setPlainText() also walks a cursor over the text, which lays it out.
    // A text of two lines replaced in one edit leaves every line until it is shown.
    document()->setPlainText(QStringLiteral("\n"));
    QTextCursor all(document());
    all.beginEditBlock();
    all.select(QTextCursor::Document);
    all.insertText(text);
    all.endEditBlock();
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
    bool overflows = false;
    for (QTextBlock block = document()->begin(); block.isValid() && !overflows; block = block.next()) {
        // A line this long fills the view however it wraps. Laid out here, it would be laid out
        // again at the width the scroll bar leaves; a line of a megabyte takes a good part of a
        // second each time.
        if (block.length() > lineFillingTheView) {
            overflows = true;
            break;
        }
        height += layout->blockBoundingRect(block).height();
        overflows = chrome + int(std::ceil(height)) > m_ceiling;
    }
    // A text that scrolls has its scroll bar from the start, so that its lines are wrapped once, at
    // the width that leaves.
    setVerticalScrollBarPolicy(overflows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    setFixedHeight(overflows ? m_ceiling : chrome + int(std::ceil(height)));
}

void PastePreview::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    // A new width wraps the lines anew.
    if (event->oldSize().width() != event->size().width())
        measure();
}

} // namespace tavik
