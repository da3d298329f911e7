#pragma once

#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/UI/Widgets/KeyedListModel.h"

#include <memory>

namespace tavik {

class TransferQueue;

// One session's transfers in queue order, one row per item. A queued item is one inserted row, a
// cleared run of finished ones one removed range, and a change of state or progress repaints its
// own row only: the queue's items are never listed again as a whole.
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
    void follow();
    void watch(const TransferItemPtr& item);
    void forget(const TransferItemPtr& item);
    void itemChanged(const TransferItem* item);

    std::shared_ptr<TransferQueue> m_queue;
    QList<TransferItemPtr> m_items;
};

} // namespace tavik
