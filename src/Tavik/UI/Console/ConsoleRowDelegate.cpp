/*
 * Lays out and draws the rows of the console list in one of two arrangements, chosen by the pane's
 * current tab. Size, painting and the placing of the opened text's widget are worked out from the
 * same few geometry methods, so the room reserved, the head line drawn and the widget below it
 * agree. No row state is kept here: the pane is asked on each call which rows are open or selected
 * and how tall an opened text is.
 */
#include "Tavik/UI/Console/ConsoleRowDelegate.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Features/Console/ConsoleEntry.h"
#include "Tavik/Features/Console/ConsoleScrap.h"
#include "Tavik/UI/Console/ConsoleListModel.h"
#include "Tavik/UI/Console/ConsolePane.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QFontMetrics>
#include <QListView>
#include <QPainter>

#include <algorithm>

namespace tavik {

namespace {

// Paddings of a row: a command's head line, a scrap's whole row.
constexpr int sidePadding = 8;
constexpr int entryVertical = 3;
constexpr int scrapVertical = 5;
constexpr int spacing = 6;
constexpr int openSpacing = 3;

// Shared by headHeight() and paint(): the time must be measured in the font it is drawn in, or its
// rectangle would cut it off.
QFont timeFont()
{
    QFont font = Typography::shared().font(10, true);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

// The pane is held by reference and read on every call, so it must outlive the delegate.
ConsoleRowDelegate::ConsoleRowDelegate(const ConsolePane& pane, QObject* parent)
    : QStyledItemDelegate(parent), m_pane(pane)
{}

bool ConsoleRowDelegate::isScrapList() const
{
    return m_pane.tab() == ConsolePane::Tab::scraps;
}

// The tallest of text, time and chevron sets the height, with the padding added above and below.
// With heights of 16, 14 and 11 a command's head is 16 + 2 * 3 = 22 pixels, a scrap's 16 + 2 * 5 =
// 26. The fonts here must match those in paint().
int ConsoleRowDelegate::headHeight() const
{
    const Typography& type = Typography::shared();
    const int text = QFontMetrics(type.font(isScrapList() ? 11 : 13, true)).height();
    const int time = QFontMetrics(timeFont()).height();
    const int chevron = int(type.fontSize(9)) + 2;
    return std::max({text, time, chevron}) + 2 * (isScrapList() ? scrapVertical : entryVertical);
}

QRect ConsoleRowDelegate::headRect(const QRect& row) const
{
    return QRect(row.left(), row.top(), row.width(), headHeight());
}

QRect ConsoleRowDelegate::chevronRect(const QRect& row) const
{
    const QRect head = headRect(row);
    return QRect(head.left() + sidePadding, head.top(), chevronWidth, head.height());
}

// The pane looks the text up by row number and the width it will wrap to or fill; sizeHint() takes
// a height of 0 as a closed row.
int ConsoleRowDelegate::openViewHeight(const QModelIndex& index, int width) const
{
    return m_pane.openViewHeight(index.row(), width);
}

QRect ConsoleRowDelegate::openViewRect(const QRect& row, const QModelIndex& index) const
{
    const QRect head = headRect(row);
    if (isScrapList()) {
        // Inside the scrap's padding, under its head line.
        const int width = std::max(0, row.width() - 2 * sidePadding);
        // The head's lower padding gives way to the smaller openSpacing, so the view starts 2
        // pixels inside the head's rectangle. For a head 26 high at top 0, bottom() is 25 and the
        // view starts at 25 + 1 - 5 + 3 = 24.
        return QRect(row.left() + sidePadding, head.bottom() + 1 - scrapVertical + openSpacing, width,
                     openViewHeight(index, width));
    }
    return QRect(row.left(), head.bottom() + 1, row.width(), openViewHeight(index, row.width()));
}

QSize ConsoleRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // As wide as the list shows it: an opened text's height depends on the width.
    Q_UNUSED(option);
    // The row starts at 0, so bottom() + 1 of the opened view is directly the height needed. A
    // scrap with a 26 pixel head and a 100 pixel view gets 24 + 100 + 5 + 1 = 130, a command with
    // a 22 pixel head 22 + 100 = 122.
    const QRect row(0, 0, std::max(1, m_pane.listView()->viewport()->width()), 0);
    int height = headHeight();
    const QRect open = openViewRect(row, index);
    if (open.height() > 0)
        height = open.bottom() + 1 + (isScrapList() ? scrapVertical : 0);
    if (isScrapList())
        height += 1; // the divider
    return QSize(row.width(), height);
}

// Uses the rectangle sizeHint() reserved room for, moved to the row's place in the list, so the
// widget leaves the head line uncovered and clear of a scrap's divider.
void ConsoleRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const
{
    editor->setGeometry(openViewRect(option.rect, index));
}

void ConsoleRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    const Typography& type = Typography::shared();
    const QUuid id = index.data(ConsoleListModel::IdRole).toUuid();
    const bool scraps = isScrapList();
    const QRect row = option.rect;
    const QRect head = headRect(row);
    painter->save();
    // A selected scrap is tinted as a whole except for its last pixel line, which belongs to the
    // divider; a selected command only on its head, leaving the opened output untinted.
    const bool selected = scraps ? m_pane.selectedScrapID() == id : m_pane.selectedEntryID() == id;
    if (selected)
        painter->fillRect(scraps ? row.adjusted(0, 0, 0, -1) : head,
                          PlatformColors::withOpacity(PlatformColors::accent(), 0.22));

