#include "Tavik/UI/Sites/TagChip.h"

#include "Tavik/UI/Sites/SiteViewStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace tavik {

namespace {

// Padding around the label, left and right, above and below.
constexpr int sidePadding = 7;
constexpr int endPadding = 2;

} // namespace

TagChip::TagChip(const QString& tag, QWidget* parent) : QToolButton(parent), m_tag(tag)
{
    // A tag is outside text: an ampersand in it is shown, not taken as a mnemonic.
    setText(QLatin1Char('#') + QString(tag).replace(QLatin1Char('&'), QStringLiteral("&&")));
    setProperty("tag", tag);
    setCheckable(true);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
}

QSize TagChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QSize label = metrics.size(Qt::TextSingleLine | Qt::TextHideMnemonic, text());
    return QSize(label.width() + 2 * sidePadding, label.height() + 2 * endPadding);
}

void TagChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill =
        SiteViewStyle::color(isChecked() ? SiteViewStyle::Tone::accent : SiteViewStyle::Tone::primary);
    fill.setAlphaF(isChecked() ? 0.25f : 0.12f * 0.55f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const qreal radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    painter.setPen(SiteViewStyle::color(SiteViewStyle::Tone::primary));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic, text());
}

} // namespace tavik
