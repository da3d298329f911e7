#include "Tavik/UI/Sites/SidebarRow.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Core/UuidText.h"
#include "Tavik/UI/Sites/SiteViewStyle.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tavik {

SidebarRow::Metrics SidebarRow::metrics(double scale)
{
    Metrics m;
    m.textSize = Typography::fontSize(13, scale);
    m.smallSize = Typography::fontSize(9, scale);
    m.indentStep = int(std::round(m.textSize * 0.92));
    m.chevronColumn = int(std::round(m.textSize * 0.8));
    m.iconColumn = int(std::round(m.textSize * 1.3));
    return m;
}

QString SidebarRow::payload(const QUuid& id)
{
    return UuidText::format(id);
}

QStringList SidebarRow::items(const QMimeData& mime)
{
    if (!mime.hasText())
        return {};
    QStringList out;
    for (QString line : mime.text().split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        out.append(line);
    }
    return out;
}

std::optional<QUuid> SidebarRow::droppedID(const QStringList& items)
{
    if (items.isEmpty())
        return std::nullopt;
    return UuidText::parse(items.first());
}

SidebarRow::SidebarRow(AppState& state, const QUuid& id, int depth, QWidget* parent)
    : QWidget(parent), m_state(state), m_id(id), m_depth(depth)
{
    setAttribute(Qt::WA_Hover);
}

void SidebarRow::setTargeted(bool targeted)
{
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    update();
}

void SidebarRow::paintEvent(QPaintEvent*)
{
    // The drop highlight wins over the selection highlight.
    double opacity = 0;
    if (m_targeted)
        opacity = 0.25;
    else if (isSelected())
        opacity = 0.22;
    if (opacity == 0)
        return;
    QPainter painter(this);
    QColor accent = SiteViewStyle::color(SiteViewStyle::Tone::accent);
    accent.setAlphaF(float(opacity));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawRoundedRect(QRectF(rect()), 5, 5);
}

void SidebarRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_pressPos = event->position().toPoint();
    if (!ownClick(m_pressPos))
        click();
}

void SidebarRow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton))
        return;
    if ((event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    m_pressed = false;
    // The drag belongs to the column, not the row: a drop may rebuild the rows while it runs.
    auto* drag = new QDrag(parentWidget() ? static_cast<QObject*>(parentWidget()) : this);
    auto* mime = new QMimeData;
    mime->setText(payload(m_id));
    drag->setMimeData(mime);
    drag->setPixmap(grab());
    drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
}

void SidebarRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The first click has already selected; the double click adds its own action.
    if (!ownClick(event->position().toPoint()))
        doubleClick();
}

void SidebarRow::contextMenuEvent(QContextMenuEvent* event)
{
    // Not modal: the actions capture what they need, so the row may go while the menu shows.
    QMenu* menu = makeContextMenu().release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

} // namespace tavik
