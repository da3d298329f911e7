#pragma once

#include "Tavik/Features/Files/FileNode.h"
#include "Tavik/Transport/Transfers/TransferDirection.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>

namespace tavik {

class Session;

// A transfer of several selected rows waiting for confirmation.
struct PendingBatchTransfer {
    QUuid id = QUuid::createUuid();
    std::shared_ptr<Session> session;
    TransferDirection direction = TransferDirection::upload;
    QList<FileNodePtr> nodes; // every selected row, in visible order
    QList<FileNodePtr> roots; // the rows that lie in no other selected folder
    QString destinationDirectory;
    QString base; // parent of the shallowest selected row
    QStringList names;
    // The local name of each root row of a download that is not named for its last name.
    QHash<QString, QString> localNames;
    bool ambiguous = false;
};

} // namespace tavik
