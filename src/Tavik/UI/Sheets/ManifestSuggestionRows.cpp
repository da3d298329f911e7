/*
 * Holds the uploads on show and derives both texts of a row from the transfer item whenever the
 * view asks, so no strings are stored.
 */
#include "Tavik/UI/Sheets/ManifestSuggestionRows.h"

#include "Tavik/Transport/DisplayName.h"
#include "Tavik/Transport/PathWords.h"

namespace tavik {

void ManifestSuggestionRows::show(QList<TransferItemPtr> uploads)
{
    // Rows are keyed by the item's address: the same upload must come back as the same object to
    // count as the same row.
    replaceRows(m_uploads, std::move(uploads), [](const TransferItemPtr& item) { return item.get(); });
}

int ManifestSuggestionRows::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows have no children.
    return parent.isValid() ? 0 : int(m_uploads.size());
}

QVariant ManifestSuggestionRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_uploads.size())
        return {};
    const TransferItem& item = *m_uploads[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return DisplayName::of(PathWords::lastComponent(item.localPath()));
    case folderRole:
        return DisplayName::of(PathWords::parent(item.remotePath()));
    default:
        return {};
    }
}

} // namespace tavik
