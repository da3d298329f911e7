#pragma once

#include <QString>
#include <QUuid>

namespace tavik {

// One pair of a saved upload list: the local file and the remote path it goes to.
struct ManifestEntry {
    QUuid id = QUuid::createUuid();
    QString localPath;
    QString remotePath;
    bool isEnabled = true;

    friend bool operator==(const ManifestEntry&, const ManifestEntry&) = default;
};

} // namespace tavik
