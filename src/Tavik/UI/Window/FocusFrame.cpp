#include "Tavik/UI/Window/FocusFrame.h"

#include "Tavik/UI/Widgets/PlatformColors.h"

#include <QEvent>
#include <QPainter>

namespace tavik {

FocusFrame::FocusFrame(QWidget* pane) : QWidget(pane)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    pane->installEventFilter(this);
    setGeometry(pane->rect());
    raise();
}

void FocusFrame::setFocused(bool focused)
{
    if (m_isFocused == focused)
        return;
    m_isFocused = focused;
    update();
}

void FocusFrame::setSiteColour(const QColor& colour)
{
    m_siteColour = colour;
    update();
}

void FocusFrame::setDrawn(bool drawn)
{
    m_isDrawn = drawn;
    setVisible(drawn);
}

QColor FocusFrame::borderColour() const
{
    return m_isFocused ? m_siteColour : PlatformColors::separator();
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        } else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
            // Stay above children added later.
            raise();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusFrame::paintEvent(QPaintEvent*)
{
    if (!m_isDrawn)
        return;
    QPainter painter(this);
    if (!m_isFocused) {
        // Drawing the window colour over the pane at 28 % shows the pane at 72 %.
        painter.fillRect(
            rect(), PlatformColors::withOpacity(PlatformColors::windowBackground(), 1.0 - unfocusedOpacity));
    }
    const double w = borderWidth();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(borderColour(), w));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2));
}

} // namespace tavik
