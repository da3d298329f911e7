#pragma once

#include "Support/NoFolderPanels.h"
#include "Tavik/App/AppStateEnvironment.h"

#include <QTemporaryDir>

namespace peers {

// An application state's surroundings inside a driver's scratch folder: no SSH configuration, no
// serial devices to scan, its own memo, manifest and FileZilla files, and no folder panels.
inline tavik::AppStateEnvironment benchAppEnvironment(const QTemporaryDir& folder, NoFolderPanels& panels)
{
    tavik::AppStateEnvironment environment;
    environment.sessions.sshConfigPath = folder.filePath(QStringLiteral("no-ssh-config"));
    environment.sessions.localRootPath = [path = folder.path()] { return path; };
    environment.sessions.loginName = QStringLiteral("bench");
    environment.sessions.scanSerialDevices = [] { return QList<tavik::SerialDeviceInfo>{}; };
    environment.manifestFilePath = folder.filePath(QStringLiteral("manifests.json"));
    environment.memoFilePath = folder.filePath(QStringLiteral("memos.json"));
    environment.fileZillaPath = folder.filePath(QStringLiteral("sitemanager.xml"));
    environment.folderGrants = &panels;
    return environment;
}

} // namespace peers
