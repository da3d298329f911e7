#pragma once

#include <QString>

namespace tavik::RemoteFileCommands {

// The shell lines the transfer queue sends for its remote file operations and its privileged
// installation. Every path goes through RemoteShell::quoteRemotePath, every path argument of a
// command that takes options comes after "--".

// Removes an empty folder or anything else; a link to a folder is removed as a link.
QString deleteCommand(const QString& path);
QString makeDirectoryCommand(const QString& path);
// Refuses with exit status 17, moving nothing, when anything (a dangling link too) has the new name.
QString renameCommand(const QString& from, const QString& to);

// Privileged installation goes through a private staging folder that only the login user can
// enter: "/tmp/.tavik-staging-<8 hex digits>-<name>", holding the staged file under <name>.
QString stagingFolder(const QString& remotePath, const QString& token);
QString stagingFile(const QString& stagingFolder, const QString& remotePath);
// Fails when anything already has the folder's name.
QString makeStagingFolderCommand(const QString& stagingFolder);
// Installs the staged file as root: a replaced file keeps its mode and owner, a new one belongs
// to root and is never wider than the staged file; then the staging folder goes.
QString installCommand(const QString& stagingFolder, const QString& stagingFile, const QString& remotePath);
QString removeStagingCommand(const QString& stagingFolder);

} // namespace tavik::RemoteFileCommands
