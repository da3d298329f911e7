#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>

#include <algorithm>

namespace tavik {

// A list model whose rows carry a key that names what they show. A new list of rows reaches the
// views as the smallest change that describes it: nothing, one removed or one inserted range
// (collapsing or expanding a folder, a queued or a dropped item), or else one relayout that keeps
// the views' current and hovered rows on their keys. So a view only ever redoes its layout once
// per change and never rebuilds anything per row.
class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // Replaces `rows` with `next`; keyOf(row) gives a key with == and qHash.
    template <typename Row, typename KeyOf> void replaceRows(QList<Row>& rows, QList<Row> next, KeyOf keyOf)
    {
        // Read through const views: the lists may share their elements with others, and a
        // non-const access would copy them.
        const QList<Row>& before = rows;
        const QList<Row>& after = next;
        const qsizetype oldCount = before.size();
        const qsizetype newCount = after.size();
        qsizetype prefix = 0;
        const qsizetype shorter = std::min(oldCount, newCount);
        while (prefix < shorter && keyOf(before[prefix]) == keyOf(after[prefix]))
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < shorter - prefix &&
               keyOf(before[oldCount - 1 - suffix]) == keyOf(after[newCount - 1 - suffix]))
            ++suffix;
        const qsizetype removed = oldCount - prefix - suffix;
        const qsizetype inserted = newCount - prefix - suffix;
        if (removed == 0 && inserted == 0) {
            rows = std::move(next);
        } else if (inserted == 0) {
            beginRemoveRows({}, int(prefix), int(prefix + removed - 1));
            rows = std::move(next);
            endRemoveRows();
        } else if (removed == 0) {
            beginInsertRows({}, int(prefix), int(prefix + inserted - 1));
            rows = std::move(next);
            endInsertRows();
        } else {
            emit layoutAboutToBeChanged();
            const QModelIndexList kept = persistentIndexList();
            QModelIndexList moved;
            if (!kept.isEmpty()) {
                QHash<decltype(keyOf(after[0])), int> position;
                for (qsizetype i = 0; i < newCount; ++i)
                    position.insert(keyOf(after[i]), int(i));
                for (const QModelIndex& index : kept) {
                    const auto found = position.constFind(keyOf(before[index.row()]));
                    moved.append(found == position.cend() ? QModelIndex()
                                                          : createIndex(*found, index.column()));
                }
            }
            rows = std::move(next);
            changePersistentIndexList(kept, moved);
            emit layoutChanged();
        }
    }
};

} // namespace tavik
