#pragma once

#include "Tavik/Features/Files/Manifest.h"
#include "Tavik/Transport/Transfers/TransferItem.h"

#include <QList>
#include <QSet>
#include <QString>

namespace tavik::ManifestBuilder {

// The uploads of single files that ended done or done with a warning, in order.
QList<TransferItemPtr> successfulUploads(const QList<TransferItemPtr>& items);
// The first item of each pair key (local path, "→", remote path), in order.
QList<TransferItemPtr> distinctUploads(const QList<TransferItemPtr>& items);
QSet<QString> pairKeys(const QList<TransferItemPtr>& items);
// Whether a drained batch is worth offering as a new manifest of the site.
bool isWorthSuggesting(const QList<TransferItemPtr>& batch, const QList<Manifest>& existing);
// The last component of the folder the batch's destinations share, or the fallback.
QString suggestedName(const QList<TransferItemPtr>& items, const QString& fallback);

} // namespace tavik::ManifestBuilder
