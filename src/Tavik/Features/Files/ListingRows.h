#pragma once

#include "Tavik/Features/Files/FileNode.h"
#include "Tavik/Features/Files/RowSlots.h"
#include "Tavik/Transport/Listing/RemoteEntry.h"

#include <QList>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace tavik {

// The rows of a folder's new listing, made as its entries arrive, in parts or whole. An entry of a
// name the folder shows already keeps that row: its id (so the selection stays on it), its
// expansion, the rows below it and the storage of its name. Each entry is let go of as its row is
// made, so a folder listed again holds its old rows, its new ones and the part of the listing on
// its way, never the whole listing beside them. Main thread.
class ListingRows {
public:
    explicit ListingRows(const FileNode& folder);
    ListingRows(const ListingRows&) = delete;
    ListingRows& operator=(const ListingRows&) = delete;

    // Makes the rows of these entries and empties the list. A name that is empty, "." or "..", or
    // holds "/" or NUL would address something other than an entry of this folder: it gets no row,
    // so it can never be acted on.
    void take(QList<RemoteEntry>& entries);

    // The rows, once the last entries were taken: folders first, each part in name order, entries
    // that compare equal in the order they came. Two rows of one name are marked inexact, as
    // neither can be what it shows. Call once.
    QList<FileNodePtr> finish();

    // How many entries came, rows or not.
    qsizetype entriesTaken() const { return m_entriesTaken; }
    // How many names with "/" or NUL were left out, and the first few of them as shown.
    qsizetype leftOutCount() const { return m_leftOutCount; }
    const QStringList& leftOutShown() const { return m_leftOutShown; }

private:
    // Rows of a name no old row has may still come twice.
    void findTwinsAmongUnknownNames();

    const qint64 m_depth;
    // The folder's rows when its listing began, and for each the new row of the entry that named
    // it (-1 while none has).
    QList<FileNodePtr> m_old;
    RowSlots m_oldByName;
    std::vector<std::int32_t> m_namedAs;
    // The new rows in the order their entries came, which of them have names no old row has, and
    // the rows whose name came twice.
    QList<FileNodePtr> m_rows;
    std::vector<bool> m_unknownName;
    std::vector<qsizetype> m_twins;
    qsizetype m_entriesTaken = 0;
    qsizetype m_leftOutCount = 0;
    QStringList m_leftOutShown;
};

} // namespace tavik
