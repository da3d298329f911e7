/*
 * Draws sidebar rows and works out where their parts lie. For a model row, parts() gathers the
 * folder or site with its resolved settings and layout() turns that into rectangles; paint() and
 * helpEvent() both go through these two, so the name area tested for a tooltip is the one drawn.
 * The icon side is placed from the left, the colour dot side from the right, and the name gets the
 * space between. Fonts, icons and folder bounds are cached in mutable members because painting is
 * const.
 */
#include "Tavik/UI/Sites/SidebarDelegate.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Sites/ColorDot.h"
#include "Tavik/UI/Sites/OpenFolderIcon.h"
#include "Tavik/UI/Sites/SidebarModel.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/PlainToolTip.h"
#include "Tavik/UI/Widgets/PlatformColors.h"
#include "Tavik/UI/Widgets/SystemSymbol.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace tavik {

namespace {

using Tone = SiteViewStyle::Tone;

constexpr int sidebarRowVerticalInset = 3;
constexpr int sidebarRowTrailingInset = 6;
// Kept free after the name, in addition to the row spacing on either side of this gap.
constexpr int sidebarRowMinimumSpace = 4;
constexpr int sidebarOpenDotSize = 5;

// A box of the side centred in the rectangle.
QRectF sidebarCentredBox(const QRect& rect, double side)
{
    QRectF box(0, 0, side, side);
    box.moveCenter(QRectF(rect).center());
    return box;
}

} // namespace

SidebarDelegate::SidebarDelegate(AppState& state, QObject* parent)
    : QStyledItemDelegate(parent), m_state(state)
{}

double SidebarDelegate::highlightOpacity(bool targeted, bool selected)
{
    // The drop highlight wins over the selection highlight.
    if (targeted)
        return 0.25;
    if (selected)
        return 0.22;
    return 0;
}

// The cached scale starts at 0, so the first call at a real scale builds the fonts, and later
// calls reuse them until the scale changes. Measuring and drawing both take their fonts from here,
// which keeps text and rectangles in step.
const SidebarDelegate::Fonts& SidebarDelegate::fonts() const
{
    const double scale = Typography::shared().scale();
    if (m_fonts.scale != scale) {
        m_fonts.scale = scale;
        m_fonts.folderName = SiteViewStyle::font(13, QFont::Medium);
        m_fonts.siteName = SiteViewStyle::font(13);
        m_fonts.risk = SiteViewStyle::font(9);
    }
    return m_fonts;
}

// The reference points into the hash, where a later insert may move the entries. Use it at once
// and don't hold it across another call.
const QIcon& SidebarDelegate::icon(const QString& symbol) const
{
    auto found = m_icons.find(symbol);
    if (found == m_icons.end())
        found = m_icons.insert(symbol, SystemSymbol::icon(symbol));
    return *found;
}

// The tallest of text, icon and colour dot decides. With a text height of 16, an icon of 13 and a
// dot of 10, the row is 16 + 2 * 3 + 1 = 23 high.
int SidebarDelegate::itemHeight() const
{
    const double scale = Typography::shared().scale();
    const auto m = SidebarRow::metrics(scale);
    const int text =
        std::max(QFontMetrics(fonts().folderName).height(), QFontMetrics(fonts().siteName).height());
    const int content = std::max({text, int(std::ceil(m.textSize)), ColorDot::diameter(scale)});
    return content + 2 * sidebarRowVerticalInset + rowGap;
}

// Asks for a folder first and for a site only when there is none. If the row's node is gone, both
// stay empty and the settings keep their defaults, so callers check before drawing.
SidebarDelegate::Parts SidebarDelegate::parts(const SidebarModel& model, int row) const
{
    Parts out;
    out.name = model.entry(row).name;
    out.folder = model.folderRow(row);
    if (out.folder) {
        out.resolved = m_state.store().resolved(out.folder->folder());
        return out;
    }
    out.site = model.siteRow(row);
    if (out.site) {
        out.resolved = m_state.store().resolved(out.site->site());
        const auto openState = model.openState(out.site->nodeID());
        out.open = openState.has_value();
        // Without a session the state falls back to idle, which a real session can report too;
        // only the open flag tells the two apart.
        out.openState = openState.value_or(ConnectionState::Kind::idle);
    }
    return out;
}

