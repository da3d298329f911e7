#pragma once

#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/UI/Widgets/FrameThrottle.h"
#include "Tavik/UI/Widgets/KeyedListModel.h"

#include <QHash>
#include <QSet>

#include <memory>

namespace tavik {

class TransferQueue;

// One session's transfers in queue order, one row per item. Queued items are one inserted range,
// a cleared run of finished ones one removed range, and a change of state repaints its own row
// only; a moving progress figure repaints it at most once a frame. The queue tells every item's
// change in one signal: the model neither connects to each item nor lists the queue again as a
// whole for what changed in part of it.
class TransferListModel : public KeyedListModel {
    Q_OBJECT
public:
    explicit TransferListModel(std::shared_ptr<TransferQueue> queue, QObject* parent = nullptr);
    ~TransferListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    // The name as the display text; the state's sentence as the help.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const TransferItemPtr& item(int row) const { return m_items[row]; }

private:
    void appended(qsizetype first);
    void follow();
    void numberRows(qsizetype from);
    void itemChanged(TransferItem* item, const TransferState& previous);
    void showFigures();

    std::shared_ptr<TransferQueue> m_queue;
    QList<TransferItemPtr> m_items;
    QHash<const TransferItem*, qsizetype> m_rows;
    // Items whose figure moved since the last frame.
    QSet<const TransferItem*> m_figures;
    FrameThrottle m_frame;
};

} // namespace tavik
