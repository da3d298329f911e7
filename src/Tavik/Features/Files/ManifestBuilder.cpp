/*
 * Turns a finished batch of transfers into material for a new manifest: whether the batch is worth
 * offering, and what name would suit it. Both answers start from successfulUploads, and uploads
 * are then told apart by a key made of their local and remote paths, so ids and enabled flags play
 * no part. The functions share no state and leave their arguments unchanged.
 */
#include "Tavik/Features/Files/ManifestBuilder.h"

#include "Tavik/Transport/PathWords.h"

namespace tavik::ManifestBuilder {

namespace {

QString pairKey(const QString& localPath, const QString& remotePath)
{
    return localPath + QChar(0x2192) + remotePath;
}

} // namespace

QList<TransferItemPtr> successfulUploads(const QList<TransferItemPtr>& items)
{
    QList<TransferItemPtr> uploads;
    for (const auto& item : items) {
        const auto kind = item->state().kind();
        if (item->direction() == TransferDirection::upload && !item->isDirectory() &&
            (kind == TransferState::Kind::done || kind == TransferState::Kind::doneWithWarning))
            uploads.append(item);
    }
    return uploads;
}

QList<TransferItemPtr> distinctUploads(const QList<TransferItemPtr>& items)
{
    QList<TransferItemPtr> distinct;
    QSet<QString> seen;
    for (const auto& item : items) {
        const QString key = pairKey(item->localPath(), item->remotePath());
        if (seen.contains(key))
            continue;
        seen.insert(key);
        distinct.append(item);
    }
    return distinct;
}

QSet<QString> pairKeys(const QList<TransferItemPtr>& items)
{
    QSet<QString> keys;
    for (const auto& item : items)
        keys.insert(pairKey(item->localPath(), item->remotePath()));
    return keys;
}

bool isWorthSuggesting(const QList<TransferItemPtr>& batch, const QList<Manifest>& existing)
{
    // One item that came from a manifest rules out the whole batch, so a rerun is not offered as
    // something new.
    for (const auto& item : batch)
        if (item->origin() == TransferOrigin::manifest)
            return false;
    const QList<TransferItemPtr> uploads = successfulUploads(batch);
    if (uploads.size() < 2)
        return false;
    // Two uploads into one folder are not enough: the destinations must span at least two parent
    // folders.
    QSet<QString> folders;
    for (const auto& item : uploads)
        folders.insert(PathWords::parent(item->remotePath()));
    if (folders.size() < 2)
        return false;
    const QSet<QString> keys = pairKeys(uploads);
    for (const auto& manifest : existing) {
        QSet<QString> saved;
        for (const auto& entry : manifest.entries)
            saved.insert(pairKey(entry.localPath, entry.remotePath));
        // Sets are compared, so order and repeated pairs do not matter. Disabled entries count
        // too.
        if (saved == keys)
            return false;
    }
    return true;
}

QString suggestedName(const QList<TransferItemPtr>& items, const QString& fallback)
{
    QStringList folders;
    for (const auto& item : distinctUploads(successfulUploads(items)))
        folders.append(PathWords::parent(item->remotePath()));
    if (folders.isEmpty())
        return fallback;
    QString candidate = folders.first();
    for (qsizetype i = 1; i < folders.size(); ++i) {
        // Climbs one folder at a time until the candidate is a prefix: /srv/app/css against
        // /srv/app/js becomes /srv/app, which gives the name "app".
        while (!folders.at(i).startsWith(candidate)) {
            if (!candidate.contains(u'/'))
                break;
            const QString up = PathWords::parent(candidate);
            // A parent equal to its own child means there is nowhere left to climb; without this
            // exit the loop would not end.
            if (up == candidate)
                break;
            candidate = up;
        }
    }
    const QString name = PathWords::lastComponent(candidate);
    static const QStringList meaningless{QString(), QStringLiteral("~"), QStringLiteral("/"),
                                         QStringLiteral("."), QStringLiteral("..")};
    return meaningless.contains(name) ? fallback : name;
}

} // namespace tavik::ManifestBuilder
