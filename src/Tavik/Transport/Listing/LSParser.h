#pragma once

#include "Tavik/Transport/Listing/ListingForm.h"
#include "Tavik/Transport/Listing/ListingNames.h"
#include "Tavik/Transport/Listing/RemoteEntry.h"
#include "Tavik/Transport/RemoteTextCodec.h"

#include <QList>
#include <QString>
#include <optional>

namespace tavik {

// Reads the long format of `ls -Al` into entries. The caller says which form it ran, so an
// all-digit time column is never mistaken for a month (files from 1970 keep their names), and
// how names were printed: an escaped name is decoded to the server's bytes and then to text with
// the site's codec; a literal name is taken as printed, one blank after the time column, and is
// marked inexact where the listing may have shown it otherwise than it is. The columns before the
// name are found by what they hold (a size, then a time), so owner and group names with blanks
// leave them in place.
class LSParser {
public:
    LSParser() = delete;

    // The entries of a listing, in line order; lines that are not entries, "." and ".." are
    // left out. An entry whose name no entry of a folder can have (a slash, NUL) is kept, marked
    // inexact, so the folder can say it was not shown; in the plain form, right after a row, it is
    // taken for the rest of that row's name instead. Never fails.
    static QList<RemoteEntry> parse(const QString& text, ListingForm form,
                                    ListingNames names = ListingNames::literal,
                                    const RemoteTextCodec& codec = RemoteTextCodec());
    // One line, or none when it is not an entry line. A name that holds a slash or NUL comes back
    // marked inexact.
    static std::optional<RemoteEntry> parseLine(const QString& line, ListingForm form,
                                                ListingNames names = ListingNames::literal,
                                                const RemoteTextCodec& codec = RemoteTextCodec());

    // Whether ls listed the entry without looking at it: every column but its type is "?".
    static bool unlooked(const RemoteEntry& entry);
    // The name of the entry a line of a listing's standard error says was gone when ls read it,
    // having been there when it read the folder (renamed or removed meanwhile), in the C locale:
    // GNU ls's "cannot access" with "No such file or directory" for its look at the entry, the path
    // alone with those words for a later read of its extended attributes, the path quoted for the
    // shell either way. None for every other line, and for a path quoted in a way not read here.
    static std::optional<QString> goneEntry(QStringView errorLine,
                                            const RemoteTextCodec& codec = RemoteTextCodec());

    // The listing command for a remote folder, its path quoted for the shell.
    static QString command(ListingForm form, const QString& path, ListingNames names = ListingNames::literal);
    // Whether the standard error of a failed epoch-form listing says that the server's ls does
    // not know the time-style or quoting-style option, so the plain form is to be used from then
    // on. Only ls's complaint about its options counts, never a path it names.
    static bool refusesEpochForm(const QString& standardError);
};

} // namespace tavik
