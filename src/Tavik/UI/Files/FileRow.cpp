/*
 * Lays out and paints one row by working inward from both edges. Padding by depth, the chevron box
 * and the icon are placed from the left; the comparison mark and the trailing state are placed
 * from the right, and the name gets whatever width remains between them. Both trailing geometry
 * and painting ask trailing() which state applies, so the space reserved and the thing drawn
 * agree. Nothing is cached: symbols, sizes and boxes are worked out from the node, the row
 * rectangle and the scale at each call.
 */
#include "Tavik/UI/Files/FileRow.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Transport/FileSizeText.h"
#include "Tavik/UI/Files/DiffDot.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

QRectF centredSquare(const QRectF& box, double side)
{
    return QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
}

} // namespace

FileRow::FileRow(FileNodePtr node, bool isSelected, DiffStatus diff)
    : m_node(std::move(node)), m_isSelected(isSelected), m_diff(diff)
{}

// A node at depth 2 starts at 2 * 13 + 6 = 32 from the row's left edge.
double FileRow::leadingPadding() const
{
    return double(m_node->depth()) * depthStep + leadingBase;
}

QString FileRow::disclosureSymbol() const
{
    if (!m_node->isDirectory())
        return {};
    return m_node->isExpanded() ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
}

QString FileRow::iconSymbol() const
{
    if (m_node->isRoot())
        return QStringLiteral("pin.fill");
    return m_node->isDirectory() ? QStringLiteral("folder") : QStringLiteral("doc");
}

// The order of the tests is the precedence: a node being listed shows the arc even if it also has
// a warning, and a warning hides a file's size. Folders and files of size 0 show nothing.
FileRow::Trailing FileRow::trailing() const
{
    if (m_node->isLoading())
        return Trailing::activity;
    if (m_node->warning())
        return Trailing::error;
    if (m_node->isDirectory() || m_node->size() < 1)
        return Trailing::nothing;
    return Trailing::size;
}

QString FileRow::sizeText() const
{
    return trailing() == Trailing::size ? fileSizeText(m_node->size()) : QString();
}

QFont FileRow::nameFont(double scale)
{
    return Typography::sized(Typography::shared().systemFont(true), Typography::fontSize(13, scale));
}

QFont FileRow::sizeFont(double scale)
{
    return Typography::sized(Typography::shared().systemFont(), Typography::fontSize(10, scale));
}

double FileRow::chevronSize(double scale)
{
    return Typography::fontSize(9, scale);
}

double FileRow::iconSize(bool isRoot, double scale)
{
    return Typography::fontSize(isRoot ? 9 : 10, scale);
}

// The icon size for a non-root is used because it is the larger of the two, so roots fit as well.
// With 11 as the floor the height is never below 15, and a line of 16.3 gives 20.3, rounded up to
// 21.
int FileRow::height(double scale)
{
    const double line = std::max({QFontMetricsF(nameFont(scale)).height(), iconSize(false, scale), 11.0});
    return static_cast<int>(std::ceil(line + 2 * verticalPadding));
}

QRectF FileRow::disclosureRect(const QRectF& row) const
{
    return QRectF(row.left() + leadingPadding(), row.top(), disclosureWidth, row.height());
}

QRectF FileRow::diffRect(const QRectF& row) const
{
    return QRectF(row.right() - trailingPadding - DiffDot::boxWidth, row.top(), DiffDot::boxWidth,
                  row.height());
}

// Ends one gap to the left of the comparison box. With nothing to show, both width and gap are 0,
// so the rectangle collapses onto the box's left edge and the name gains that room.
QRectF FileRow::trailingRect(const QRectF& row, double scale) const
{
    const QRectF dot = diffRect(row);
    double width = 0;
    switch (trailing()) {
    case Trailing::activity:
        width = 10;
        break;
    case Trailing::error:
        width = iconSize(true, scale);
        break;
    case Trailing::size:
        width = QFontMetricsF(sizeFont(scale)).horizontalAdvance(sizeText());
        break;
    case Trailing::nothing:
        break;
    }
    const double gap = width > 0 ? spacing : 0;
    return QRectF(dot.left() - gap - width, row.top(), width, row.height());
}

void FileRow::paint(QPainter& painter, const QRectF& row, const QPalette& palette, double scale,
                    int spinnerTurn) const
{
    painter.save();
    if (m_isSelected)
        painter.fillRect(row, ViewStyle::withAlpha(ViewStyle::accent(palette), 0.22));

    // The chevron's box takes its width even when no symbol is drawn, which keeps the icons of
    // files and folders at the same depth in one column.
    const QRectF disclosure = disclosureRect(row);
    if (const QString chevron = disclosureSymbol(); !chevron.isEmpty())
        SystemSymbol::paint(painter, chevron, centredSquare(disclosure, chevronSize(scale)),
                            ViewStyle::secondary(palette));

    const QRectF icon(disclosure.right() + spacing, row.top(), iconWidth, row.height());
    const QColor iconColor = m_node->isRoot() ? ViewStyle::accent(palette) : ViewStyle::secondary(palette);
    SystemSymbol::paint(painter, iconSymbol(), centredSquare(icon, iconSize(m_node->isRoot(), scale)),
                        iconColor);

    const QRectF trail = trailingRect(row, scale);
    switch (trailing()) {
    case Trailing::activity: {
        const QRectF spinner = centredSquare(trail, 7);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ViewStyle::secondary(palette), 1.4, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // Starting at 90 puts the arc at the top, and subtracting the turn moves it clockwise: a
        // turn of 30 starts at 60 * 16 = 960.
        painter.drawArc(spinner, (90 - spinnerTurn) * 16, 270 * 16);
        break;
    }
    case Trailing::error:
        SystemSymbol::paint(painter, QStringLiteral("exclamationmark.triangle.fill"),
                            centredSquare(trail, iconSize(true, scale)), ViewStyle::orange());
        break;
    case Trailing::size:
        painter.setFont(sizeFont(scale));
        painter.setPen(ViewStyle::tertiary(palette));
        painter.drawText(trail, Qt::AlignRight | Qt::AlignVCenter, sizeText());
        break;
    case Trailing::nothing:
        break;
    }

    const double nameLeft = icon.right() + spacing;
    const double nameRight = trail.left() - minimumGap;
    // In a row too narrow for its fixed parts the difference is zero or negative, and the name is
    // left out instead of being drawn over them.
    if (nameRight > nameLeft) {
        const QFont font = nameFont(scale);
        painter.setFont(font);
        painter.setPen(ViewStyle::primary(palette));
        const QString shown =
            QFontMetricsF(font).elidedText(m_node->shownName(), Qt::ElideMiddle, nameRight - nameLeft);
        painter.drawText(QRectF(nameLeft, row.top(), nameRight - nameLeft, row.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

    DiffDot::paint(painter, diffRect(row), m_diff);
    painter.restore();
}

} // namespace tavik
