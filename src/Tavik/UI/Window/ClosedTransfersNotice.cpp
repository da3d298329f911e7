/*
 * Shows the state's list of notices as one selectable text beside a dismiss button. The button
 * does not touch the widget: it tells AppState to dismiss, and the state's change signal leads to
 * refresh(), which sets text and visibility and emits shownChanged(). Sizing is separate, through
 * fitWithin().
 */
#include "Tavik/UI/Window/ClosedTransfersNotice.h"

#include "Tavik/App/AppState.h"
#include "Tavik/UI/Widgets/ContentScrollArea.h"
#include "Tavik/UI/Widgets/PlainLabel.h"
#include "Tavik/UI/Widgets/PlatformColors.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>

namespace tavik {

ClosedTransfersNotice::ClosedTransfersNotice(AppState& state, QWidget* parent)
    : QFrame(parent), m_state(state)
{
    setObjectName(QStringLiteral("closedTransfersNotice"));
    m_label = new PlainLabel(QString(), this);
    m_label->setWordWrap(true);
    // Paths to copy into a terminal.
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* dismiss = new QPushButton(QCoreApplication::translate("Tavik", "확인"), this);
    dismiss->setObjectName(QStringLiteral("dismissClosedTransfers"));
    connect(dismiss, &QPushButton::clicked, this, [this] { m_state.dismissClosedTransfersNotice(); });
    // The sessions closed may have left many lines: they scroll within the window.
    auto* scroll = new ContentScrollArea(this);
    scroll->setWidget(m_label);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), because QScrollArea turns the fill on there; filled, the label
    // would cover the frame's translucent background.
    m_label->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 10, 10);
    layout->addWidget(scroll, 1);
    layout->addWidget(dismiss, 0, Qt::AlignTop);
    const QColor fill = PlatformColors::withOpacity(PlatformColors::windowBackground(), 0.95);
    // The selector names this frame, so labels and buttons inside get no border. HexArgb keeps the
    // 0.95 opacity, which the default name() would drop.
    setStyleSheet(QStringLiteral("QFrame#closedTransfersNotice { background: %1; border: 1px solid %2; "
                                 "border-radius: 8px; }")
                      .arg(fill.name(QColor::HexArgb), PlatformColors::separator().name(QColor::HexArgb)));
    connect(&state, &AppState::closedTransfersNoticeChanged, this, &ClosedTransfersNotice::refresh);
    // Notices may already be waiting before the signal is first sent.
    refresh();
}

QString ClosedTransfersNotice::text() const
{
    return m_label->text();
}

void ClosedTransfersNotice::fitWithin(int width, int height)
{
    setFixedWidth(width);
    // heightForWidth() is -1 where the layout does not depend on width, hence the size hint. A
    // wanted 300 within a height of 200 becomes 200.
    const int wanted = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setFixedHeight(std::min(wanted, height));
}

void ClosedTransfersNotice::refresh()
{
    const QStringList& notice = m_state.closedTransfersNotice();
    m_label->setText(notice.join(QStringLiteral("\n\n")));
    setVisible(!notice.isEmpty());
    // Sent for each change, even if the notice stays visible, since new text may need another
    // height.
    emit shownChanged();
}

} // namespace tavik
