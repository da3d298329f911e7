#include "Tavik/UI/Files/TransferList.h"

#include "Tavik/App/Typography.h"
#include "Tavik/Transport/TransferQueue.h"
#include "Tavik/UI/Files/TransferRow.h"
#include "Tavik/UI/Widgets/ViewStyle.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavik {

namespace {

QFont scaledFont(double base, QFont::Weight weight = QFont::Normal)
{
    QFont font = Typography::shared().font(base);
    font.setWeight(weight);
    return font;
}

void setForeground(QWidget* widget, const QColor& color)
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
    title->setFont(scaledFont(11, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    m_clear = new QPushButton(QCoreApplication::translate("Tavik", "끝난 것 지우기"), this);
    m_clear->setFlat(true);
    m_clear->setFont(scaledFont(10));
    setForeground(m_clear, ViewStyle::secondary(palette()));
    connect(m_clear, &QPushButton::clicked, this, [this] { m_queue->clearFinished(); });
    header->addWidget(m_clear);
    stack->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    stack->addWidget(divider);

    m_empty = new QLabel(QCoreApplication::translate("Tavik", "아직 보낸 것이 없다"), this);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setFont(scaledFont(11));
    m_empty->setContentsMargins(12, 12, 12, 12);
    setForeground(m_empty, ViewStyle::tertiary(palette()));
    stack->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setMaximumHeight(maximumRowsHeight);
    m_rowsBox = new QWidget(m_scroll);
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rowsBox);
    stack->addWidget(m_scroll);

    connect(m_queue.get(), &TransferQueue::itemsChanged, this, &TransferList::rebuild);
    // Rows take their fonts when made: a new scale makes them afresh.
    connect(&Typography::shared(), &Typography::scaleChanged, this, [this] {
        for (TransferRow* row : rows()) {
            m_rowsLayout->removeWidget(row);
            delete row;
        }
        rebuild();
    });
    rebuild();
}

QList<TransferRow*> TransferList::rows() const
{
    QList<TransferRow*> out;
    for (int i = 0; i < m_rowsLayout->count(); ++i)
        if (auto* row = qobject_cast<TransferRow*>(m_rowsLayout->itemAt(i)->widget()))
            out.append(row);
    return out;
}

// Rows keep their identity by item: an item already shown keeps its row.
void TransferList::rebuild()
{
    const auto& items = m_queue->items();
    QList<TransferRow*> existing = rows();
    for (TransferRow* row : existing) {
        if (!items.contains(row->item())) {
            m_rowsLayout->removeWidget(row);
            row->deleteLater();
        }
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        TransferRow* row = nullptr;
        for (TransferRow* candidate : existing)
            if (candidate->item() == items.at(i))
                row = candidate;
        if (!row)
            row = new TransferRow(items.at(i), m_rowsBox);
        m_rowsLayout->removeWidget(row);
        m_rowsLayout->insertWidget(int(i), row);
    }
    const bool empty = items.isEmpty();
    m_empty->setVisible(empty);
    m_scroll->setVisible(!empty);
    const int height = m_rowsBox->sizeHint().height();
    m_scroll->setFixedHeight(std::min(height, int(maximumRowsHeight)));
}

} // namespace tavik
