#include "Tavik/UI/Widgets/ElidedLabel.h"

#include "Tavik/UI/Widgets/PlainToolTip.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <cmath>

namespace tavik {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), m_mode, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const
{
    // The whole width, fractions rounded up: the text elides against its exact advance, and a width
    // rounded down would cut the last letter of a text given all the room it asks for.
    const int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text())));
    return QSize(width + contentsMargins().left() + contentsMargins().right(), fontMetrics().height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QString shown = shownText();
    setToolTip(shown == text() ? QString() : PlainToolTip::text(text()));
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
}

} // namespace tavik
