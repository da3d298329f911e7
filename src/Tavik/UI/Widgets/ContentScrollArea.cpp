#include "Tavik/UI/Widgets/ContentScrollArea.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

namespace tavik {

ContentScrollArea::ContentScrollArea(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
}

QSize ContentScrollArea::sizeHint() const
{
    const int frame = 2 * frameWidth();
    const QWidget* content = widget();
    if (!content)
        return QSize(frame, frame);
    const QSize wanted = content->sizeHint();
    return QSize(wanted.width() + frame + verticalScrollBar()->sizeHint().width(), wanted.height() + frame);
}

QSize ContentScrollArea::minimumSizeHint() const
{
    // A few lines of the list and the scroll bar's own arrows.
    const int lines = 3 * fontMetrics().height();
    return QSize(QScrollArea::minimumSizeHint().width(), std::min(sizeHint().height(), lines));
}

bool ContentScrollArea::hasHeightForWidth() const
{
    return widget() && widget()->hasHeightForWidth();
}

int ContentScrollArea::heightForWidth(int width) const
{
    const int frame = 2 * frameWidth();
    return widget() ? widget()->heightForWidth(std::max(1, width - frame)) + frame : frame;
}

bool ContentScrollArea::eventFilter(QObject* watched, QEvent* event)
{
    // The content's layout changed (rows came or went): the area's own wish changes with it.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

} // namespace tavik
