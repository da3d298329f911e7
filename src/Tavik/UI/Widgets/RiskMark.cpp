/*
 * Draws the mark either in its own slot or, when the glyph is wider than that, through a spill
 * widget laid over it in the same parent. A new risk or font scale goes through updateSize(),
 * which fixes the slot's size and ends in placeSpill(); that decides which of the two widgets
 * paints. Both use paintGlyph(), so the glyph looks the same either way.
 */
#include "Tavik/UI/Widgets/RiskMark.h"

#include "Tavik/App/Typography.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tavik {

// The glyph drawn over the mark's slot and beyond it: a sibling of the mark, so that the parts of
// a glyph wider than the slot are not cut at the slot's edges.
class RiskMark::Spill : public QWidget {
public:
    Spill(const RiskMark& mark, QWidget* parent) : QWidget(parent), m_mark(mark)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        m_mark.paintGlyph(painter, QPointF(width() / 2.0, height() / 2.0));
    }

private:
    const RiskMark& m_mark;
};

RiskMark::RiskMark(RiskLevel risk, SiteColor color, QWidget* parent)
    : QWidget(parent), m_risk(risk), m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&Typography::shared(), &Typography::scaleChanged, this, [this] { updateSize(); });
    updateSize();
}

RiskMark::~RiskMark()
{
    // The parent owns the spill as its child, so without this it would outlive the mark and paint
    // through a dead reference. If the parent has deleted it already, the QPointer is null and the
    // delete does nothing.
    delete m_spill.data();
}

void RiskMark::set(RiskLevel risk, SiteColor color)
{
    m_risk = risk;
    m_color = color;
    updateSize();
    update();
}

double RiskMark::glyphSize(RiskLevel risk, double scale)
{
    return risk == RiskLevel::production ? Typography::fontSize(9, scale) : circleDiameter;
}

double RiskMark::glyphWidth(RiskLevel risk, double scale)
{
    return risk == RiskLevel::production ? glyphSize(risk, scale) * 1.1 : circleDiameter;
}

QSize RiskMark::sizeHint() const
{
    return QSize(slotWidth, int(std::ceil(glyphSize(m_risk, Typography::shared().scale()))));
}

void RiskMark::updateSize()
{
    setFixedSize(sizeHint());
    updateGeometry();
    placeSpill();
}

bool RiskMark::event(QEvent* event)
{
    // Qt does not move, hide or reparent a sibling along with the mark, so these events have to
    // bring the spill back in line.
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        placeSpill();
        break;
    default:
        break;
    }
    return handled;
}

void RiskMark::placeSpill()
{
    const double wide = glyphWidth(m_risk, Typography::shared().scale());
    QWidget* parent = parentWidget();
    // A triangle 9 high is 9.9 wide and still fits the slot; one 10 high is 11 wide and needs the
    // spill.
    if (wide <= slotWidth || !parent) {
        if (m_spill)
            m_spill->hide();
        update();
        return;
    }
    if (!m_spill)
        m_spill = new Spill(*this, parent);
    else if (m_spill->parentWidget() != parent)
        m_spill->setParent(parent);
    // Centred on the slot, with a pixel to spare on each side for the glyph's soft edge.
    const int spillWidth = slotWidth + 2 * int(std::ceil((wide - slotWidth) / 2 + 1));
    // At a glyph height of 13 the width is 14.3: each side gets ceil(2.15 + 1) = 4 pixels, so the
    // spill is 18 wide and starts 4 left of the mark.
    m_spill->setGeometry(x() - (spillWidth - slotWidth) / 2, y(), spillWidth, height());
    m_spill->setVisible(isVisible());
    m_spill->raise();
    m_spill->update();
    update();
}

bool RiskMark::spills() const
{
    // The spill's own hidden flag follows the mark's visibility as placeSpill() last set it.
    return m_spill && !m_spill->isHidden();
}

void RiskMark::paintGlyph(QPainter& painter, QPointF centre) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tavik::color(m_color));
    if (isTriangle()) {
        const double half = glyphSize(m_risk, Typography::shared().scale()) / 2;
        QPainterPath path;
        path.moveTo(centre.x(), centre.y() - half);
        path.lineTo(centre.x() + half * 1.1, centre.y() + half);
        path.lineTo(centre.x() - half * 1.1, centre.y() + half);
        path.closeSubpath();
        painter.drawPath(path);
    } else {
        painter.drawEllipse(centre, circleDiameter / 2, circleDiameter / 2);
    }
}

void RiskMark::paintEvent(QPaintEvent*)
{
    // A glyph wider than the slot is drawn by the spill over it.
    if (spills())
        return;
    QPainter painter(this);
    paintGlyph(painter, QPointF(width() / 2.0, height() / 2.0));
}

} // namespace tavik
