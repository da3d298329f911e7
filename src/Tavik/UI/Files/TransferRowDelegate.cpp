/*
 * Draws transfer rows and answers tooltip requests for them, taking each item straight from
 * TransferListModel rather than through data roles. paint and helpEvent both get their rectangles
 * from layout, so the area that reacts to the pointer is the one the status was drawn in. What
 * goes into that area comes from TransferRow. Fonts are cached and rebuilt when the typography
 * scale changes, which keeps row height, measuring and drawing on the same metrics.
 */
#include "Tavik/UI/Files/TransferRowDelegate.h"

#include "Tavik/App/Typography.h"
#include "Tavik/UI/Files/TransferListModel.h"
#include "Tavik/UI/Files/TransferRow.h"
#include "Tavik/UI/Widgets/PlainToolTip.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

constexpr int transferRowSidePadding = 10;
constexpr int transferRowVerticalPadding = 5;
constexpr int transferRowSpacing = 8;
constexpr int transferArrowColumn = 12;
constexpr int transferMinimumSpace = 6;

QFont transferFont(double base, QFont::Weight weight = QFont::Normal, bool monospaced = false)
{
    QFont font = Typography::shared().font(base, monospaced);
    font.setWeight(weight);
    return font;
}

} // namespace

TransferRowDelegate::TransferRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Rebuilds all four fonts when the scale differs from the cached one. The cached scale starts at
// 0, so the first call at a nonzero scale fills the cache. The reference points into m_fonts,
// whose contents change at the next rebuild.
const TransferRowDelegate::Fonts& TransferRowDelegate::fonts() const
{
    const double scale = Typography::shared().scale();
    if (m_fonts.scale != scale) {
        m_fonts.scale = scale;
        m_fonts.name = transferFont(13);
        m_fonts.destination = transferFont(10, QFont::Normal, true);
        m_fonts.status = transferFont(10);
        // Monospaced digits keep the percentage from shifting as it counts: 41% and 47% take the
        // same width.
        m_fonts.percent = transferFont(10, QFont::Normal, true);
    }
    return m_fonts;
}

QFont TransferRowDelegate::nameFont() const
{
    return fonts().name;
}

QFont TransferRowDelegate::statusFont(const TransferItem& item) const
{
    // Must pick the same font for measuring in layout and drawing in paint, otherwise the text
    // would not match its box.
    return item.state().kind() == TransferState::Kind::running ? fonts().percent : fonts().status;
}

int TransferRowDelegate::rowHeight() const
{
    // The 1 is the gap between the two lines of text; layout leaves the same gap when it places
    // the destination.
    const int names = QFontMetrics(fonts().name).height() + 1 + QFontMetrics(fonts().destination).height();
    return names + 2 * transferRowVerticalPadding;
}

// Places the arrow at the left, the status at the right and the two text lines in what remains.
// For an item rectangle at 0,0 of 300 by 40 with the indicator showing, content runs from x 10 to
// 289, the arrow covers 10 to 21, text starts at 30 and the status at 282. The text's right limit
// is 282 - 8 - 6 - 8 = 260, so it is 230 wide.
TransferRowDelegate::Layout TransferRowDelegate::layout(const TransferItem& item, const QRect& itemRect,
                                                        const QPalette&) const
{
    Layout out;
    const QRect content = itemRect.adjusted(transferRowSidePadding, transferRowVerticalPadding,
                                            -transferRowSidePadding, -transferRowVerticalPadding);
    out.arrow = QRect(content.left(), content.top(), transferArrowColumn, content.height());
    const TransferState& state = item.state();
    int statusWidth = 0;
    int statusHeight = content.height();
    // The order indicator, symbol, text is repeated in paint. Both must choose the same branch,
    // since the box is sized here for what is drawn there.
    if (TransferRow::showsIndicator(state)) {
        statusWidth = statusHeight = indicatorSide;
    } else if (const QString symbol = TransferRow::statusSymbol(state); !symbol.isEmpty()) {
        statusWidth = statusHeight =
            int(std::ceil(Typography::shared().fontSize(TransferRow::statusSymbolSize(state))));
    } else {
        statusWidth = QFontMetrics(statusFont(item)).horizontalAdvance(TransferRow::statusText(state));
    }
    // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge from
    // which the width is subtracted.
    out.status = QRect(content.right() + 1 - statusWidth, content.center().y() - statusHeight / 2,
                       statusWidth, statusHeight);
    const int left = out.arrow.right() + 1 + transferRowSpacing;
    const int right = out.status.left() - transferRowSpacing - transferMinimumSpace - transferRowSpacing;
    const int nameHeight = QFontMetrics(fonts().name).height();
    // In a very narrow row the right limit can fall left of the text's start; the width then stops
    // at 0 instead of going negative.
    const int width = std::max(0, right - left);
    out.name = QRect(left, content.top(), width, nameHeight);
    // bottom() is the name's last pixel row, so adding 2 leaves exactly one empty row between the
    // lines.
    out.destination = QRect(left, out.name.bottom() + 2, width, QFontMetrics(fonts().destination).height());
    return out;
}

