#include "Tavik/UI/Terminal/TerminalCanvas.h"

#include "Tavik/UI/Terminal/TerminalDocumentView.h"

#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tavik {

TerminalCanvas::TerminalCanvas(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("terminalCanvas"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    m_document = new TerminalDocumentView;
    setWidget(m_document);
    m_document->onSelectionChange = [this](const std::optional<TerminalSelection>& selection) {
        if (onSelectionChange)
            onSelectionChange(selection);
    };
    m_document->onActivate = [this] {
        if (onActivate)
            onActivate();
    };
    // A drag past an edge scrolls up or down only.
    m_document->autoscroll = [this](QPoint point) {
        QScrollBar* bar = verticalScrollBar();
        if (point.y() < bar->value())
            bar->setValue(point.y());
        else if (point.y() >= bar->value() + viewport()->height())
            bar->setValue(point.y() - viewport()->height() + 1);
    };
    // The view never scrolls sideways: its columns are fitted beside the scroll bar, and on a
    // surface narrower than the smallest grid the columns past the edge stay hidden, as they would
    // otherwise hide the first ones for good (a drag or a sideways wheel moved the hidden bar).
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (maximum != 0)
            horizontalScrollBar()->setRange(0, 0);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TerminalCanvas::clipBoundsChanged);
}

void TerminalCanvas::updateCanvas(const Inputs& inputs)
{
    m_document->setModel(inputs.model);
    // Before the surface's selection comes in: it is numbered for the lines as they are now.
    const qint64 dropped = m_document->followDroppedLines();
    m_document->setFocusedFlag(inputs.isFocused);
    m_document->setPureBlack(inputs.pureBlack);
    m_document->setComposing(inputs.composing);
    m_document->setExternalSelection(inputs.selection);
    apply(inputs.revision, inputs.scale, inputs.isFollowing);
    if (!inputs.isFollowing && dropped > 0) {
        // Read away from the bottom, the text in view stays in view while lines drop at the top.
        QScrollBar* bar = verticalScrollBar();
        m_programmaticScroll = true;
        bar->setValue(
            std::max(0, bar->value() - int(std::lround(double(dropped) * m_document->lineHeight()))));
        m_programmaticScroll = false;
    }
}

void TerminalCanvas::apply(qint64 revision, double scale, bool wantsFollow)
{
    const double previousScale = m_lastScale;
    const qint64 previousRevision = m_lastRevision;
    m_lastScale = scale;
    m_lastRevision = revision;
    bool changed = false;
    if (!(scale == previousScale)) {
        m_document->metricsChanged();
        m_document->reflow(viewport()->width(), viewport()->height());
        m_document->update();
        changed = true;
    } else if (revision != previousRevision) {
        m_document->reflow(viewport()->width(), viewport()->height());
        changed = true;
    }
    if (wantsFollow && (changed || !isAtBottom()))
        scrollToBottom();
    // After the scroll, so that only lines that changed where they now stand are painted again.
    if (changed)
        m_document->updateChangedLines();
}

double TerminalCanvas::bottomOffset() const
{
    return std::max(m_document->height() - viewport()->height(), 0);
}

bool TerminalCanvas::isAtBottom() const
{
    return verticalScrollBar()->value() >= bottomOffset() - m_document->lineHeight();
}

void TerminalCanvas::scrollToBottom()
{
    const double bottom = bottomOffset();
    if (verticalScrollBar()->value() >= bottom - 0.5)
        return;
    m_programmaticScroll = true;
    // The scroll range follows the document's size only after the layout pass; set it now.
    verticalScrollBar()->setRange(0, int(bottom));
    verticalScrollBar()->setValue(int(bottom));
    m_programmaticScroll = false;
}

void TerminalCanvas::clipBoundsChanged()
{
    if (m_programmaticScroll)
        return;
    if (onFollowingChange)
        onFollowingChange(isAtBottom());
}

int TerminalCanvas::scrollBarWidth() const
{
    return verticalScrollBar()->sizeHint().width();
}

void TerminalCanvas::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    m_document->reflow(viewport()->width(), viewport()->height());
}

} // namespace tavik
