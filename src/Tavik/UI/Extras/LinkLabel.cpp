#include "Tavik/UI/Extras/LinkLabel.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace tavik {

LinkLabel::LinkLabel(const QString& text, QUrl url, QWidget* parent)
    : QLabel(text, parent), m_url(std::move(url))
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setForegroundRole(QPalette::Link);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit activated(m_url);
        QDesktopServices::openUrl(m_url);
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

} // namespace tavik
