/*
 * Puts a heart and a link label side by side and makes the area around the label clickable too.
 * The label holds the text and the address; title(), destination() and a click all go through it,
 * so there is no second copy to keep in step.
 */
#include "Tavik/UI/Extras/SupportButton.h"

#include "Tavik/App/Extras/SupportLink.h"
#include "Tavik/UI/Extras/LinkLabel.h"
#include "Tavik/UI/Extras/SupportHeart.h"

#include <QHBoxLayout>
#include <QMouseEvent>

namespace tavik {

SupportButton::SupportButton(std::optional<QString> title, std::optional<QString> tooltip, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_heart = new SupportHeart(this);
    m_link = new LinkLabel(title.value_or(SupportLink::label()), SupportLink::url(), this);
    row->addWidget(m_heart, 0, Qt::AlignVCenter);
    row->addWidget(m_link, 0, Qt::AlignVCenter);
    setToolTip(tooltip.value_or(SupportLink::tooltip()));
    setCursor(Qt::PointingHandCursor);
}

void SupportButton::mousePressEvent(QMouseEvent* event)
{
    // Accepted so that the press stops here; QWidget's own handler would ignore it and pass it on
    // to the parent.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SupportButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The release decides, and only inside the button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        m_link->open();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

QString SupportButton::title() const
{
    return m_link->text();
}

QUrl SupportButton::destination() const
{
    return m_link->url();
}

} // namespace tavik
