#pragma once

#include "Tavik/Features/Files/FileNode.h"
#include "Tavik/Transport/CommandResult.h"

#include <QString>

#include <optional>

namespace tavik {

// The local name a downloaded row is written under: the row's own last name, except for a root
// row whose path ends in no folder's name ("~", "/", a ".."): that one is named for the folder it
// stands for, and the server's root for what it is. Never "~", never a name that leaves the
// destination folder.
class DownloadFolderName {
public:
    DownloadFolderName() = delete;

    // Whether the row's folder must be looked up on the server before it can be named.
    static bool needsServer(const FileNode& node);
    // Prints the absolute path of the row's folder.
    static QString command(const QString& path);
    // The absolute path the command printed; none when it printed no such path.
    static std::optional<QString> realPath(const CommandResult& result);
    // The name for the row; `realPath` is the server's answer for a row that needed one.
    static QString of(const FileNode& node, const QString& host,
                      const std::optional<QString>& realPath = std::nullopt);
    // The name of the server's root folder on this computer.
    static QString serverRoot(const QString& host);
};

} // namespace tavik