QString TransferRowDelegate::shownDestination(const TransferItem& item, const QRect& itemRect,
                                              const QPalette& palette) const
{
    return QFontMetrics(fonts().destination)
        .elidedText(TransferRow::destination(item), Qt::ElideLeft,
                    layout(item, itemRect, palette).destination.width());
}

QSize TransferRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Only the height carries information. The width is nominal, as layout works from the
    // rectangle the view passes in.
    return QSize(1, rowHeight());
}

void TransferRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    const auto* model = qobject_cast<const TransferListModel*>(index.model());
    // TransferListModel::item does not check its row, so an invalid index has to be turned away
    // before the lookup.
    if (!model || !index.isValid())
        return;
    const TransferItem& item = *model->item(index.row());
    const TransferState& state = item.state();
    const QPalette& palette = option.palette;
    const Layout box = layout(item, option.rect, palette);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    const double arrowSize = Typography::shared().fontSize(9);
    QRectF arrow(0, 0, arrowSize, arrowSize);
    arrow.moveCenter(QRectF(box.arrow).center());
    SystemSymbol::paint(*painter, TransferRow::arrowSymbol(item), arrow, ViewStyle::secondary(palette));

    painter->setFont(fonts().name);
    painter->setPen(ViewStyle::primary(palette));
    painter->drawText(
        box.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetrics(fonts().name).elidedText(TransferRow::name(item), Qt::ElideRight, box.name.width()));
    painter->setFont(fonts().destination);
    painter->setPen(ViewStyle::tertiary(palette));
    painter->drawText(box.destination, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      shownDestination(item, option.rect, palette));

    const QColor status = TransferRow::statusColor(state, palette);
    if (TransferRow::showsIndicator(state)) {
        // With a side of 8 the pen is 1 wide. The arc is inset by that amount on each side, so its
        // stroke stays inside the status box.
        const double pen = std::max(1.0, indicatorSide / 8.0);
        painter->setPen(QPen(ViewStyle::secondary(palette), pen, Qt::SolidLine, Qt::RoundCap));
        painter->setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. Negating m_angle
        // makes a growing angle turn clockwise, and 270 * 16 draws three quarters of a circle.
        painter->drawArc(QRectF(box.status).adjusted(pen, pen, -pen, -pen), -m_angle * 16, 270 * 16);
    } else if (const QString symbol = TransferRow::statusSymbol(state); !symbol.isEmpty()) {
        SystemSymbol::paint(*painter, symbol, QRectF(box.status), status);
    } else {
        painter->setFont(statusFont(item));
        painter->setPen(status);
        painter->drawText(box.status, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                          TransferRow::statusText(state));
    }
    painter->restore();
}

bool TransferRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                    const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const auto* model = qobject_cast<const TransferListModel*>(index.model());
    // The base class handles other event types and foreign models; everything below may rely on a
    // tooltip event, a view and a valid row.
    if (!event || !view || event->type() != QEvent::ToolTip || !model || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // The state's sentence is the help of the status symbol alone.
    const TransferItem& item = *model->item(index.row());
    const QString help = TransferRow::statusHelp(item.state());
    const QRect status = layout(item, option.rect, option.palette).status;
    // Hiding the tip clears one left from another spot, and returning true marks the event as
    // handled so that no default tip appears.
    if (help.isEmpty() || !status.contains(event->pos())) {
        QToolTip::hideText();
        return true;
    }
    PlainToolTip::show(event->globalPos(), help, view->viewport(), status);
    return true;
}

} // namespace tavik