SidebarDelegate::Layout SidebarDelegate::layout(const SidebarModel& model, int row,
                                                const QRect& itemRect) const
{
    return layout(parts(model, row), itemRect);
}

SidebarDelegate::Layout SidebarDelegate::layout(const Parts& parts, const QRect& itemRect) const
{
    const double scale = Typography::shared().scale();
    const auto m = SidebarRow::metrics(scale);
    const int d = ColorDot::diameter(scale);
    Layout out;
    // Leaving out the gap keeps the highlights of neighbouring rows from touching.
    out.row = itemRect.adjusted(0, 0, 0, -rowGap);
    const QRect content =
        out.row.adjusted(0, sidebarRowVerticalInset, -sidebarRowTrailingInset, -sidebarRowVerticalInset);
    const int middle = content.center().y();
    // QRect::right() is the last pixel inside, hence the + 1. In an item 200 wide starting at 0,
    // content ends at pixel 193, so a dot of 10 starts at 184 and covers 184 to 193.
    out.dot = QRect(content.right() + 1 - d, middle - d / 2, d, d);
    int nameLeft = 0;
    int nameRight = 0;
    if (parts.folder) {
        const int spacing = 5;
        out.chevron = QRect(out.row.left() + parts.folder->leadingInset(), content.top(), m.chevronColumn,
                            content.height());
        out.icon = QRect(out.chevron.right() + 1 + spacing, content.top(), m.iconColumn, content.height());
        nameLeft = out.icon.right() + 1 + spacing;
        // The name stops 5 + 4 + 5 = 14 pixels before the dot: with the dot at 184, the limit is
        // 170.
        nameRight = out.dot.left() - spacing - sidebarRowMinimumSpace - spacing;
    } else if (parts.site) {
        const int spacing = 6;
        out.icon =
            QRect(out.row.left() + parts.site->leadingInset(), content.top(), m.iconColumn, content.height());
        nameLeft = out.icon.right() + 1 + spacing;
        const int riskWidth = QFontMetrics(fonts().risk).horizontalAdvance(title(parts.resolved.risk));
        out.risk = QRect(out.dot.left() - spacing - riskWidth, content.top(), riskWidth, content.height());
        // The name ends before the open dot when there is one, otherwise before the risk text, so
        // a site without a session gets the freed width.
        int trailing = out.risk.left();
        if (parts.open) {
            out.openDot = QRect(out.risk.left() - spacing - sidebarOpenDotSize,
                                middle - sidebarOpenDotSize / 2, sidebarOpenDotSize, sidebarOpenDotSize);
            trailing = out.openDot.left();
        }
        nameRight = trailing - spacing - sidebarRowMinimumSpace - spacing;
    }
    // Deep nesting or a narrow list can push the left edge past the right one; the width then
    // becomes 0 instead of negative.
    out.name = QRect(nameLeft, content.top(), std::max(0, nameRight - nameLeft), content.height());
    return out;
}

QString SidebarDelegate::shownName(const SidebarModel& model, int row, const QRect& itemRect) const
{
    const Parts looked = parts(model, row);
    return shownName(looked, layout(looked, itemRect));
}

