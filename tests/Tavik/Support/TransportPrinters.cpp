/*
 * Writes transport records as one-line text for gtest's failure messages. gtest finds these
 * overloads by argument-dependent lookup, so they must stay in the records' own namespace.
 */
#include "TransportPrinters.h"

namespace tavik {

void PrintTo(const RemoteEntry& entry, std::ostream* os)
{
    // Indexed by the numeric value of the entry's type, so the order must match that enum, and a
    // new enumerator needs a name here.
    static const char* const kinds[] = {"file", "directory", "symlink", "other"};
    *os << "{name \"" << entry.name.toStdString() << "\", " << kinds[static_cast<int>(entry.kind.type())];
    if (entry.kind.target())
        *os << " -> \"" << entry.kind.target()->toStdString() << '"';
    *os << ", size " << entry.size << ", modified ";
    if (entry.modified)
        *os << entry.modified->toMSecsSinceEpoch() << " ms";
    else
        *os << "none";
    *os << ", permissions " << entry.permissions.toStdString() << (entry.exactName ? "" : ", inexact") << '}';
}

void PrintTo(const CommandResult& result, std::ostream* os)
{
    *os << "{exit " << result.exitStatus << ", stdout \"" << result.stdout.toStdString() << "\", stderr \""
        << result.stderr.toStdString() << "\"";
    if (!result.hasExitStatus)
        *os << ", no exit status";
    if (result.signal)
        *os << ", signal " << result.signal->name.toStdString()
            << (result.signal->dumpedCore ? " (core)" : "");
    *os << "}";
}

void PrintTo(const TransferScope& scope, std::ostream* os)
{
    // An uncounted scope shows only its failure, since its counts would mislead; a counted one
    // reads like {3 files, 120 bytes, truncated}.
    if (!scope.isCounted) {
        *os << "{uncounted \"" << scope.failure.toStdString() << "\"}";
        return;
    }
    *os << "{" << scope.fileCount << " files, " << scope.byteCount << " bytes"
        << (scope.isTruncated ? ", truncated" : "");
    if (scope.unreadFolder)
        *os << ", unread \"" << scope.unreadFolder->toStdString() << '"';
    *os << "}";
}

} // namespace tavik
