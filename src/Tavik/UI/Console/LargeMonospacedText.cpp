#include "Tavik/UI/Console/LargeMonospacedText.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Widgets/PlatformColors.h"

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

void LargeMonospacedText::apply(const QString& text, double size)
{
    if (text != m_lastText) {
        setPlainText(text);
        m_lastText = text;
    }
    setFont(Typography::sized(Typography::shared().systemFont(true), size));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, PlatformColors::secondary());
    setPalette(palette);
}

} // namespace tavik
