#include "Tavik/UI/Files/TransferListModel.h"

#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Files/TransferRow.h"

#include <utility>
#include <vector>

namespace tavik {

TransferListModel::TransferListModel(std::shared_ptr<TransferQueue> queue, QObject* parent)
    : KeyedListModel(parent), m_queue(std::move(queue))
{
    connect(m_queue.get(), &TransferQueue::itemsChanged, this, &TransferListModel::follow);
    follow();
}

TransferListModel::~TransferListModel() = default;

void TransferListModel::watch(const TransferItemPtr& item)
{
    const TransferItem* raw = item.get();
    connect(item.get(), &TransferItem::stateChanged, this, [this, raw] { itemChanged(raw); });
}

void TransferListModel::forget(const TransferItemPtr& item)
{
    disconnect(item.get(), nullptr, this, nullptr);
}

void TransferListModel::follow()
{
    // The queue appends new items and drops finished ones, keeping the order of the rest: compare
    // the items themselves (no copy of the queue's list) and move the rows by the difference.
    const QList<TransferItemPtr>& items = m_queue->items();
    const QList<TransferItemPtr>& shown = m_items;
    const qsizetype oldCount = shown.size();
    const qsizetype newCount = items.size();
    const qsizetype shorter = std::min(oldCount, newCount);
    qsizetype prefix = 0;
    while (prefix < shorter && shown[prefix].get() == items[prefix].get())
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           shown[oldCount - 1 - suffix].get() == items[newCount - 1 - suffix].get())
        ++suffix;
    const qsizetype removed = oldCount - prefix - suffix;
    const qsizetype inserted = newCount - prefix - suffix;
    if (removed == 0 && inserted == 0)
        return;
    if (removed == 0) {
        beginInsertRows({}, int(prefix), int(prefix + inserted - 1));
        for (qsizetype i = prefix; i < prefix + inserted; ++i) {
            m_items.insert(i, items[i]);
            watch(items[i]);
        }
        endInsertRows();
        return;
    }
    // Items dropped from anywhere while the others keep their order: one removed range per run.
    std::vector<std::pair<qsizetype, qsizetype>> runs;
    qsizetype next = prefix;
    for (qsizetype i = prefix; i < oldCount - suffix; ++i) {
        if (next < newCount - suffix && shown[i].get() == items[next].get()) {
            ++next;
            continue;
        }
        if (!runs.empty() && runs.back().second == i)
            runs.back().second = i + 1;
        else
            runs.emplace_back(i, i + 1);
    }
    if (next == newCount - suffix) {
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            beginRemoveRows({}, int(run->first), int(run->second - 1));
            for (qsizetype i = run->first; i < run->second; ++i)
                forget(m_items[i]);
            m_items.remove(run->first, run->second - run->first);
            endRemoveRows();
        }
        return;
    }
    // Anything else (the queue does not reorder today): the rows follow in one relayout.
    for (const TransferItemPtr& item : std::as_const(m_items))
        forget(item);
    QList<TransferItemPtr> copy;
    for (const TransferItemPtr& item : items)
        copy.append(item);
    replaceRows(m_items, std::move(copy), [](const TransferItemPtr& item) { return item.get(); });
    for (const TransferItemPtr& item : std::as_const(m_items))
        watch(item);
}

void TransferListModel::itemChanged(const TransferItem* item)
{
    // The running item is near the front, after the finished ones.
    for (qsizetype row = 0; row < m_items.size(); ++row) {
        if (m_items[row].get() == item) {
            emit dataChanged(index(int(row)), index(int(row)));
            return;
        }
    }
}

int TransferListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant TransferListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() >= m_items.size())
        return {};
    const TransferItem& item = *m_items[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return TransferRow::name(item);
    case Qt::ToolTipRole: {
        const QString help = TransferRow::statusHelp(item.state());
        return help.isEmpty() ? QVariant() : QVariant(help);
    }
    default:
        return {};
    }
}

} // namespace tavik
