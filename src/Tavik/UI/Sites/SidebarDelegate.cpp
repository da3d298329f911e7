#include "Tavik/UI/Sites/SidebarDelegate.h"

#include "Tavik/App/AppState.h"
#include "Tavik/App/Typography.h"
#include "Tavik/Core/SiteStore.h"
#include "Tavik/UI/Sites/ColorDot.h"
#include "Tavik/UI/Sites/OpenFolderIcon.h"
#include "Tavik/UI/Sites/SidebarModel.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"
#include "Tavik/UI/Widgets/PlainToolTip.h"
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

const QIcon& SidebarDelegate::icon(const QString& symbol) const
{
    auto found = m_icons.find(symbol);
    if (found == m_icons.end())
        found = m_icons.insert(symbol, SystemSymbol::icon(symbol));
    return *found;
}

int SidebarDelegate::itemHeight() const
{
    const double scale = Typography::shared().scale();
    const auto m = SidebarRow::metrics(scale);
    const int text =
        std::max(QFontMetrics(fonts().folderName).height(), QFontMetrics(fonts().siteName).height());
    const int content = std::max({text, int(std::ceil(m.textSize)), ColorDot::diameter(scale)});
    return content + 2 * sidebarRowVerticalInset + rowGap;
}

SidebarDelegate::Layout SidebarDelegate::layout(const SidebarModel& model, int row,
                                                const QRect& itemRect) const
{
    const double scale = Typography::shared().scale();
    const auto m = SidebarRow::metrics(scale);
    const int d = ColorDot::diameter(scale);
    Layout out;
    out.row = itemRect.adjusted(0, 0, 0, -rowGap);
    const QRect content =
        out.row.adjusted(0, sidebarRowVerticalInset, -sidebarRowTrailingInset, -sidebarRowVerticalInset);
    const int middle = content.center().y();
    out.dot = QRect(content.right() + 1 - d, middle - d / 2, d, d);
    int nameLeft = 0;
    int nameRight = 0;
    if (const auto folder = model.folderRow(row)) {
        const int spacing = 5;
        out.chevron =
            QRect(out.row.left() + folder->leadingInset(), content.top(), m.chevronColumn, content.height());
        out.icon = QRect(out.chevron.right() + 1 + spacing, content.top(), m.iconColumn, content.height());
        nameLeft = out.icon.right() + 1 + spacing;
        nameRight = out.dot.left() - spacing - sidebarRowMinimumSpace - spacing;
    } else if (const auto site = model.siteRow(row)) {
        const int spacing = 6;
        out.icon =
            QRect(out.row.left() + site->leadingInset(), content.top(), m.iconColumn, content.height());
        nameLeft = out.icon.right() + 1 + spacing;
        const int riskWidth = QFontMetrics(fonts().risk).horizontalAdvance(site->riskTitle());
        out.risk = QRect(out.dot.left() - spacing - riskWidth, content.top(), riskWidth, content.height());
        int trailing = out.risk.left();
        if (model.isOpen(site->nodeID())) {
            out.openDot = QRect(out.risk.left() - spacing - sidebarOpenDotSize,
                                middle - sidebarOpenDotSize / 2, sidebarOpenDotSize, sidebarOpenDotSize);
            trailing = out.openDot.left();
        }
        nameRight = trailing - spacing - sidebarRowMinimumSpace - spacing;
    }
    out.name = QRect(nameLeft, content.top(), std::max(0, nameRight - nameLeft), content.height());
    return out;
}

QString SidebarDelegate::shownName(const SidebarModel& model, int row, const QRect& itemRect) const
{
    const bool folder = model.key(row).folder;
    return QFontMetrics(folder ? fonts().folderName : fonts().siteName)
        .elidedText(model.entry(row).name, Qt::ElideRight, layout(model, row, itemRect).name.width());
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Every row is as wide as the list; only the height matters.
    return QSize(1, itemHeight());
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    const auto* model = qobject_cast<const SidebarModel*>(index.model());
    if (!model || !index.isValid())
        return;
    const int row = index.row();
    const double scale = Typography::shared().scale();
    const auto m = SidebarRow::metrics(scale);
    const auto folderRow = model->folderRow(row);
    const auto siteRow = folderRow ? std::nullopt : model->siteRow(row);
    // A node removed a moment ago keeps its row until the list follows the catalogue.
    if (!folderRow && !siteRow)
        return;
    const Layout box = layout(*model, row, option.rect);
    const QColor secondary = SiteViewStyle::color(Tone::secondary);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool targeted = folderRow && m_targeted == folderRow->nodeID();
    const bool selected = folderRow ? folderRow->isSelected() : siteRow->isSelected();
    if (const double opacity = highlightOpacity(targeted, selected); opacity > 0) {
        QColor accent = SiteViewStyle::color(Tone::accent);
        accent.setAlphaF(float(opacity));
        painter->setPen(Qt::NoPen);
        painter->setBrush(accent);
        painter->drawRoundedRect(QRectF(box.row), 5, 5);
    }

    painter->setPen(SiteViewStyle::color(Tone::primary));
    if (folderRow) {
        SystemSymbol::paint(*painter, folderRow->chevronSymbol(), sidebarCentredBox(box.chevron, m.smallSize),
                            secondary);
        if (folderRow->showsOpenFolder())
            OpenFolderIcon::paint(*painter, QRectF(box.icon), secondary, scale);
        else
            icon(QStringLiteral("folder")).paint(painter, sidebarCentredBox(box.icon, m.textSize).toRect());
        painter->setFont(fonts().folderName);
        painter->setPen(SiteViewStyle::color(Tone::primary));
        painter->drawText(box.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          shownName(*model, row, option.rect));
        const QColor dotColor = color(m_state.store().resolved(folderRow->folder()).color);
        ColorDot::paint(*painter, box.dot.topLeft(), dotColor, scale);
    } else {
        const Site& site = siteRow->site();
        const ResolvedSettings resolved = m_state.store().resolved(site);
        icon(SiteRow::iconSymbol(site, resolved.icon))
            .paint(painter, sidebarCentredBox(box.icon, m.textSize).toRect());
        painter->setFont(fonts().siteName);
        painter->setPen(SiteViewStyle::color(Tone::primary));
        painter->drawText(box.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          shownName(*model, row, option.rect));
        if (!box.openDot.isEmpty()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(52, 199, 89));
            painter->drawEllipse(QRectF(box.openDot));
        }
        painter->setFont(fonts().risk);
        painter->setPen(secondary);
        painter->drawText(box.risk, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          title(resolved.risk));
        ColorDot::paint(*painter, box.dot.topLeft(), color(resolved.color), scale);
    }
    painter->restore();
}

bool SidebarDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const auto* model = qobject_cast<const SidebarModel*>(index.model());
    if (!event || !view || event->type() != QEvent::ToolTip || !model || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // A name cut short shows itself whole as the help of the name.
    const QString name = model->entry(index.row()).name;
    const QRect nameRect = layout(*model, index.row(), option.rect).name;
    if (!nameRect.contains(event->pos()) || shownName(*model, index.row(), option.rect) == name) {
        QToolTip::hideText();
        return true;
    }
    PlainToolTip::show(event->globalPos(), name, view->viewport(), nameRect);
    return true;
}

} // namespace tavik
