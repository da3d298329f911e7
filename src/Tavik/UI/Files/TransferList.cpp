/*
 * Shows a session's transfers as rows under a header with a clear button, and sizes itself to
 * them. Changes in the queue arrive as row signals of TransferListModel: they first update
 * m_turning, the set of items that show an indicator, and then followRows() uses that set and the
 * row count to choose the empty text or the rows, set their height and start or stop the timer.
 * While the timer runs, turnIndicators() advances the shared angle and repaints the rows
 * concerned.
 */
#include "Tavik/UI/Files/TransferList.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Files/TransferListModel.h"
#include "Tavik/UI/Files/TransferRow.h"
#include "Tavik/UI/Files/TransferRowDelegate.h"
#include "Tavik/UI/Widgets/FixedRowsView.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavik {

namespace {

QFont transferListFont(double base, QFont::Weight weight = QFont::Normal)
{
    QFont font = Typography::shared().font(base);
    font.setWeight(weight);
    return font;
}

void setTransferListForeground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

} // namespace

TransferList::TransferList(std::shared_ptr<TransferQueue> queue, QWidget* parent)
    : QWidget(parent), m_queue(std::move(queue))
{
    setFixedWidth(fixedWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 6, 10, 6);
    auto* title = new QLabel(QCoreApplication::translate("Tavik", "전송"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(transferListFont(11, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    m_clear = new QPushButton(QCoreApplication::translate("Tavik", "끝난 것 지우기"), this);
    m_clear->setFlat(true);
    m_clear->setFont(transferListFont(10));
    setTransferListForeground(m_clear, ViewStyle::secondary(palette()));
    // No row is touched here: the rows leave once the queue emits itemsRemoved and the model takes
    // them out.
    connect(m_clear, &QPushButton::clicked, this, [this] { m_queue->clearFinished(); });
    header->addWidget(m_clear);
    stack->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    stack->addWidget(divider);

    m_empty = new QLabel(QCoreApplication::translate("Tavik", "아직 보낸 것이 없다"), this);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setFont(transferListFont(11));
    m_empty->setContentsMargins(12, 12, 12, 12);
    setTransferListForeground(m_empty, ViewStyle::tertiary(palette()));
    stack->addWidget(m_empty);

    m_model = new TransferListModel(m_queue, this);
    m_delegate = new TransferRowDelegate(this);
    m_rows = new FixedRowsView(this);
    m_rows->setItemDelegate(m_delegate);
    m_rows->setModel(m_model);
    m_rows->setSelectionMode(QAbstractItemView::NoSelection);
    m_rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_rows->setFocusPolicy(Qt::NoFocus);
    m_rows->setFrameShape(QFrame::NoFrame);
    m_rows->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_rows->viewport()->setAutoFillBackground(false);
    QPalette clear = m_rows->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_rows->setPalette(clear);
    stack->addWidget(m_rows);

    m_indicatorTimer.setInterval(80);
    connect(&m_indicatorTimer, &QTimer::timeout, this, &TransferList::turnIndicators);

    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                noteIndicators(first, last);
                followRows();
            });
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                // Runs before the removal, while item(row) still returns the leaving items.
                // Afterwards the same numbers would name other rows, and the old pointers would
                // stay in the set and keep the timer running.
                for (int row = first; row <= last; ++row)
                    m_turning.remove(m_model->item(row).get());
            });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &TransferList::followRows);
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                noteIndicators(topLeft.row(), bottomRight.row());
                followRows();
            });
    // A relayout or reset gives no row range to go by, so the set is rebuilt from all rows. With
    // an empty model the last row is -1 and the loop does nothing.
    const auto relaid = [this] {
        m_turning.clear();
        noteIndicators(0, m_model->rowCount() - 1);
        followRows();
    };
    connect(m_model, &QAbstractItemModel::layoutChanged, this, relaid);
    connect(m_model, &QAbstractItemModel::modelReset, this, relaid);
    // A new scale gives the rows new sizes.
    connect(&Typography::shared(), &Typography::scaleChanged, this, [this] {
        m_rows->doItemsLayout();
        followRows();
    });
    noteIndicators(0, m_model->rowCount() - 1);
    followRows();
}

TransferList::~TransferList() = default;

// The range is clamped to the rows that exist, and noting a row twice changes nothing, so callers
// may pass ranges that overlap or are empty.
void TransferList::noteIndicators(int first, int last)
{
    for (int row = std::max(first, 0); row <= last && row < m_model->rowCount(); ++row) {
        const TransferItem* item = m_model->item(row).get();
        if (TransferRow::showsIndicator(item->state()))
            m_turning.insert(item);
        else
            m_turning.remove(item);
    }
}

// The empty state or the rows, as high as they are up to 220 points, and the indicator turning
// while an item runs without a progress figure.
void TransferList::followRows()
{
    const int count = m_model->rowCount();
    m_empty->setVisible(count == 0);
    m_rows->setVisible(count > 0);
    // Multiplied in 64 bits, so that a very long list can't overflow before the cap applies. With
    // rows 30 high, 5 of them give 150, while 10 give 300 and are cut to 220, the rest being
    // scrolled to.
    const qint64 height = qint64(count) * m_delegate->rowHeight();
    m_rows->setFixedHeight(int(std::min<qint64>(height, maximumRowsHeight)));
    const bool turning = !m_turning.isEmpty();
    // Calling start() on a running timer restarts its interval, so changes arriving faster than
    // every 80 ms would keep putting the tick off; hence the check.
    if (turning && !m_indicatorTimer.isActive())
        m_indicatorTimer.start();
    else if (!turning)
        m_indicatorTimer.stop();
}

void TransferList::turnIndicators()
{
    // Twelve steps of 30 degrees make a full turn, from 330 back to 0, in about a second at 80 ms
    // a step.
    m_angle = (m_angle + 30) % 360;
    m_delegate->setIndicatorAngle(m_angle);
    // Only the rows on screen are looked at.
    const QModelIndex first = m_rows->indexAt(QPoint(0, 0));
    for (int row = first.isValid() ? first.row() : 0; row < m_model->rowCount(); ++row) {
        const QRect rect = m_rows->visualRect(m_model->index(row));
        // Rows lie in order from top to bottom, so the first one below the viewport ends the scan.
        if (rect.top() > m_rows->viewport()->height())
            break;
        if (TransferRow::showsIndicator(m_model->item(row)->state()))
            m_rows->viewport()->update(rect);
    }
}

} // namespace tavik
