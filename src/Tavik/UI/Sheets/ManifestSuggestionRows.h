#pragma once

#include "Tavik/Transport/Transfers/TransferItem.h"
#include "Tavik/UI/Widgets/KeyedListModel.h"

namespace tavik {

// The uploads a manifest suggestion lists, one row each, in batch order: the file's name and the
// server folder it went to. Uploads that finished since the last look reach the view as one
// inserted range, so a view that lays out only its visible rows pays for a new row alone.
class ManifestSuggestionRows : public KeyedListModel {
    Q_OBJECT
public:
    enum Role { folderRole = Qt::UserRole + 1 };

    using KeyedListModel::KeyedListModel;

    void show(QList<TransferItemPtr> uploads);

    int rowCount(const QModelIndex& parent = {}) const override;
    // The local file's name as the display text; the remote folder under folderRole.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<TransferItemPtr> m_uploads;
};

} // namespace tavik