    const bool open = scraps ? m_pane.expandedScraps().contains(id) : m_pane.expanded().contains(id);
    bool opens = false;
    QString firstLine;
    if (scraps) {
        const ConsolePane::ScrapHead scrapHead = ConsolePane::scrapHead(index.data().toString());
        opens = scrapHead.canExpand;
        firstLine = scrapHead.firstLine;
    } else {
        opens = index.data(ConsoleListModel::OpensRole).toBool();
    }

    // The chevron.
    const QRect chevron = chevronRect(row);
    const double iconSize = type.fontSize(9);
    // Floating-point, because the scaled icon size need not be whole; rounding would push the icon
    // off the centre of its 14 pixel column.
    const QRectF iconBox(chevron.left() + (chevron.width() - iconSize) / 2,
                         chevron.top() + (chevron.height() - iconSize) / 2, iconSize, iconSize);
    // A row with nothing to open keeps a faint chevron, so the texts of all rows still start at
    // the same place. The opacity is set back afterwards, or the time and text would fade too.
    painter->setOpacity(opens ? 1.0 : 0.3);
    SystemSymbol::paint(*painter, open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                        iconBox, PlatformColors::secondary());
    painter->setOpacity(1.0);

    // The time: after the chevron in a scrap, at the right edge of a command.
    const QFont time = timeFont();
    const QString timeText = index.data(ConsoleListModel::TimeRole).toString();
    const int timeWidth = QFontMetrics(time).horizontalAdvance(timeText);
    const int left = chevron.right() + 1 + spacing;
    QRect timeRect;
    if (scraps)
        timeRect = QRect(left, head.top(), timeWidth, head.height());
    else
        timeRect = QRect(head.right() - sidePadding - timeWidth + 1, head.top(), timeWidth, head.height());
    painter->setFont(time);
    painter->setPen(PlatformColors::accent());
    painter->drawText(timeRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, timeText);

    // The command, or the scrap's first line while it is closed; shortened in the middle.
    QString text;
    QRect textRect;
    QFont font;
    QColor colour;
    if (scraps) {
        // For an open scrap the text stays empty, which skips the drawing below; only chevron and
        // time remain on its head line.
        if (!open) {
            text = firstLine;
            font = type.font(11, true);
            colour = PlatformColors::secondary();
            // Ends at the same right padding as a command's time. With the time ending at 77 in a
            // row from 0 to 399, the text starts at 84 and is 399 - 8 - 83 = 308 wide, so its last
            // pixel is 391.
            textRect = QRect(timeRect.right() + 1 + spacing, head.top(),
                             head.right() - sidePadding - (timeRect.right() + spacing), head.height());
        }
    } else {
        text = index.data().toString();
        font = type.font(13, true);
        colour = index.data(ConsoleListModel::PlaceholderRole).toBool() ? PlatformColors::tertiary()
                                                                        : PlatformColors::primary();
        textRect = QRect(left, head.top(), timeRect.left() - 2 * spacing - left, head.height());
    }
    // In a narrow pane the width can fall to zero or below, and then the text is left out.
    if (!text.isEmpty() && textRect.width() > 0) {
        const QFontMetrics metrics(font);
        painter->setFont(font);
        painter->setPen(colour);
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                          metrics.elidedText(text, Qt::ElideMiddle, textRect.width()));
    }
    if (scraps) {
        painter->setPen(PlatformColors::separator());
        // Drawn on the extra pixel line that sizeHint() adds for scraps.
        painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
    }
    painter->restore();
}

} // namespace tavik
