#include "Tavik/UI/Console/LargeMonospacedText.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Widgets/PlatformColors.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

namespace tavik {

LargeMonospacedText::LargeMonospacedText(const QString& text, double size, QWidget* parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("largeText"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFixedHeight(viewHeight);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    document()->setDocumentMargin(2);
    setViewportMargins(0, 2, 0, 2);
    apply(text, size);
}

qsizetype LargeMonospacedText::keptFrom(const QString& before, const QString& after)
{
    // The output of a running command grows at its end and, once at its cap, loses its oldest part:
    // the new text starts with the old one from some offset on. Only offsets where the new text's
    // beginning occurs in the old text can be it; a few are tried, then the text is taken afresh.
    if (before.isEmpty())
        return -1;
    const QStringView head = QStringView(after).left(std::min<qsizetype>(after.size(), 64));
    if (head.isEmpty())
        return -1;
    int tries = 0;
    for (qsizetype at = before.indexOf(head); at >= 0 && tries < 4;
         at = before.indexOf(head, at + 1), ++tries) {
        const QStringView kept = QStringView(before).mid(at);
        if (kept.size() <= after.size() && QStringView(after).startsWith(kept))
            return at;
    }
    return -1;
}

void LargeMonospacedText::apply(const QString& text, double size)
{
    if (text != m_lastText) {
        const qsizetype from = keptFrom(m_lastText, text);
        if (from < 0) {
            setPlainText(text);
        } else {
            follow(from, QStringView(text).mid(m_lastText.size() - from));
        }
        m_lastText = text;
    }
    setFont(Typography::sized(Typography::shared().systemFont(true), size));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, PlatformColors::secondary());
    setPalette(palette);
}

void LargeMonospacedText::follow(qsizetype dropped, QStringView added)
{
    // The text in view and the selection stay where they are: only the dropped beginning goes and
    // the new end comes, and the scroll position moves by the lines that went.
    QScrollBar* vertical = verticalScrollBar();
    QScrollBar* horizontal = horizontalScrollBar();
    const int top = vertical->value();
    const int left = horizontal->value();
    QTextCursor selection = textCursor();
    const int anchor = selection.anchor();
    const int position = selection.position();
    int goneLines = 0;
    if (dropped > 0)
        goneLines = document()->findBlock(int(dropped)).firstLineNumber();

    QTextCursor edit(document());
    edit.beginEditBlock();
    if (dropped > 0) {
        edit.setPosition(int(dropped), QTextCursor::KeepAnchor);
        edit.removeSelectedText();
    }
    if (!added.isEmpty()) {
        edit.movePosition(QTextCursor::End);
        edit.insertText(added.toString());
    }
    edit.endEditBlock();

    // A selection that reached the old end must not take in what came after it.
    const auto kept = [dropped](int at) { return std::max(0, at - int(dropped)); };
    if (selection.anchor() != kept(anchor) || selection.position() != kept(position)) {
        selection.setPosition(kept(anchor));
        selection.setPosition(kept(position), QTextCursor::KeepAnchor);
        setTextCursor(selection);
    }
    vertical->setValue(std::max(0, top - goneLines));
    horizontal->setValue(left);
}

} // namespace tavik
