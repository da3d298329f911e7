#pragma once

#include "Tavik/Transport/RemoteSafetyCommand.h"

#include <QDateTime>
#include <QString>

namespace tavik {

// The commands that protect remote files: a copy into ".tavik-backup" before an overwrite and
// a move into ".tavik-trash" instead of a deletion, both beside the file, named with a stamp.
//
// A path that has no folder of its own to put these beside ("", "/", "~", a bare name, or a
// last component of "." or "..") is refused with a sentence, never turned into a command that
// would act on the filesystem root or the home folder.
class RemoteSafety {
public:
    RemoteSafety() = delete;

    static inline const QString backupFolderName = QStringLiteral(".tavik-backup");
    static inline const QString trashFolderName = QStringLiteral(".tavik-trash");

    static RemoteSafetyCommand trashCommand(const QString& path, const QString& stamp);
    static RemoteSafetyCommand backupCommand(const QString& path, const QString& stamp);
    // "yyyyMMdd-HHmmss-SSS" in UTC, always 19 ASCII characters.
    static QString stamp(const QDateTime& date);
};

} // namespace tavik