QString SidebarDelegate::shownName(const Parts& parts, const Layout& layout) const
{
    // The cut depends on the font, so this choice has to match the one paint() makes for folders
    // and sites.
    return QFontMetrics(parts.folder ? fonts().folderName : fonts().siteName)
        .elidedText(parts.name, Qt::ElideRight, layout.name.width());
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Every row is as wide as the list; only the height matters.
    return QSize(1, itemHeight());
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    // The rows are read from SidebarModel directly, so an index from a proxy model would draw
    // nothing.
    const auto* model = qobject_cast<const SidebarModel*>(index.model());
    if (!model || !index.isValid())
        return;
    const Parts row = parts(*model, index.row());
    // A node removed a moment ago keeps its row until the list follows the catalogue.
    if (!row.folder && !row.site)
        return;
    const double scale = Typography::shared().scale();
    const auto m = SidebarRow::metrics(scale);
    const Layout box = layout(row, option.rect);
    const QColor secondary = SiteViewStyle::color(Tone::secondary);

    // The view uses one painter for many rows; the font, pen and brush set below must not carry
    // over to the next.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // An unset target equals no ID, so without a drag no folder counts as targeted.
    const bool targeted = row.folder && m_targeted == row.folder->nodeID();
    const bool selected = row.folder ? row.folder->isSelected() : row.site->isSelected();
    if (const double opacity = highlightOpacity(targeted, selected); opacity > 0) {
        QColor accent = SiteViewStyle::color(Tone::accent);
        accent.setAlphaF(float(opacity));
        painter->setPen(Qt::NoPen);
        painter->setBrush(accent);
        painter->drawRoundedRect(QRectF(box.row), 5, 5);
    }

    if (row.folder) {
        SystemSymbol::paint(*painter, row.folder->chevronSymbol(),
                            sidebarCentredBox(box.chevron, m.smallSize), secondary);
        if (row.folder->showsOpenFolder()) {
            // The bounds are measured once per scale and reused by the other open folders.
            if (!m_closedFolder || m_closedFolder->first != scale)
                m_closedFolder.emplace(scale, OpenFolderIcon::closedFolderBounds(scale));
            OpenFolderIcon::paint(*painter, QRectF(box.icon), secondary, scale, m_closedFolder->second);
        } else {
            icon(QStringLiteral("folder")).paint(painter, sidebarCentredBox(box.icon, m.textSize).toRect());
        }
        painter->setFont(fonts().folderName);
    } else {
        icon(SiteRow::iconSymbol(row.site->site(), row.resolved.icon))
            .paint(painter, sidebarCentredBox(box.icon, m.textSize).toRect());
        painter->setFont(fonts().siteName);
    }
    painter->setPen(SiteViewStyle::color(Tone::primary));
    painter->drawText(box.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownName(row, box));
    if (row.site) {
        // layout() fills this rectangle only for a site with a session, so an empty one means no
        // dot.
        if (!box.openDot.isEmpty()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(openDotColor(row.openState));
            painter->drawEllipse(QRectF(box.openDot));
        }
        painter->setFont(fonts().risk);
        painter->setPen(secondary);
        painter->drawText(box.risk, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          title(row.resolved.risk));
    }
    // A production node's effective colour is red, whatever it sets.
    ColorDot::paint(*painter, box.dot.topLeft(), color(row.resolved.color), scale);
    painter->restore();
}

QColor SidebarDelegate::openDotColor(ConnectionState::Kind state)
{
    // Without a default case, the compiler can warn when a new state is added and not handled
    // here.
    switch (state) {
    case ConnectionState::Kind::connected:
        return QColor(52, 199, 89);
    case ConnectionState::Kind::failed:
        return PlatformColors::systemRed();
    case ConnectionState::Kind::idle:
    case ConnectionState::Kind::connecting:
        break;
    }
    return PlatformColors::secondary();
}

bool SidebarDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const auto* model = qobject_cast<const SidebarModel*>(index.model());
    // Other events, and indexes from another model, go to the base class.
    if (!event || !view || event->type() != QEvent::ToolTip || !model || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // A name cut short shows itself whole as the help of the name.
    const Parts row = parts(*model, index.row());
    const Layout box = layout(row, option.rect);
    // Both the position and the option's rectangle are in viewport coordinates. Outside the name,
    // or when it fits whole, any tip still showing is hidden, and returning true marks the event
    // as handled.
    if (!box.name.contains(event->pos()) || shownName(row, box) == row.name) {
        QToolTip::hideText();
        return true;
    }
    PlainToolTip::show(event->globalPos(), row.name, view->viewport(), box.name);
    return true;
}

} // namespace tavik
