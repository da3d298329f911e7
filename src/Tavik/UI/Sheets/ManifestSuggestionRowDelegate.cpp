/*
 * Draws each row straight from the model's display text and folder role, without a widget per row.
 * sizeHint() and paint() both rely on the cached font and the same arrow size, so the height
 * reserved for a row fits what is drawn in it. Both follow the shared typography scale, but a view
 * still has to lay its items out again after the scale changes.
 */
#include "Tavik/UI/Sheets/ManifestSuggestionRowDelegate.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Sheets/ManifestSuggestionRows.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

constexpr int sidePadding = 8;
constexpr int rowSpacing = 2;
constexpr int partSpacing = 6;
constexpr double arrowBase = 9;

} // namespace

// Rebuilds the font only when the scale differs from the one it was made for. The cache is mutable
// because the const paint and size methods fill it.
const QFont& ManifestSuggestionRowDelegate::font() const
{
    const double scale = Typography::shared().scale();
    if (m_scale != scale) {
        m_scale = scale;
        m_font = Typography::shared().font(11, true);
    }
    return m_font;
}

int ManifestSuggestionRowDelegate::rowHeight() const
{
    const int arrow = int(std::ceil(Typography::shared().fontSize(arrowBase)));
    // The taller of text and arrow decides: text 14 high and an arrow of 9 give a row of 16,
    // spacing included.
    return std::max(QFontMetrics(font()).height(), arrow) + rowSpacing;
}

QSize ManifestSuggestionRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The width is only a token, since paint() takes the real one from option.rect.
    return QSize(1, rowHeight());
}

void ManifestSuggestionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    if (!index.isValid())
        return;
    const QFontMetrics metrics(font());
    const QRect content = option.rect.adjusted(sidePadding, 0, -sidePadding, -rowSpacing);
    const int arrowSide = int(std::ceil(Typography::shared().fontSize(arrowBase)));
    // The name as wide as it is, up to half the row; the folder takes what is left.
    const QString name = index.data(Qt::DisplayRole).toString();
    const int nameWidth = std::min(metrics.horizontalAdvance(name), content.width() / 2);
    const QRect nameBox(content.left(), content.top(), nameWidth, content.height());
    QRectF arrow(0, 0, arrowSide, arrowSide);
    // QRect::right() is left + width - 1, hence the + 1. A name box at 8 and 120 wide has right()
    // 127, so a 9 pixel arrow spans 134 to 143 and the folder starts at 149.
    arrow.moveCenter(
        QPointF(nameBox.right() + 1 + partSpacing + arrowSide / 2.0, content.center().y() + 0.5));
    const int folderLeft = int(std::ceil(arrow.right())) + partSpacing;
    // Clamped to zero, as a very narrow row can leave no space after the arrow.
    const QRect folderBox(folderLeft, content.top(), std::max(0, content.right() + 1 - folderLeft),
                          content.height());

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setFont(font());
    painter->setPen(ViewStyle::primary(option.palette));
    painter->drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(name, Qt::ElideRight, nameBox.width()));
    SystemSymbol::paint(*painter, QStringLiteral("arrow.right"), arrow, ViewStyle::tertiary(option.palette));
    painter->setPen(ViewStyle::secondary(option.palette));
    painter->drawText(folderBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(index.data(ManifestSuggestionRows::folderRole).toString(),
                                         Qt::ElideLeft, folderBox.width()));
    painter->restore();
}

} // namespace tavik
