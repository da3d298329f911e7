/*
 * Presents the transfer queue as a flat list, keeping its own list of items so that insertions and
 * removals can be announced to views around the actual change. A map from item to row lets
 * itemChanged() find a row without searching, and has to be renumbered whenever rows move.
 * Progress steps are gathered in a set and announced together by showFigures(), other changes at
 * once.
 */
#include "Tavik/UI/Files/TransferListModel.h"

#include "Tavik/Transport/Transfers/TransferQueue.h"
#include "Tavik/UI/Files/TransferRow.h"

#include <utility>
#include <vector>

namespace tavik {

TransferListModel::TransferListModel(std::shared_ptr<TransferQueue> queue, QObject* parent)
    : KeyedListModel(parent), m_queue(std::move(queue)), m_frame([this] { showFigures(); })
{
    connect(m_queue.get(), &TransferQueue::itemsAppended, this, &TransferListModel::appended);
    connect(m_queue.get(), &TransferQueue::itemsRemoved, this, &TransferListModel::follow);
    connect(m_queue.get(), &TransferQueue::itemStateChanged, this, &TransferListModel::itemChanged);
    m_items = m_queue->items();
    numberRows(0);
}

TransferListModel::~TransferListModel() = default;

// Rows before `from` keep their numbers; insert() overwrites the old number of an item already in
// the map.
void TransferListModel::numberRows(qsizetype from)
{
    for (qsizetype row = from; row < m_items.size(); ++row)
        m_rows.insert(m_items[row].get(), row);
}

void TransferListModel::appended(qsizetype first)
{
    const QList<TransferItemPtr>& items = m_queue->items();
    // A different start means that the shown rows are out of step with the queue, so follow()
    // compares the lists. With 3 rows shown, first = 3 and 5 items queued, rows 3 to 4 are
    // inserted.
    if (first != m_items.size()) {
        follow();
        return;
    }
    if (items.size() == first)
        return;
    beginInsertRows({}, int(first), int(items.size() - 1));
    m_items.reserve(items.size());
    m_rows.reserve(items.size());
    for (qsizetype i = first; i < items.size(); ++i)
        m_items.append(items[i]);
    numberRows(first);
    endInsertRows();
}

void TransferListModel::follow()
{
    // Finished items were dropped from anywhere, the others keeping their order: one removed range
    // per run of dropped rows, found by comparing the items themselves (no copy of the queue's list).
    const QList<TransferItemPtr>& items = m_queue->items();
    const QList<TransferItemPtr>& shown = m_items;
    const qsizetype oldCount = shown.size();
    const qsizetype newCount = items.size();
    std::vector<std::pair<qsizetype, qsizetype>> runs;
    // With A B C D E shown and A C E queued, the runs become [1, 2) and [3, 4), and next ends at
    // 3.
    qsizetype next = 0;
    for (qsizetype i = 0; i < oldCount; ++i) {
        if (next < newCount && shown[i].get() == items[next].get()) {
            ++next;
            continue;
        }
        if (!runs.empty() && runs.back().second == i)
            runs.back().second = i + 1;
        else
            runs.emplace_back(i, i + 1);
    }
    // Reaching the end of the queue's list proves that its items are all shown in the same order,
    // so removals alone explain the difference.
    if (next == newCount) {
        // From the last run to the first, so that a removal doesn't shift the runs still to come.
        for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
            beginRemoveRows({}, int(run->first), int(run->second - 1));
            for (qsizetype i = run->first; i < run->second; ++i) {
                m_rows.remove(m_items[i].get());
                m_figures.remove(m_items[i].get());
            }
            m_items.remove(run->first, run->second - run->first);
            endRemoveRows();
        }
        if (!runs.empty())
            numberRows(runs.front().first);
        return;
    }
    // Anything else (the queue does not reorder today): the rows follow in one relayout.
    QList<TransferItemPtr> copy;
    for (const TransferItemPtr& item : items)
        copy.append(item);
    replaceRows(m_items, std::move(copy), [](const TransferItemPtr& item) { return item.get(); });
    m_rows.clear();
    m_figures.clear();
    numberRows(0);
}

void TransferListModel::itemChanged(TransferItem* item, const TransferState& previous)
{
    const auto found = m_rows.constFind(item);
    if (found == m_rows.cend())
        return;
    if (TransferState::isProgressStep(previous, item->state())) {
        m_figures.insert(item);
        m_frame.request();
        return;
    }
    // The signal below covers a pending figure too, so it needn't be announced again.
    m_figures.remove(item);
    const QModelIndex changed = index(int(*found));
    emit dataChanged(changed, changed);
}

void TransferListModel::showFigures()
{
    // The set is emptied before the signals go out, so a step noted by a listener meanwhile waits
    // for the next callback instead of changing the set being walked.
    const QSet<const TransferItem*> figures = std::exchange(m_figures, {});
    for (const TransferItem* item : figures) {
        const auto found = m_rows.constFind(item);
        if (found == m_rows.cend())
            continue;
        const QModelIndex changed = index(int(*found));
        emit dataChanged(changed, changed);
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
        // An empty help text becomes an invalid QVariant, so the row has no tooltip.
        const QString help = TransferRow::statusHelp(item.state());
        return help.isEmpty() ? QVariant() : QVariant(help);
    }
    default:
        return {};
    }
}

} // namespace tavik
